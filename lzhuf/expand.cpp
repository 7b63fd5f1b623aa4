#include "expand.h"
#include "decoder.h"
#include <stdio.h>

int ExpandEntry(HINSTANCE instance, DWORD fileOffset, DWORD expandedSize, DWORD storedSize,
                const char *targetPath) {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(instance, path, MAX_PATH);
    // A cut module path names another file, or none.
    if (length == 0 || length >= MAX_PATH)
        return 0;
    FILE *input = fopen(path, "rb");
    if (input == NULL)
        return 0;
    // Offsets of 2 GiB or more are refused before any entry is placed.
    if (fileOffset >= 0x80000000u || fseek(input, (long)fileOffset, SEEK_SET) != 0) {
        fclose(input);
        return 0;
    }
    FILE *output = fopen(targetPath, "wb");
    if (output == NULL) {
        fclose(input);
        return 0;
    }
    int result = DecodeEntry(input, output, expandedSize, storedSize);
    int closed = fclose(output) == 0;
    fclose(input);
    return result == DECODE_OK && closed;
}
