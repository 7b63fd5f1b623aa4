// Test controls of the host stand-in's user interface: scripted answers for
// message boxes, records of what was shown, the dialog manager's window
// sizes, screen metrics and cursors.
#ifndef QMINST_HOST_CONTROL_UI_H
#define QMINST_HOST_CONTROL_UI_H

#include <windows.h>

#include <map>
#include <string>
#include <vector>

struct HostMessageBox {
    HWND owner;
    std::string caption; // bytes as passed (Windows-1252)
    std::string text;
    UINT flags;
    int answer; // what MessageBoxA returned
};

// Answers for the next message boxes, first in first out. With none queued a
// box answers IDOK for MB_OK/MB_OKCANCEL and IDYES for MB_YESNO/MB_YESNOCANCEL.
void HostQueueMessageBoxAnswer(int answer);
const std::vector<HostMessageBox> &HostMessageBoxes();

// One modal dialog run by DialogBoxParamA, as it stood when it ended.
struct HostDialog {
    int templateId; // 103, 104
    HWND owner;
    LPARAM param;
    std::string windowText;               // from the template, then SetWindowTextA
    std::map<int, std::string> itemTexts; // control id -> text (template, then SetDlgItemTextA)
    RECT rect;                            // window rectangle in screen pixels at the end
    bool repainted;                       // MoveWindow was asked to repaint
    INT_PTR result;                       // the EndDialog value (-1 if the dialog never ended)
};
const std::vector<HostDialog> &HostDialogs();

// Messages a dialog receives after WM_INITDIALOG and what it posts itself,
// e.g. a test's WM_COMMAND for dialog 104: queued per template id, delivered
// in order after the dialog's own posted messages.
void HostQueueDialogMessage(int templateId, UINT message, WPARAM wParam, LPARAM lParam);

// Screen size in pixels (default 1024 x 768) and the window size in pixels
// the dialog manager gives a template (default: from its dialog units).
void HostSetScreenSize(int width, int height);
void HostSetDialogWindowSize(int templateId, int width, int height);

// The cursor last set with SetCursor: 32512 arrow, 32514 wait, 0 none.
int HostCurrentCursor();

// Main-window facts: registered class fields and whether a window was ever visible.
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

// Forgets answers, records and windows of the user interface.
void HostResetUi();

#endif
