#include "streams.h"
#include <stdlib.h>
// Placeholder until the streams are built.
WORD ReadPtr(FILE *stream, WORD mode, DWORD remaining) {
    (void)stream, (void)mode, (void)remaining;
    return 0;
}
void WritePtr(FILE *stream, BYTE value, WORD mode, DWORD expected) {
    (void)stream, (void)value, (void)mode, (void)expected;
}
void FatalError(const char *message) {
    (void)message;
    exit(0);
}
