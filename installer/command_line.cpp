#include "command_line.h"

int SilentMode;
WCHAR LogPath[MAX_PATH];
char UninstallName[MAX_PATH];

// Letters a to z upper-cased, every other unit as it is.
static WCHAR UpperAscii(WCHAR c) {
    return c >= 'a' && c <= 'z' ? (WCHAR)(c - 'a' + 'A') : c;
}

// 1 when WORD begins with the upper-case PREFIX, letters in any case.
static int WordStarts(const WCHAR *word, const WCHAR *prefix) {
    for (; *prefix; word++, prefix++)
        if (UpperAscii(*word) != *prefix)
            return 0;
    return 1;
}

void ReadCommandLine(const WCHAR *line) {
    SilentMode = 0;
    LogPath[0] = 0;
    UninstallName[0] = 0;
    // "/UNINSTALL=" and a name of up to MAX_PATH - 1 units.
    WCHAR word[MAX_PATH + 11];
    int first = 1;
    while (line && *line) {
        if (*line == ' ' || *line == '\t') {
            line++;
            continue;
        }
        int length = 0;
        int quoted = 0;
        for (; *line && (quoted || (*line != ' ' && *line != '\t')); line++) {
            if (*line == '"')
                quoted = !quoted;
            else if (length < MAX_PATH + 11)
                word[length++] = *line;
        }
        if (first || length == MAX_PATH + 11) {
            first = 0;
            continue;
        }
        word[length] = 0;
        if (length == 2 && word[0] == '/' && UpperAscii(word[1]) == 'S') {
            SilentMode = 1;
        } else if (length > 5 && length < MAX_PATH + 5 && WordStarts(word, L"/LOG=")) {
            for (int i = 5; i <= length; i++)
                LogPath[i - 5] = word[i];
        } else if (length > 11 && WordStarts(word, L"/UNINSTALL=")) {
            BOOL lost = FALSE;
            if (!WideCharToMultiByte(1252, 0, word + 11, -1, UninstallName, MAX_PATH, NULL,
                                     &lost) ||
                lost)
                UninstallName[0] = 0;
        }
    }
}
