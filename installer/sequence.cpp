#include "sequence.h"

// Placeholder until the sequence is built.
LRESULT CALLBACK InstallerWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE)
        return -1;
    if (message == WM_DESTROY || message == WM_NCDESTROY)
        PostQuitMessage(0);
    return DefWindowProcA(window, message, wParam, lParam);
}

char *FormatGrouped(LONG value, char *buffer) {
    (void)value;
    buffer[0] = 0;
    return buffer;
}
