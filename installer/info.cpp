#include "dialogs.h"

#include "center_dialog.h"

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
