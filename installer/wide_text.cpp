#include "wide_text.h"

#include "command_line.h"
#include "silent.h"

#include <string.h>

#define CODE_PAGE_1252 1252

WCHAR *WideFromCp1252(const char *text, WCHAR *wide) {
    wide[0] = 0;
    if (!text)
        return wide;
    // Cut to the buffer first: MultiByteToWideChar fails on a text that does
    // not fit instead of cutting it. A single-byte code page cannot split a
    // character there.
    size_t length = strlen(text);
    if (length > WIDE_TEXT_SIZE - 1)
        length = WIDE_TEXT_SIZE - 1;
    int count = length == 0 ? 0
                            : MultiByteToWideChar(CODE_PAGE_1252, 0, text, (int)length, wide,
                                                  WIDE_TEXT_SIZE - 1);
    wide[count > 0 ? count : 0] = 0;
    return wide;
}

int ShowMessage(HWND owner, const char *text, const char *caption, UINT type) {
    int answer = SilentAnswer(type);
    if (!SilentMode) {
        WCHAR wideText[WIDE_TEXT_SIZE];
        WCHAR wideCaption[WIDE_TEXT_SIZE];
        answer = MessageBoxW(owner, WideFromCp1252(text, wideText),
                             caption ? WideFromCp1252(caption, wideCaption) : NULL, type);
    }
    LogMessage(text, caption, answer);
    return answer;
}

BOOL SetTextCp1252(HWND window, const char *text) {
    WCHAR wide[WIDE_TEXT_SIZE];
    return SetWindowTextW(window, WideFromCp1252(text, wide));
}

BOOL SetDlgItemTextCp1252(HWND dialog, int id, const char *text) {
    WCHAR wide[WIDE_TEXT_SIZE];
    return SetDlgItemTextW(dialog, id, WideFromCp1252(text, wide));
}
