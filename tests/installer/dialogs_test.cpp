// Centring of both dialogs and the information dialog's commands.
#include "installer_env.h"

#include "control_ui.h"
#include "dialogs.h"

namespace {

// Global because a dialog procedure is a plain function pointer and can carry no state of its own.
std::vector<INT_PTR> infoResults;

// Passes each message on unchanged and notes the return value for WM_COMMAND only, so other dialog
// messages do not disturb the expected list.
INT_PTR CALLBACK RecordingInfo(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    INT_PTR result = InfoDlgProc(dialog, message, wParam, lParam);
    if (message == WM_COMMAND)
        infoResults.push_back(result);
    return result;
}

} // namespace

// Screen and window are halved separately in whole numbers, then subtracted. For 640 and 309 that
// is 320 - 154 = 166, where halving the difference would give 165.
TEST_F(InstallerTest, DialogsAreCentredWithoutRepainting) {
    const struct {
        int templateId;
        int screenWidth, screenHeight, width, height;
        int x, y;
    } cases[] = {
        {104, 640, 480, 309, 251, 166, 115},
        {103, 800, 600, 283, 75, 259, 263},
        {103, 1024, 768, 310, 250, 357, 259},
        {104, 1023, 767, 1, 3, 511, 382},
    };
    PlaceInstaller(MakeContents("T", {}));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.templateId);
        HostResetUi();
        HostSetScreenSize(c.screenWidth, c.screenHeight);
        HostSetDialogWindowSize(c.templateId, c.width, c.height);
        if (c.templateId == 103) {
            RunPlacement();
        } else {
            // Queued before the dialog opens, because the call below returns only once the dialog
            // has ended. The progress dialog needs no such command, as it ends by itself.
            HostQueueDialogMessage(104, WM_COMMAND, IDOK, 0);
            DialogBoxParamA(kInstance, MAKEINTRESOURCEA(104), NULL, InfoDlgProc, 0);
        }

        ASSERT_EQ(HostDialogs().size(), 1u);
        const HostDialog &d = HostDialogs()[0];
        EXPECT_EQ(d.rect.left, c.x);
        EXPECT_EQ(d.rect.top, c.y);
        EXPECT_EQ(d.rect.right - d.rect.left, c.width);
        EXPECT_EQ(d.rect.bottom - d.rect.top, c.height);
        EXPECT_FALSE(d.repainted);
    }
}

// The whole wParam is compared, not just its low word. MAKEWPARAM(IDOK, 1) is 0x10001 and so is
// not IDOK, though it carries the same control number.
TEST_F(InstallerTest, InformationDialogClosesOnlyOnOkAndCancelThemselves) {
    const struct {
        UINT message;
        WPARAM last;
        INT_PTR result;
    } cases[] = {
        {WM_COMMAND, IDOK, 1},
        {WM_COMMAND, IDCANCEL, 2},
        {WM_CLOSE, 0, 2}, // the close box, as the dialog manager turns it into Cancel
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.result);
        HostResetUi();
        infoResults.clear();
        HostQueueDialogMessage(104, WM_COMMAND, MAKEWPARAM(IDOK, 1), 0);
        HostQueueDialogMessage(104, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0x300), 0);
        HostQueueDialogMessage(104, WM_COMMAND, 1001, 0);
        HostQueueDialogMessage(104, c.message, c.last, 0);

        EXPECT_EQ(DialogBoxParamA(kInstance, MAKEINTRESOURCEA(104), NULL, RecordingInfo, 0),
                  c.result);
        // The first three commands return 0 and leave the dialog open; only the last is handled.
        // In the WM_CLOSE row the fourth entry comes from the Cancel command that closing turns
        // into.
        EXPECT_EQ(infoResults, (std::vector<INT_PTR>{0, 0, 0, 1}));
    }
}
