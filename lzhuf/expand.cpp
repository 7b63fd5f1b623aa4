#include "expand.h"
// Placeholder until the decoder is built.
int ExpandEntry(HINSTANCE instance, DWORD fileOffset, DWORD expandedSize, DWORD storedSize,
                const char *targetPath) {
    (void)instance, (void)fileOffset, (void)expandedSize, (void)storedSize, (void)targetPath;
    return 1;
}
