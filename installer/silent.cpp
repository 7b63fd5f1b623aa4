/*
 * Picks the button for a message box nobody sees, and writes the log through one static handle.
 * OpenLog sets that handle, and while it is INVALID_HANDLE_VALUE the writers return at once, so
 * callers need no check. The other writers format a line and hand it to LogLine, which alone
 * converts and writes.
 */
#include "silent.h"

#include "command_line.h"
#include "wide_text.h"

#include <stdio.h>

static HANDLE Log = INVALID_HANDLE_VALUE;

int SilentAnswer(UINT type) {
    UINT buttons = type & MB_TYPEMASK;
    return buttons == MB_YESNO ? IDYES : buttons == MB_YESNOCANCEL ? IDNO : IDOK;
}

void OpenLog() {
    if (LogPath[0])
        Log = CreateFileW(LogPath, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, NULL);
}

void LogLine(const char *text) {
    if (Log == INVALID_HANDLE_VALUE)
        return;
    // By UTF-16: code page 1252 into it, UTF-8 out of it, both the
    // system's own conversions.
    WCHAR wide[WIDE_TEXT_SIZE + 2];
    WideFromCp1252(text, wide);
    int length = 0;
    int lastBreak = 0;
    // Compacts in place: length never passes i, so no unread unit is overwritten. "a\r\n\r\nb"
    // becomes "a b".
    for (int i = 0; wide[i]; i++) {
        int isBreak = wide[i] == '\r' || wide[i] == '\n';
        if (!(isBreak && lastBreak))
            wide[length++] = isBreak ? ' ' : wide[i];
        lastBreak = isBreak;
    }
    wide[length++] = '\r';
    wide[length++] = '\n';
    // One UTF-16 unit needs at most three UTF-8 bytes; a surrogate pair needs four for two.
    char bytes[3 * (WIDE_TEXT_SIZE + 2)];
    int count = WideCharToMultiByte(CP_UTF8, 0, wide, length, bytes, sizeof bytes, NULL, NULL);
    DWORD written;
    if (count > 0)
        WriteFile(Log, bytes, (DWORD)count, &written, NULL);
}

void LogStep(const char *format, const char *argument) {
    char line[WIDE_TEXT_SIZE];
    snprintf(line, sizeof line, format, argument);
    LogLine(line);
}

void LogMessage(const char *text, const char *caption, int answer) {
    if (Log == INVALID_HANDLE_VALUE)
        return;
    // Indexed by button ID: IDOK is 1, IDCANCEL 2, IDYES 6, IDNO 7; other answers log as empty.
    static const char *const Answers[] = {"", "OK", "Abbrechen", "", "", "", "Ja", "Nein"};
    char line[WIDE_TEXT_SIZE];
    snprintf(line, sizeof line, "Meldung \"%s\": %s -> %s", caption ? caption : "", text,
             answer >= 0 && answer <= IDNO ? Answers[answer] : "");
    LogLine(line);
}

void CloseLog(int status) {
    if (Log == INVALID_HANDLE_VALUE)
        return;
    char line[32];
    snprintf(line, sizeof line, "Ende: Status %d", status);
    LogLine(line);
    CloseHandle(Log);
    Log = INVALID_HANDLE_VALUE;
}
