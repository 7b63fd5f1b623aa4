// show-dialog FILE DIALOG-ID SECONDS [CAPTION [CONTROL-ID=TEXT...]]
//
// Shows dialog DIALOG-ID from the resources of FILE (an installer) the way the
// installer shows it: modal, without an owner, centred on the screen, with
// the window text CAPTION and the control texts given; it ends after SECONDS.
// The installer handles no message while its progress dialog places the
// files, so that dialog is never painted during the copy; this shows the same
// template painted, so that a picture of it can be taken.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "center_dialog.h"

#define END_TIMER 1

static int TextCount;
static char **Texts;
static const char *Caption;
static UINT Seconds;

static INT_PTR CALLBACK ShowDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    (void)lParam;
    switch (message) {
    case WM_INITDIALOG:
        if (Caption)
            SetWindowTextA(dialog, Caption);
        for (int i = 0; i < TextCount; i++) {
            char *equals = strchr(Texts[i], '=');
            if (equals)
                SetDlgItemTextA(dialog, atoi(Texts[i]), equals + 1);
        }
        CenterDialog(dialog);
        SetTimer(dialog, END_TIMER, Seconds * 1000, NULL);
        return 1;
    case WM_TIMER:
        EndDialog(dialog, 0);
        return 1;
    case WM_COMMAND:
        if (wParam == IDOK || wParam == IDCANCEL) {
            EndDialog(dialog, (INT_PTR)wParam);
            return 1;
        }
        return 0;
    }
    return 0;
}

int main(int argc, char **argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: show-dialog FILE DIALOG-ID SECONDS [CAPTION [ID=TEXT...]]\n");
        return 2;
    }
    HMODULE file = LoadLibraryExA(argv[1], NULL, LOAD_LIBRARY_AS_DATAFILE);
    if (!file) {
        fprintf(stderr, "show-dialog: cannot load %s (error %lu)\n", argv[1],
                (unsigned long)GetLastError());
        return 1;
    }
    Seconds = (UINT)atoi(argv[3]);
    Caption = argc > 4 ? argv[4] : NULL;
    TextCount = argc > 5 ? argc - 5 : 0;
    Texts = argv + 5;
    INT_PTR result = DialogBoxParamA(file, MAKEINTRESOURCEA(atoi(argv[2])), NULL, ShowDlgProc, 0);
    FreeLibrary(file);
    if (result == -1) {
        fprintf(stderr, "show-dialog: no dialog %s in %s\n", argv[2], argv[1]);
        return 1;
    }
    return 0;
}
