// The user interface of the stand-in as the installer meets it: a window
// whose creation is refused, the message loop's end, message boxes with
// scripted answers, and the dialog manager's order of messages.
#include "host_drive.h"

#include <windows.h>

#include <cstring>

namespace {

// The tests hand this value to the class, icon and dialog calls, then look for it again in the
// recorded class and in the dialog's GWL_HINSTANCE.
const HINSTANCE kInstance = (HINSTANCE)0x400000;

std::vector<UINT> seen; // messages that a procedure below received

// Each message is noted before it is handled, so the one that refuses creation is in the list as
// well. WM_NCCREATE goes to DefWindowProcA, whose success lets creation get as far as WM_CREATE.
LRESULT CALLBACK RefusingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    seen.push_back(message);
    // An answer of -1 makes CreateWindowExA destroy the window and return NULL. The WM_DESTROY
    // that follows posts the quit message on which the loop ends.
    if (message == WM_CREATE)
        return -1;
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

class UiTest : public HostDrive {
  protected:
    // The base class goes first to map the drive and reset the recorded state. The message list is
    // a global of this file, so it has to be emptied here for each test.
    void SetUp() override {
        HostDrive::SetUp();
        seen.clear();
    }
    void RegisterRefusingClass() {
        WNDCLASSA c = {};
        c.style = CS_HREDRAW | CS_VREDRAW;
        c.lpfnWndProc = RefusingProc;
        c.hInstance = kInstance;
        c.hIcon = LoadIconA(kInstance, MAKEINTRESOURCEA(101));
        c.hCursor = LoadCursorA(NULL, IDC_ARROW);
        c.hbrBackground = (HBRUSH)GetStockObject(WHITE_BRUSH);
        c.lpszClassName = "QuellmarInst";
        ASSERT_NE(RegisterClassA(&c), 0);
    }
};

TEST_F(UiTest, RefusedCreationDestroysTheWindowAndTheLoopEndsAtOnce) {
    RegisterRefusingClass();
    HWND window =
        CreateWindowExA(0, "QuellmarInst", "", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, NULL, NULL, kInstance, NULL);
    EXPECT_EQ(window, nullptr);
    // Destruction runs inside CreateWindowExA, so all four messages have arrived when it returns.
    // WM_QUIT is missing because it goes to the message loop, not to a window procedure.
    EXPECT_EQ(seen, (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}));
    // The installer may carry on with the null handle: both calls simply report failure.
    EXPECT_FALSE(ShowWindow(window, SW_SHOWNORMAL));
    EXPECT_FALSE(UpdateWindow(window));
    EXPECT_FALSE(HostAnyWindowVisible());

    MSG msg;
    // The 99 would remain if GetMessageA did not write the field; the 0 expected below is the exit
    // code given to PostQuitMessage.
    msg.wParam = 99;
    // GetMessageA returns 0 for WM_QUIT, so a loop on its result would not run even once.
    EXPECT_FALSE(GetMessageA(&msg, NULL, 0, 0));
    EXPECT_EQ(msg.message, (UINT)WM_QUIT);
    EXPECT_EQ(msg.wParam, 0u);

    ASSERT_EQ(HostWindowClasses().size(), 1u);
    const HostWindowClass &c = HostWindowClasses()[0];
    EXPECT_EQ(c.className, "QuellmarInst");
    // CS_VREDRAW is 1 and CS_HREDRAW is 2.
    EXPECT_EQ(c.style, 3u);
    EXPECT_EQ(c.instance, kInstance);
    EXPECT_TRUE(c.iconIs101);
    EXPECT_TRUE(c.arrowCursor);
    EXPECT_TRUE(c.whiteBrush);
    EXPECT_FALSE(c.hasMenu);
}

TEST_F(UiTest, IconsAreTheModulesOwnGroups) {
    EXPECT_NE(LoadIconA(kInstance, MAKEINTRESOURCEA(101)), nullptr);
    EXPECT_EQ(LoadIconA(kInstance, MAKEINTRESOURCEA(102)), nullptr);
    EXPECT_EQ(LoadIconA(kInstance, MAKEINTRESOURCEA(1)), nullptr); // an image, not a group
}

using UiDeathTest = UiTest;

// With nothing queued a real GetMessageA blocks. Here the process ends with a message instead, so
// a forgotten PostQuitMessage shows as a failure and not as a hanging test.
TEST_F(UiDeathTest, GetMessageWithoutQuitWouldWaitForEver) {
    MSG msg;
    EXPECT_DEATH(GetMessageA(&msg, NULL, 0, 0), "GetMessageA would wait for ever");
}

TEST_F(UiDeathTest, AnAnswerThatIsNoButtonOfTheBoxIsRefused) {
    // A box with MB_OKCANCEL has no Yes button, so no user could have given this answer. Refusing
    // it exposes a script that has got out of step with the boxes shown.
    HostQueueMessageBoxAnswer(IDYES);
    EXPECT_DEATH(MessageBoxA(NULL, "text", "caption", MB_OKCANCEL), "no button");
}

TEST_F(UiTest, MessageBoxesAnswerFromTheQueueThenByDefault) {
    HostSetAnsiCodePage(1252); // a Western system: the A call's bytes show as passed
    // Answers are used up in the order in which they were queued, one for each box.
    HostQueueMessageBoxAnswer(IDCANCEL);
    HostQueueMessageBoxAnswer(IDNO);
    EXPECT_EQ(MessageBoxA(NULL, "Text \xF6", "Caption", MB_OKCANCEL | MB_ICONINFORMATION),
              IDCANCEL);
    EXPECT_EQ(MessageBoxA(NULL, "b", "c2", MB_YESNO), IDNO);
    // The two queued answers are spent by now, so each of these boxes gets its first button, the
    // default one when no MB_DEFBUTTON flag is given.
    struct Case {
        UINT type;
        int answer;
    } defaults[] = {{MB_OK, IDOK},
                    {MB_OKCANCEL, IDOK},
                    {MB_YESNO, IDYES},
                    {MB_YESNOCANCEL | MB_ICONQUESTION, IDYES}};
    for (const Case &c : defaults)
        EXPECT_EQ(MessageBoxA(NULL, "t", "c", c.type), c.answer) << "type " << c.type;

    ASSERT_EQ(HostMessageBoxes().size(), 6u);
    const HostMessageBox &first = HostMessageBoxes()[0];
    EXPECT_EQ(first.owner, nullptr);
    EXPECT_EQ(first.caption, "Caption");
    EXPECT_EQ(first.text, "Text \xF6");
    // MB_OKCANCEL is 1 and MB_ICONINFORMATION is 0x40.
    EXPECT_EQ(first.flags, 0x41u);
    EXPECT_EQ(first.answer, IDCANCEL);
    EXPECT_EQ(HostEffectLog()[0], "messagebox Caption");
}

struct Delivery {
    UINT message;
    WPARAM wParam;
};
// Globals, because a dialog procedure is a plain function that has no test object to write to. The
// test empties the list before it opens the dialog.
std::vector<Delivery> delivered;
HWND dialogSeen;

// Posts itself command 42 on WM_INITDIALOG; ends with 7 on IDOK.
INT_PTR CALLBACK RecordingDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    (void)lParam;
    // Other messages are left to the dialog manager and not recorded, so the test's count covers
    // initialisation and commands alone.
    if (message != WM_INITDIALOG && message != WM_COMMAND)
        return 0;
    delivered.push_back(Delivery{message, wParam});
    dialogSeen = dialog;
    if (message == WM_INITDIALOG) {
        // WM_INITDIALOG brings the last argument of DialogBoxParamA in its lParam.
        EXPECT_EQ(lParam, 1234);
        // GetWindowLongA returns 32 bits, so the handle is narrowed in the same way before the
        // comparison.
        EXPECT_EQ(GetWindowLongA(dialog, GWL_HINSTANCE), (LONG)(uintptr_t)kInstance);
        SetDlgItemTextA(dialog, 1001, "Aquarium Bildschirmschoner");
        SetWindowTextA(dialog, "Installation des Bildschirmschoners Aquarium");
        // A posted message waits until this handler has returned. Command 42 therefore arrives
        // after WM_INITDIALOG, but ahead of the messages queued by the test.
        PostMessageA(dialog, WM_COMMAND, 42, (LPARAM)GetDlgItem(dialog, IDOK));
    } else if (wParam == IDOK) {
        // The 7 becomes the result of DialogBoxParamA.
        EndDialog(dialog, 7);
    }
    return 1;
}

TEST_F(UiTest, DialogGetsItsPostedMessagesThenTheQueuedOnesUntilItEnds) {
    delivered.clear();
    HostQueueDialogMessage(103, WM_COMMAND, 5, 0);
    HostQueueDialogMessage(103, WM_COMMAND, IDOK, 0);
    HostQueueDialogMessage(103, WM_COMMAND, 6, 0); // after the end: never delivered
    EXPECT_EQ(DialogBoxParamA(kInstance, MAKEINTRESOURCEA(103), NULL, RecordingDlgProc, 1234), 7);
    // WM_INITDIALOG and the commands 42, 5 and IDOK make four; command 6 comes after the end and
    // is dropped.
    ASSERT_EQ(delivered.size(), 4u);
    EXPECT_EQ(delivered[0].message, (UINT)WM_INITDIALOG);
    const WPARAM commands[] = {42, 5, IDOK};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(delivered[i + 1].message, (UINT)WM_COMMAND);
        EXPECT_EQ(delivered[i + 1].wParam, commands[i]);
    }
    ASSERT_EQ(HostDialogs().size(), 1u);
    const HostDialog &d = HostDialogs()[0];
    EXPECT_EQ(d.templateId, 103);
    EXPECT_EQ(d.owner, nullptr);
    EXPECT_EQ(d.param, 1234);
    EXPECT_EQ(d.windowText, "Installation des Bildschirmschoners Aquarium");
    EXPECT_EQ(d.itemTexts.at(1001), "Aquarium Bildschirmschoner");
    // The procedure did not touch the buttons, so their texts are still those of the template.
    EXPECT_EQ(d.itemTexts.at(IDOK), "OK");
    EXPECT_EQ(d.itemTexts.at(IDCANCEL), "Cancel");
    EXPECT_EQ(d.result, 7);
    EXPECT_EQ(HostEffectLog(), std::vector<std::string>{"dialog 103"});
    EXPECT_EQ(GetDlgItem(dialogSeen, IDOK), nullptr); // the dialog is gone
}

INT_PTR CALLBACK IdleDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    (void)dialog, (void)message, (void)wParam, (void)lParam;
    return 0;
}

// A dialog procedure that never calls EndDialog would keep a real dialog open. Here the dialog
// ends with -1 as soon as no message is left for it.
TEST_F(UiTest, DialogLeftWithoutMessagesEndsWithMinusOne) {
    EXPECT_EQ(DialogBoxParamW(kInstance, MAKEINTRESOURCEW(104), NULL, IdleDlgProc, 0), -1);
    ASSERT_EQ(HostDialogs().size(), 1u);
    EXPECT_EQ(HostDialogs()[0].result, -1);
    EXPECT_EQ(HostDialogs()[0].windowText, "Bestellinformation f\xFCr Quellmar");
    // There is no template 105. The result is -1 again, but no dialog was opened, so the record
    // still holds just the one.
    EXPECT_EQ(DialogBoxParamW(kInstance, MAKEINTRESOURCEW(105), NULL, IdleDlgProc, 0), -1);
    EXPECT_EQ(HostDialogs().size(), 1u);
}

// Sets the dialog's caption and item 1001 to textCase's text by the A or the
// W calls, and ends at once.
struct TextCase {
    UINT codePage; // the ANSI code page
    bool wide;     // by the W calls, from code page 1252
    // Picks the W calls both for the message box and inside TextDlgProc. The code page is set all
    // the same, to show that it has no effect on them.
    const char *text;
    const char *shown; // what the user sees, as Windows-1252
} textCase;

INT_PTR CALLBACK TextDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    (void)wParam, (void)lParam;
    if (message != WM_INITDIALOG)
        return 0;
    WCHAR wide[64];
    // The length of -1 includes the terminating zero, so WIDE can be passed on as a string. The
    // case texts are far shorter than its 64 units.
    MultiByteToWideChar(1252, 0, textCase.text, -1, wide, 64);
    if (textCase.wide) {
        SetWindowTextW(dialog, wide);
        SetDlgItemTextW(dialog, 1001, wide);
    } else {
        SetWindowTextA(dialog, textCase.text);
        SetDlgItemTextA(dialog, 1001, textCase.text);
    }
    EndDialog(dialog, 1);
    return 1;
}

TEST_F(UiTest, TextsShowAsTheirCallReadsThem) {
    const TextCase cases[] = {
        {1252, false, "f\xFCr \x80", "f\xFCr \x80"},
        {1251, false, "f\xFCr", "f?r"}, // 0xFC is a Cyrillic letter there
        {1251, false, "\x88", "\x80"},  // and 0x88 the euro sign
        {1251, true, "f\xFCr \x80\xC4", "f\xFCr \x80\xC4"},
        {1252, true, "\x81\x9D\xFF", "\x81\x9D\xFF"}, // unassigned bytes come back too
    };
    for (const TextCase &c : cases) {
        SCOPED_TRACE(std::string(c.wide ? "W " : "A ") + std::to_string(c.codePage) + " " + c.text);
        // TextDlgProc reads the case from this global, so it must be set before the dialog opens.
        textCase = c;
        HostSetAnsiCodePage(c.codePage);
        WCHAR wide[64];
        // Windows-1252 has one byte for each character, and each becomes one UTF-16 unit; the
        // extra one is the terminator.
        ASSERT_EQ(MultiByteToWideChar(1252, 0, c.text, -1, wide, 64), (int)strlen(c.text) + 1);
        if (c.wide)
            MessageBoxW(NULL, wide, wide, MB_OK);
        else
            MessageBoxA(NULL, c.text, c.text, MB_OK);
        // The records grow from case to case, so the last one belongs to the call just made.
        EXPECT_EQ(HostMessageBoxes().back().text, c.shown);
        EXPECT_EQ(HostMessageBoxes().back().caption, c.shown);
        DialogBoxParamW(kInstance, MAKEINTRESOURCEW(103), NULL, TextDlgProc, 0);
        EXPECT_EQ(HostDialogs().back().windowText, c.shown);
        EXPECT_EQ(HostDialogs().back().itemTexts.at(1001), c.shown);
    }
}

TEST_F(UiTest, MultiByteToWideCharFailsOnATextThatDoesNotFit) {
    // The x values show afterwards which units a call has written.
    WCHAR wide[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "abcd", -1, wide, 0), 5); // the units needed
    // Cleared so that the error read below must come from the next call. Four letters and their
    // terminator need five units, one more than the buffer has.
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "abcd", -1, wide, 4), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "\xE4", 1, wide, 4), 1); // no terminator asked for
    EXPECT_EQ(wide[0], 0xE4);
    // Still x: a given length of 1 converts one character and adds no zero, and the failed call
    // before it left this unit alone too.
    EXPECT_EQ(wide[1], 'x');
    EXPECT_EQ(MultiByteToWideChar(437, 0, "a", 1, wide, 4), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

// IdleDlgProc sets no text, so the recorded caption is the template's own. Under 1251 the A call
// loses the \xFC, which that code page lacks, while the W call keeps it.
TEST_F(UiTest, AnAnsiDialogGetsItsTemplateTextsThroughTheAnsiCodePage) {
    const struct {
        UINT codePage;
        bool wide;
        const char *caption;
    } cases[] = {
        {1252, false, "Bestellinformation f\xFCr Quellmar"},
        {1251, false, "Bestellinformation f?r Quellmar"},
        {1251, true, "Bestellinformation f\xFCr Quellmar"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.wide ? "W " : "A ") + std::to_string(c.codePage));
        HostSetAnsiCodePage(c.codePage);
        if (c.wide)
            DialogBoxParamW(kInstance, MAKEINTRESOURCEW(104), NULL, IdleDlgProc, 0);
        else
            DialogBoxParamA(kInstance, MAKEINTRESOURCEA(104), NULL, IdleDlgProc, 0);
        EXPECT_EQ(HostDialogs().back().windowText, c.caption);
    }
}

// Holds the rectangle from before the move, since the dialog's record shows only where it ended
// up.
RECT startRect;

// Centres itself as the installer's dialogs do, and ends at once.
INT_PTR CALLBACK CentringDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    (void)wParam, (void)lParam;
    if (message != WM_INITDIALOG)
        return 0;
    GetWindowRect(dialog, &startRect);
    int width = startRect.right - startRect.left, height = startRect.bottom - startRect.top;
    // Both halves are rounded down separately. A width of 287 on a screen of 640 gives 320 - 143 =
    // 177, and the test computes its expected position in the same way.
    MoveWindow(dialog, GetSystemMetrics(SM_CXSCREEN) / 2 - width / 2,
               GetSystemMetrics(SM_CYSCREEN) / 2 - height / 2, width, height, FALSE);
    EndDialog(dialog, 1);
    return 1;
}

TEST_F(UiTest, DialogStartsAtTheOriginWithItsWindowSize) {
    struct Case {
        int id, width, height;
        bool setSize;
    } cases[] = {
        {103, 287, 128, false}, // 187 x 75 units with a modal frame
        {104, 314, 274, false}, // 205 x 154 units, frame and caption bar
        {104, 309, 251, true},
    };
    // Set before the dialogs open, because the procedure asks for the screen size as it centres
    // them. Half of it gives the 320 and 240 used below.
    HostSetScreenSize(640, 480);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        // The fixed size for dialog 104 is set only in the last case, after the case that expects
        // the size worked out from its template.
        if (c.setSize)
            HostSetDialogWindowSize(c.id, c.width, c.height);
        DialogBoxParamA(kInstance, MAKEINTRESOURCEA(c.id), NULL, CentringDlgProc, 0);
        EXPECT_EQ(startRect.left, 0);
        EXPECT_EQ(startRect.top, 0);
        EXPECT_EQ(startRect.right, c.width);
        EXPECT_EQ(startRect.bottom, c.height);
        const HostDialog &d = HostDialogs().back();
        EXPECT_EQ(d.rect.left, 320 - c.width / 2);
        EXPECT_EQ(d.rect.top, 240 - c.height / 2);
        EXPECT_EQ(d.rect.right - d.rect.left, c.width);
        // MoveWindow was called with FALSE as its last argument, which asks for no repaint.
        EXPECT_FALSE(d.repainted);
    }
}

TEST_F(UiTest, CursorIsTheOneLastSet) {
    EXPECT_EQ(HostCurrentCursor(), 0);
    SetCursor(LoadCursorA(NULL, IDC_WAIT));
    // The record gives the number of the predefined cursor, 32514 for IDC_WAIT and 32512 for
    // IDC_ARROW, not a handle. It is 0 until a cursor has been set.
    EXPECT_EQ(HostCurrentCursor(), 32514);
    SetCursor(LoadCursorA(NULL, IDC_ARROW));
    EXPECT_EQ(HostCurrentCursor(), 32512);
}

} // namespace
