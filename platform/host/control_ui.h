// Test controls of the host stand-in's user interface: scripted answers for
// message boxes, records of what was shown, the dialog manager's window
// sizes, screen metrics and cursors.
#ifndef QMINST_HOST_CONTROL_UI_H
#define QMINST_HOST_CONTROL_UI_H

#include <windows.h>

#include <map>
#include <string>
#include <vector>

// Texts are recorded as the user sees them, as Windows-1252 bytes: from
// MessageBoxW as passed, from MessageBoxA read in the ANSI code page (below).
struct HostMessageBox {
    HWND owner;
    std::string caption;
    std::string text;
    UINT flags;
    int answer; // what the call returned
};

// Answers for the next message boxes, first in first out. With none queued a
// box answers IDOK for MB_OK/MB_OKCANCEL and IDYES for MB_YESNO/MB_YESNOCANCEL.
// An answer that is none of the box's buttons ends the process with a message.
void HostQueueMessageBoxAnswer(int answer);
const std::vector<HostMessageBox> &HostMessageBoxes();

// One modal dialog run by DialogBoxParamA, as it stood when it ended.
struct HostDialog {
    int templateId; // 103, 104
    HWND owner;
    LPARAM param;
    std::string windowText;               // from the template, then SetWindowTextA/W
    std::map<int, std::string> itemTexts; // control id -> text (template, then SetDlgItemTextA/W);
                                          // the statics with id -1 are left out
    RECT rect;                            // window rectangle in screen pixels at the end
    bool repainted;                       // MoveWindow was asked to repaint
    INT_PTR result;                       // the EndDialog value (-1 if the dialog never ended)
};
const std::vector<HostDialog> &HostDialogs();

// Messages a dialog receives after WM_INITDIALOG and what it posts itself,
// e.g. a test's WM_COMMAND for dialog 104: queued per template id, delivered
// in order after the dialog's own posted messages. A dialog that has used up
// both without EndDialog would wait for the user: DialogBoxParamA then
// returns -1, the record's result is -1, and a note goes to stderr. The
// templates themselves, as compiled from res/, are in dialog_templates.h.
void HostQueueDialogMessage(int templateId, UINT message, WPARAM wParam, LPARAM lParam);

// Screen size in pixels (default 1024 x 768) and the window size in pixels
// the dialog manager gives a template (default: from its dialog units with
// base units 6 x 13, a 3-pixel frame and an 18-pixel caption bar: 287 x 128
// for 103, 314 x 274 for 104). A dialog window starts at 0, 0.
void HostSetScreenSize(int width, int height);
void HostSetDialogWindowSize(int templateId, int width, int height);

// The cursor last set with SetCursor: 32512 arrow, 32514 wait, 0 none.
int HostCurrentCursor();

// Main-window facts: registered class fields and whether a window made by
// CreateWindowExA was ever visible (dialogs do not count).
struct HostWindowClass {
    std::string className;
    UINT style;
    WNDPROC proc;
    int classExtra, windowExtra;
    HINSTANCE instance;
    bool iconIs101; // icon loaded from the instance as resource 101
    bool arrowCursor;
    bool whiteBrush;
    bool hasMenu;
};
const std::vector<HostWindowClass> &HostWindowClasses();
bool HostAnyWindowVisible();

// The ANSI code page in which MessageBoxA, SetWindowTextA and SetDlgItemTextA
// read their texts: 1251 (Cyrillic) unless set to 1252. The installer's texts
// are Windows-1252 and must come through the W calls; one that comes through
// an A call shows other letters for its umlauts, as on such a system.
void HostSetAnsiCodePage(UINT codePage);

// Forgets answers, records and windows of the user interface, and sets the
// ANSI code page back to 1251.
void HostResetUi();

#endif
