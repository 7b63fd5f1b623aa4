#include "expand.h"
#include "decoder.h"
#include "format.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

// A stream of the C runtime over a duplicate of HANDLE: the runtime's
// descriptor takes over the duplicate, and closing the stream closes it,
// while the caller's handle stays open.
static FILE *StreamOver(HANDLE handle, int flags, const char *mode) {
    HANDLE copy;
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return NULL;
    int descriptor = _open_osfhandle((intptr_t)copy, flags | _O_BINARY);
    if (descriptor == -1) {
        CloseHandle(copy);
        return NULL;
    }
    FILE *stream = _fdopen(descriptor, mode);
    if (stream == NULL)
        _close(descriptor);
    return stream;
}

int ExpandEntry(HFILE installer, DWORD fileOffset, DWORD expandedSize, DWORD storedSize,
                HANDLE target) {
    FILE *input = StreamOver((HANDLE)(INT_PTR)installer, _O_RDONLY, "rb");
    if (input == NULL)
        return DECODE_READ_FAILED;
    // Offsets of 2 GiB or more are refused before any entry is placed.
    if (fileOffset >= MAX_INSTALLER_FILE_SIZE || fseek(input, (long)fileOffset, SEEK_SET) != 0) {
        fclose(input);
        return DECODE_READ_FAILED;
    }
    FILE *output = StreamOver(target, _O_WRONLY, "wb");
    if (output == NULL) {
        fclose(input);
        return DECODE_WRITE_FAILED;
    }
    int result = DecodeEntry(input, output, expandedSize, storedSize);
    if (fclose(output) != 0 && result == DECODE_OK)
        result = DECODE_WRITE_FAILED;
    fclose(input);
    return result;
}
