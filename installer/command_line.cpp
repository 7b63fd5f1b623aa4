#include "command_line.h"

int SilentMode;
WCHAR LogPath[MAX_PATH];

// Letters a to z upper-cased, every other unit as it is.
static WCHAR UpperAscii(WCHAR c) {
    return c >= 'a' && c <= 'z' ? (WCHAR)(c - 'a' + 'A') : c;
}

void ReadCommandLine(const WCHAR *line) {
    SilentMode = 0;
    LogPath[0] = 0;
    // "/LOG=" and a path of up to MAX_PATH - 1 units.
    WCHAR word[MAX_PATH + 5];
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
            else if (length < MAX_PATH + 5)
                word[length++] = *line;
        }
        if (first || length == MAX_PATH + 5) {
            first = 0;
            continue;
        }
        word[length] = 0;
        if (length == 2 && word[0] == '/' && UpperAscii(word[1]) == 'S') {
            SilentMode = 1;
        } else if (length > 5 && word[0] == '/' && UpperAscii(word[1]) == 'L' &&
                   UpperAscii(word[2]) == 'O' && UpperAscii(word[3]) == 'G' && word[4] == '=') {
            for (int i = 5; i <= length; i++)
                LogPath[i - 5] = word[i];
        }
    }
}
