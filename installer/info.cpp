/*
 * Centres a dialog on the primary screen and runs a modal box that OK or Cancel ends.
 */
#include "dialogs.h"

void CenterDialog(HWND dialog) {
    RECT rect;
    GetWindowRect(dialog, &rect);
    int width = rect.right - rect.left;
    int height = rect.bottom - rect.top;
    // A 400-pixel-wide dialog on a 1024-pixel screen gets x = 512 - 200 = 312.
    int x = GetSystemMetrics(SM_CXSCREEN) / 2 - width / 2;
    int y = GetSystemMetrics(SM_CYSCREEN) / 2 - height / 2;
    MoveWindow(dialog, x, y, width, height, FALSE);
}

INT_PTR CALLBACK InfoDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    (void)lParam;
    switch (message) {
    case WM_INITDIALOG:
        CenterDialog(dialog);
        // Nonzero leaves setting the initial keyboard focus to the system.
        return 1;
    case WM_COMMAND:
        // Only OK and Cancel themselves, with notification code 0, close it.
        if (wParam == IDOK || wParam == IDCANCEL) {
            EndDialog(dialog, (INT_PTR)wParam);
            return 1;
        }
        return 0;
    }
    return 0;
}
