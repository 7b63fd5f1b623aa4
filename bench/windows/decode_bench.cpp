// Times the installer's decoder as the stub builds it (32-bit, the stub's
// flags) on one packed entry of an installer file, under Windows or Wine.
//
//   decode-bench.exe FILE OFFSET STOREDSIZE EXPANDEDSIZE [REPEAT]
//
// Decodes the entry REPEAT times (default 5) into a discarding stream and
// prints the fastest run in MB/s of expanded bytes, and the decoder's result.
#include <windows.h>

#include "decoder.h"

#include <stdio.h>
#include <stdlib.h>

static double Now() {
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return (double)count.QuadPart / (double)frequency.QuadPart;
}

int main(int argc, char **argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: decode-bench FILE OFFSET STOREDSIZE EXPANDEDSIZE [REPEAT]\n");
        return 1;
    }
    DWORD offset = strtoul(argv[2], NULL, 10);
    DWORD stored = strtoul(argv[3], NULL, 10);
    DWORD expanded = strtoul(argv[4], NULL, 10);
    int repeat = argc > 5 ? atoi(argv[5]) : 5;
    FILE *input = fopen(argv[1], "rb");
    FILE *output = fopen("NUL", "wb");
    if (!input || !output) {
        fprintf(stderr, "decode-bench: cannot open %s or NUL\n", argv[1]);
        return 1;
    }
    double best = 1e30;
    int result = 0;
    for (int i = 0; i < repeat; i++) {
        fseek(input, (long)offset, SEEK_SET);
        double start = Now();
        result = DecodeEntry(input, output, expanded, stored);
        double seconds = Now() - start;
        if (seconds < best)
            best = seconds;
    }
    printf("decoded %lu bytes from %lu: result %d, best of %d: %.3f s, %.1f MB/s\n",
           (unsigned long)expanded, (unsigned long)stored, result, repeat, best,
           expanded / best / 1e6);
    return result == DECODE_OK ? 0 : 1;
}
