// The progress dialog: it has the payload installed, all or nothing, and the
// installed screen saver made the system's one, then ends itself. The
// outcome is left in PlacementResult and FailedTarget for the sequence to
// report.
#include "dialogs.h"

#include "center_dialog.h"
#include "placement.h"
#include "sequence.h"
#include "state.h"
#include "wide_text.h"
#include "../res/resource.h"

#include <stdio.h>

INT_PTR CALLBACK ProgressDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    (void)lParam;
    switch (message) {
    case WM_INITDIALOG: {
        char text[256];
        snprintf(text, sizeof text, CaptionFormat, SaverTitle);
        SetTextCp1252(dialog, text);
        snprintf(text, sizeof text, "%s Bildschirmschoner", SaverTitle);
        SetDlgItemTextCp1252(dialog, IDC_SAVER_TITLE, text);
        CenterDialog(dialog);
        // The work starts from the dialog's loop, once it is shown, as a
        // click on the hidden OK button.
        PostMessageA(dialog, WM_COMMAND, IDOK, (LPARAM)GetDlgItem(dialog, IDOK));
        return 1;
    }
    case WM_COMMAND:
        // Only OK and Cancel themselves, with notification code 0; Cancel
        // places everything as well and ends the dialog with 2.
        if (wParam == IDOK || wParam == IDCANCEL) {
            PlacementResult = InstallEntries(dialog, FailedTarget);
            EndDialog(dialog, (INT_PTR)wParam);
            return 1;
        }
        return 0;
    }
    return 0;
}
