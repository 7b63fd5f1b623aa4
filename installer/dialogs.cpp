/*
 * Stubs that handle no message and move no window; the 0 they return leaves each message to the
 * dialog manager's default handling.
 */
#include "dialogs.h"

// Placeholder until the dialogs are built.
INT_PTR CALLBACK ProgressDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    (void)dialog, (void)message, (void)wParam, (void)lParam;
    return 0;
}
INT_PTR CALLBACK InfoDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    (void)dialog, (void)message, (void)wParam, (void)lParam;
    return 0;
}
void CenterDialog(HWND dialog) { (void)dialog; }
