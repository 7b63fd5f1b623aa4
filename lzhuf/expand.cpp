#include "expand.h"
#include "decoder.h"
#include "streams.h"
#include <stdio.h>

int ExpandEntry(HINSTANCE instance, DWORD fileOffset, DWORD expandedSize, DWORD storedSize,
                const char *targetPath) {
    char path[MAX_PATH];
    FILE *input;
    FILE *output;

    ReadPtr(NULL, 0, 0);
    WritePtr(NULL, 0, 0, 0);
    if (GetModuleFileNameA(instance, path, MAX_PATH) == 0)
        return 0;
    // Decoding needs both files. Without the installer file no target is
    // created; without the target the installer file is closed again. The
    // caller goes on with its next entry either way, so both count as done.
    input = fopen(path, "rb");
    if (input == NULL)
        return 1;
    fseek(input, (long)(LONG)fileOffset, SEEK_SET);
    output = fopen(targetPath, "wb");
    if (output == NULL) {
        fclose(input);
        return 1;
    }
    DecodeStream(input, output, (LONG)expandedSize, storedSize, 514);
    fclose(output);
    fclose(input);
    return 1;
}
