/*
 * Works on plain bytes: trailing dots and blanks are trimmed from the end, and the device check
 * cuts out a stem and upper-cases it through Win32FoldCase before comparing.
 */
#include "win32names.h"

#include <string.h>

void Win32FinalName(const char *name, char *out) {
    size_t n = strlen(name);
    size_t kept = n;
    while (kept > 0 && (name[kept - 1] == '.' || name[kept - 1] == ' '))
        kept--;
    if (kept == 0)
        kept = n;
    memmove(out, name, kept);
    out[kept] = 0;
}

int IsDeviceName(const char *name) {
    static const char *const Devices[] = {"CON", "PRN", "AUX", "NUL"};
    char stem[MAX_PATH];
    size_t n = 0;
    // The part before the first dot, without its trailing blanks.
    while (name[n] && name[n] != '.' && n + 1 < sizeof stem) {
        stem[n] = name[n];
        n++;
    }
    // "NUL .txt" stops at the dot with the stem "NUL "; without this trim it would match no
    // device.
    while (n > 0 && stem[n - 1] == ' ')
        n--;
    stem[n] = 0;
    Win32FoldCase(stem, stem);
    for (size_t i = 0; i < sizeof Devices / sizeof Devices[0]; i++) {
        if (strcmp(stem, Devices[i]) == 0)
            return 1;
    }
    // The length test makes "COM1.txt" match while "COM10" does not.
    return n == 4 && (strncmp(stem, "COM", 3) == 0 || strncmp(stem, "LPT", 3) == 0) &&
           stem[3] >= '1' && stem[3] <= '9';
}

void Win32FoldCase(const char *name, char *out) {
    size_t i = 0;
    for (; name[i]; i++) {
        unsigned char c = (unsigned char)name[i];
        // Capitals lie 0x20 lower, 0xE4 to 0xC4; 0xF7 is the division sign, not a letter.
        if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7))
            c = (unsigned char)(c - 0x20);
        else if (c == 0x9A || c == 0x9C || c == 0x9E)
            c = (unsigned char)(c - 0x10); // š œ ž to Š Œ Ž
        else if (c == 0xFF)
            c = 0x9F; // ÿ to Ÿ
        out[i] = (char)c;
    }
    out[i] = 0;
}
