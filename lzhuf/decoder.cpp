#include "decoder.h"
// Placeholder until the decoder is built.
LONG DecodeStream(FILE *input, FILE *output, LONG expandedSize, DWORD storedSize, WORD mode) {
    (void)input, (void)output, (void)expandedSize, (void)storedSize, (void)mode;
    return 0;
}
