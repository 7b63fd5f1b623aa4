// User interface of the host stand-in: window classes, windows and the
// thread's message queue, message boxes with scripted answers, cursors, and a
// small dialog manager that builds modal dialogs from the installer's own
// DIALOG templates. Nothing is drawn; every handle is a small number that
// fits 32 bits, as on Win32.
#include <windows.h>

#include "code_pages.h"
#include "control_system.h"
#include "control_ui.h"
#include "dialog_templates.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <deque>

namespace {

// Handle values: each kind has its own range.
const uintptr_t kWindowBase = 0x00010000;
// Windows step by 4 from 0x00010000, so 65536 of them fit before this range begins. Cursors add
// their resource number to the next base: 32651 gives 0x00067F8B, still below the stock objects.
const uintptr_t kIconBase = 0x00050000;
const uintptr_t kCursorBase = 0x00060000;
const uintptr_t kStockBase = 0x00070000;
const int kFirstSystemCursor = 32512, kLastSystemCursor = 32651;
const int kGroupIconType = 14;

// Dialog units to pixels for "MS Sans Serif" 8 at 96 dots per inch: base
// units 6 x 13; a modal frame of 3 pixels, a caption bar of 18.
const int kBaseUnitX = 6, kBaseUnitY = 13, kDialogFrame = 3, kCaptionBar = 18;

// One entry per window, dialog or dialog control. Its place in the windows vector is its handle,
// so a destroyed entry is only marked dead and stays where it is; removing it would shift the
// handles of those after it.
struct Window {
    bool alive;
    bool created; // by CreateWindowExA, not by the dialog manager
    WNDPROC proc;
    DLGPROC dialogProc; // set for a dialog
    HWND parent;
    HINSTANCE instance;
    DWORD style;
    int id;
    std::string text;
    RECT rect;            // screen pixels; a child's relative to its parent's client area
    int clientX, clientY; // client area origin inside the window
    bool visible;
};

// A modal dialog in progress. The record is filled while it runs and copied to dialogs by
// FinishDialog; ended is set by EndDialog and stops the loop in RunDialog.
struct DialogRun {
    HWND window;
    HostDialog record;
    bool ended;
};

struct IconLoad {
    HINSTANCE instance;
    int id;
};

// Grows whenever NewWindow is called, which can move the entries. A Window pointer must therefore
// not be kept across a call to a window or dialog procedure.
std::vector<Window> windows;
std::vector<HostWindowClass> classes;
std::vector<IconLoad> icons;
std::vector<HostMessageBox> messageBoxes;
std::deque<int> answers;
std::vector<HostDialog> dialogs;
// Holds more than one entry while a dialog procedure runs another dialog inside its own.
std::vector<DialogRun> running;
std::map<int, std::deque<MSG>> dialogMessages;
std::map<int, std::pair<int, int>> dialogSizes;
int screenWidth = 1024, screenHeight = 768;
HCURSOR currentCursor = NULL;
// Set by windows from CreateWindowExA, not by dialogs, and stays true after the window is hidden
// or destroyed, until HostResetUi.
bool windowEverVisible = false;

// Each thread has its own queue and quit state, as on Windows, while the window table above is
// shared by the process.
thread_local std::deque<MSG> queue;
thread_local bool quitPosted = false;
thread_local int quitCode = 0;

[[noreturn]] void Fail(const char *why) {
    fprintf(stderr, "host stand-in: %s\n", why);
    abort();
}

HWND HandleOf(size_t index) {
    return (HWND)(kWindowBase + 4 * index);
}

// Undoes HandleOf: 0x0001000C gives index 3, 0x0001000D is refused because it is no multiple of 4
// from the base. NULL, foreign values and destroyed windows give nullptr, and callers rely on this
// as their check of a handle.
Window *Find(HWND window) {
    uintptr_t value = (uintptr_t)window;
    if (value < kWindowBase || (value - kWindowBase) % 4)
        return nullptr;
    size_t index = (value - kWindowBase) / 4;
    return index < windows.size() && windows[index].alive ? &windows[index] : nullptr;
}

HWND NewWindow(const Window &window) {
    windows.push_back(window);
    windows.back().alive = true;
    return HandleOf(windows.size() - 1);
}

// The pointer goes into a vector, so it holds only until another dialog starts or one finishes.
DialogRun *RunOf(HWND window) {
    for (DialogRun &run : running)
        if (run.window == window)
            return &run;
    return nullptr;
}

// Declared early because SendToDialog and Send call each other.
LRESULT Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// What the dialog manager does with a message for a dialog: the dialog
// procedure first; an unhandled WM_CLOSE becomes the Cancel command.
LRESULT SendToDialog(HWND dialog, DLGPROC proc, UINT message, WPARAM wParam, LPARAM lParam) {
    INT_PTR handled = proc(dialog, message, wParam, lParam);
    // The command is sent even if the dialog has no Cancel button; lParam is then NULL. The caller
    // still gets the procedure's own answer to WM_CLOSE, not that of the command.
    if (!handled && message == WM_CLOSE)
        Send(dialog, WM_COMMAND, IDCANCEL, (LPARAM)GetDlgItem(dialog, IDCANCEL));
    return handled;
}

LRESULT Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The entry is not touched again once a procedure is called, since the procedure may create
    // windows or destroy this one.
    Window *w = Find(window);
    if (!w)
        return 0;
    if (w->dialogProc)
        return SendToDialog(window, w->dialogProc, message, wParam, lParam);
    if (w->proc)
        return w->proc(window, message, wParam, lParam);
    return 0; // controls have no behaviour here
}

// Removes what is still queued for a window, from the calling thread's queue only. Messages posted
// with a NULL window stay.
void Forget(HWND window) {
    for (auto it = queue.begin(); it != queue.end();) {
        if (it->hwnd == window)
            it = queue.erase(it);
        else
            ++it;
    }
}

// WM_DESTROY, the children, WM_NCDESTROY, as Windows destroys a window.
void Destroy(HWND window) {
    if (!Find(window))
        return;
    Send(window, WM_DESTROY, 0, 0);
    // Goes by index because a child's procedure may add windows and move the vector, which would
    // break an iterator. Windows made by CreateWindowExA are left alone even if this one is their
    // parent.
    for (size_t i = 0; i < windows.size(); i++)
        if (windows[i].alive && windows[i].parent == window && !windows[i].created)
            Destroy(HandleOf(i));
    Send(window, WM_NCDESTROY, 0, 0);
    // Looked up afresh, as the handlers may have moved the table. The entry dies only after
    // WM_NCDESTROY, because Send delivers nothing to a dead window.
    if (Window *w = Find(window))
        w->alive = false;
    // Comes last so that messages posted by the destroy handlers are dropped too.
    Forget(window);
}

bool HasGroupIcon(int id) {
    for (const HostResource &res : HostResources())
        if (res.typeId == kGroupIconType && res.typeName.empty() && res.nameId == id)
            return true;
    return false;
}

// Turns an icon handle back into its resource number. The result is 0 for a handle that LoadIconA
// did not give, and also for an icon loaded from another instance.
int IconId(HICON icon, HINSTANCE instance) {
    uintptr_t value = (uintptr_t)icon;
    if (value < kIconBase || value >= kIconBase + icons.size())
        return 0;
    const IconLoad &load = icons[value - kIconBase];
    return load.instance == instance ? load.id : 0;
}

// The buttons of a box type and the answer each can give.
bool IsButtonOf(UINT type, int answer) {
    // The row number is the MB_ type: MB_YESNO is 4, so row 4 allows IDYES and IDNO. Shorter rows
    // are filled up with 0, which the loop skips so that 0 never counts as a button.
    static const int buttons[][3] = {
        {IDOK},        {IDOK, IDCANCEL},   {IDABORT, IDRETRY, IDIGNORE}, {IDYES, IDNO, IDCANCEL},
        {IDYES, IDNO}, {IDRETRY, IDCANCEL}};
    UINT kind = type & MB_TYPEMASK;
    // A type beyond MB_RETRYCANCEL (5) has no row and so no valid answer; ShowBox then ends the
    // process.
    if (kind >= sizeof buttons / sizeof buttons[0])
        return false;
    for (int button : buttons[kind])
        if (button != 0 && button == answer)
            return true;
    return false;
}

// Rounds to the nearest pixel, halves upward: 7 units are 42 / 4 = 10.5, and (42 + 2) / 4 gives
// 11.
int DialogUnitsToPixelsX(int units) {
    return (units * kBaseUnitX + 2) / 4;
}

// Vertical units are eighths of the base height: 14 units are 182 / 8 = 22.75, and (182 + 4) / 8
// gives 23.
int DialogUnitsToPixelsY(int units) {
    return (units * kBaseUnitY + 4) / 8;
}

// Must run while the dialog and its controls are alive, so before Destroy. Controls with the id -1
// are left out, as that id names none in particular; if two controls share another id, the later
// one's text is kept.
void FinishDialog(DialogRun &run) {
    Window *w = Find(run.window);
    run.record.windowText = w->text;
    run.record.rect = w->rect;
    for (const Window &child : windows)
        if (child.alive && child.parent == run.window && child.id != -1)
            run.record.itemTexts[child.id] = child.text;
    dialogs.push_back(run.record);
}

} // namespace

// --- Test controls ------------------------------------------------------------

void HostQueueMessageBoxAnswer(int answer) {
    // Answers are used up in the order queued, one per box, and checked against the box's buttons
    // only when it is shown.
    answers.push_back(answer);
}

const std::vector<HostMessageBox> &HostMessageBoxes() {
    return messageBoxes;
}

const std::vector<HostDialog> &HostDialogs() {
    return dialogs;
}

void HostQueueDialogMessage(int templateId, UINT message, WPARAM wParam, LPARAM lParam) {
    // The window stays NULL because the dialog does not exist yet; RunDialog supplies the handle
    // when it sends the message.
    MSG msg = {};
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    dialogMessages[templateId].push_back(msg);
}

void HostSetScreenSize(int width, int height) {
    screenWidth = width;
    screenHeight = height;
}

void HostSetDialogWindowSize(int templateId, int width, int height) {
    // The size is in pixels and covers the whole window, frame and caption included. It replaces
    // the one worked out from the template.
    dialogSizes[templateId] = {width, height};
}

// Gives back the resource number: 0x00067F00 becomes 32512, the arrow. 0 means no cursor is set.
int HostCurrentCursor() {
    uintptr_t value = (uintptr_t)currentCursor;
    return value ? (int)(value - kCursorBase) : 0;
}

const std::vector<HostWindowClass> &HostWindowClasses() {
    return classes;
}

bool HostAnyWindowVisible() {
    return windowEverVisible;
}

// Drops the windows without sending them any message. Handles start again from the base, so one
// kept from before may name a new window. The queue and quit state are cleared for the calling
// thread only.
void HostResetUi() {
    windows.clear();
    classes.clear();
    icons.clear();
    messageBoxes.clear();
    answers.clear();
    dialogs.clear();
    running.clear();
    dialogMessages.clear();
    dialogSizes.clear();
    screenWidth = 1024;
    screenHeight = 768;
    currentCursor = NULL;
    windowEverVisible = false;
    queue.clear();
    quitPosted = false;
    quitCode = 0;
    HostSetAnsiCodePage(1251);
}

// --- Classes, icons, cursors, brushes ---------------------------------------

ATOM RegisterClassA(const WNDCLASSA *windowClass) {
    if (!windowClass || !windowClass->lpszClassName || !windowClass->lpfnWndProc)
        return 0;
    // A class is known by its name, regardless of case, together with its instance; registering
    // the same pair again fails.
    for (const HostWindowClass &known : classes)
        if (strcasecmp(known.className.c_str(), windowClass->lpszClassName) == 0 &&
            known.instance == windowClass->hInstance)
            return 0;
    HostWindowClass c;
    c.className = windowClass->lpszClassName;
    c.style = windowClass->style;
    c.proc = windowClass->lpfnWndProc;
    c.classExtra = windowClass->cbClsExtra;
    c.windowExtra = windowClass->cbWndExtra;
    c.instance = windowClass->hInstance;
    // True only if icon 101 was loaded from the instance that registers the class, since IconId
    // gives 0 for any other instance.
    c.iconIs101 = IconId(windowClass->hIcon, windowClass->hInstance) == 101;
    // Comparing handles works because a system cursor has the same value on every load; the stock
    // brush below is the same.
    c.arrowCursor = windowClass->hCursor == LoadCursorA(NULL, IDC_ARROW);
    c.whiteBrush = (HGDIOBJ)windowClass->hbrBackground == GetStockObject(WHITE_BRUSH);
    c.hasMenu = windowClass->lpszMenuName != NULL;
    classes.push_back(c);
    return (ATOM)(0xC000 + classes.size() - 1);
}

// Icons of a module are its icon groups; the system's own are not modelled.
HICON LoadIconA(HINSTANCE instance, LPCSTR name) {
    if (!instance || !IS_INTRESOURCE(name) || !HasGroupIcon(LOWORD(name)))
        return NULL;
    // Every load adds an entry, so loading one icon twice gives two handles that both lead to the
    // same number.
    icons.push_back(IconLoad{instance, LOWORD(name)});
    return (HICON)(kIconBase + icons.size() - 1);
}

// Only the system's cursors exist (IDC_ARROW, IDC_WAIT, ...).
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
    if (instance || !IS_INTRESOURCE(name))
        return NULL;
    int id = LOWORD(name);
    if (id < kFirstSystemCursor || id > kLastSystemCursor)
        return NULL;
    return (HCURSOR)(kCursorBase + id);
}

HCURSOR SetCursor(HCURSOR cursor) {
    HCURSOR previous = currentCursor;
    currentCursor = cursor;
    return previous;
}

HGDIOBJ GetStockObject(int object) {
    // Object 0 is WHITE_BRUSH; the base keeps its handle different from NULL.
    return object >= 0 && object <= 19 ? (HGDIOBJ)(kStockBase + object) : NULL;
}

// --- Windows and the message queue --------------------------------------------

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param) {
    // The class must be given by name; the atom from RegisterClassA is not accepted. The instance
    // is not compared, and as the loop runs on after a match, the class registered last under the
    // name is used.
    const HostWindowClass *c = nullptr;
    if (className && !IS_INTRESOURCE(className))
        for (const HostWindowClass &known : classes)
            if (strcasecmp(known.className.c_str(), className) == 0)
                c = &known;
    if (!c)
        return NULL;
    Window w = {};
    w.created = true;
    w.proc = c->proc;
    w.parent = parent;
    w.instance = instance;
    w.style = style;
    w.text = windowName ? windowName : "";
    // CW_USEDEFAULT in x decides for both coordinates, and in width for both sizes; y and height
    // are then ignored. All defaults give a window of 640 x 480 at 0, 0.
    int left = x == CW_USEDEFAULT ? 0 : x, top = x == CW_USEDEFAULT ? 0 : y;
    int cx = width == CW_USEDEFAULT ? 640 : width, cy = width == CW_USEDEFAULT ? 480 : height;
    w.rect = RECT{left, top, left + cx, top + cy};
    HWND window = NewWindow(w);

    // Filled by position: CREATESTRUCTA has cy before cx and y before x.
    CREATESTRUCTA create = {param, instance, menu,        parent,     cy,        cx,
                            top,   left,     (LONG)style, windowName, className, exStyle};
    // A procedure that returns 0 here refuses the window. It gets WM_NCDESTROY but no WM_DESTROY,
    // as WM_CREATE was never sent.
    if (!Send(window, WM_NCCREATE, 0, (LPARAM)&create)) {
        Send(window, WM_NCDESTROY, 0, 0);
        Find(window)->alive = false;
        return NULL;
    }
    if (Send(window, WM_CREATE, 0, (LPARAM)&create) == -1) {
        Destroy(window);
        return NULL;
    }
    // WM_CREATE may have destroyed the window although it did not return -1.
    Window *made = Find(window);
    if (!made)
        return NULL;
    if (style & WS_VISIBLE) {
        made->visible = true;
        windowEverVisible = true;
    }
    return window;
}

// Returns whether the window was visible before, not whether the call worked.
BOOL ShowWindow(HWND window, int show) {
    Window *w = Find(window);
    if (!w)
        return FALSE;
    BOOL was = w->visible ? TRUE : FALSE;
    w->visible = show != SW_HIDE;
    if (w->visible && w->created)
        windowEverVisible = true;
    return was;
}

BOOL UpdateWindow(HWND window) {
    return Find(window) ? TRUE : FALSE;
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // A NULL window is allowed and posts to the thread. GetMessageA returns such a message only
    // when called without a window, and dispatching it reaches no procedure.
    if (window && !Find(window))
        return FALSE;
    MSG msg = {};
    msg.hwnd = window;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    queue.push_back(msg);
    return TRUE;
}

void PostQuitMessage(int exitCode) {
    // Nothing is queued. GetMessageA makes the WM_QUIT itself, and a second call before that
    // replaces the exit code.
    quitPosted = true;
    quitCode = exitCode;
}

// The quit message comes when no posted message is left. An empty queue
// without it would block for ever on Windows: here the process ends loudly.
BOOL GetMessageA(LPMSG msg, HWND window, UINT first, UINT last) {
    // Takes the oldest message that passes the filters and leaves the others in their order. A
    // range of 0 to 0 means all messages.
    for (auto it = queue.begin(); it != queue.end(); ++it) {
        if (window && it->hwnd != window)
            continue;
        if ((first || last) && (it->message < first || it->message > last))
            continue;
        *msg = *it;
        queue.erase(it);
        return msg->message != WM_QUIT;
    }
    // Reached when no message passes the filters, even if others are still queued; a pending quit
    // is then delivered regardless of the filters.
    if (!quitPosted)
        Fail("GetMessageA would wait for ever: no message is queued and no quit was posted");
    *msg = MSG{};
    msg->message = WM_QUIT;
    msg->wParam = (WPARAM)quitCode;
    // The quit is delivered once; a further GetMessageA needs a new message or a new
    // PostQuitMessage.
    quitPosted = false;
    return FALSE;
}

BOOL TranslateMessage(const MSG *msg) {
    (void)msg;
    return FALSE;
}

LRESULT DispatchMessageA(const MSG *msg) {
    return msg ? Send(msg->hwnd, msg->message, msg->wParam, msg->lParam) : 0;
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    (void)wParam, (void)lParam;
    // CreateWindowExA gives up on 0, so a procedure that passes everything on needs TRUE here.
    if (message == WM_NCCREATE)
        return TRUE;
    // Destroys the window at once but posts no quit; ending the message loop is left to the
    // window's procedure.
    if (message == WM_CLOSE)
        Destroy(window);
    return 0;
}

// --- Message boxes --------------------------------------------------------------

namespace {

// Answers come from the test's queue; an answer that is none of the box's
// buttons is a mistake in the test and ends the process.
int ShowBox(HWND owner, const std::string &text, const std::string &caption, UINT type) {
    int answer;
    // With no answer queued, the box takes the first button of its type, such as IDYES for
    // MB_YESNO.
    if (!answers.empty()) {
        answer = answers.front();
        answers.pop_front();
    } else {
        UINT kind = type & MB_TYPEMASK;
        answer = kind == MB_YESNO || kind == MB_YESNOCANCEL ? IDYES
                 : kind == MB_ABORTRETRYIGNORE              ? IDABORT
                 : kind == MB_RETRYCANCEL                   ? IDRETRY
                                                            : IDOK;
    }
    if (!IsButtonOf(type, answer)) {
        fprintf(stderr, "host stand-in: answer %d is no button of a message box of type 0x%X\n",
                answer, type);
        abort();
    }
    HostMessageBox box{owner, caption, text, type, answer};
    messageBoxes.push_back(box);
    HostLogEffect("messagebox " + box.caption);
    return answer;
}

} // namespace

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    return ShowBox(owner, HostShownFromAnsi(text), caption ? HostShownFromAnsi(caption) : "Error",
                   type);
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    return ShowBox(owner, HostCp1252FromWide(text), caption ? HostCp1252FromWide(caption) : "Error",
                   type);
}

// --- Dialogs --------------------------------------------------------------------

namespace {

// Runs template ID modally. After WM_INITDIALOG the dialog gets the messages
// posted on the thread, then those the test queued for the template. When
// both are used up before EndDialog, a real dialog would wait for the user:
// here it ends with -1 (recorded as the result) and a note on stderr. An
// ANSI dialog gets the template's texts through the ANSI code page.
INT_PTR RunDialog(HINSTANCE instance, int id, HWND owner, DLGPROC proc, LPARAM param, bool ansi) {
    auto shown = [ansi](const std::string &text) { return ansi ? HostThroughAnsi(text) : text; };
    // An unknown template fails before anything is logged or recorded.
    const HostDialogTemplate *t = HostFindDialogTemplate(id);
    if (!t)
        return -1;
    HostLogEffect("dialog " + std::to_string(id));

    Window d = {};
    d.dialogProc = proc;
    d.parent = owner;
    d.instance = instance;
    d.style = t->style;
    d.text = shown(t->caption);
    // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME. Either one gives a frame, but the
    // caption bar below needs both. With a caption the client area starts at 3, 21.
    bool framed = (t->style & DS_MODALFRAME) || (t->style & WS_CAPTION);
    d.clientX = framed ? kDialogFrame : 0;
    d.clientY = d.clientX + ((t->style & WS_CAPTION) == WS_CAPTION ? kCaptionBar : 0);
    // The template gives the client size, so the frame is added on both sides and the caption on
    // top. For 200 x 100 units with a caption: 300 + 6 = 306 wide and 163 + 21 + 3 = 187 high.
    int width = DialogUnitsToPixelsX(t->cx) + 2 * d.clientX;
    int height = DialogUnitsToPixelsY(t->cy) + d.clientY + d.clientX;
    auto size = dialogSizes.find(id);
    if (size != dialogSizes.end()) {
        width = size->second.first;
        height = size->second.second;
    }
    d.rect = RECT{0, 0, width, height};
    HWND dialog = NewWindow(d);

    HWND focus = NULL;
    // The controls must exist before WM_INITDIALOG, whose handler may look them up with
    // GetDlgItem.
    for (const HostDialogControl &c : t->controls) {
        Window child = {};
        child.parent = dialog;
        child.instance = instance;
        child.style = c.style;
        child.id = c.id;
        child.text = shown(c.text);
        int left = DialogUnitsToPixelsX(c.x), top = DialogUnitsToPixelsY(c.y);
        child.rect =
            RECT{left, top, left + DialogUnitsToPixelsX(c.cx), top + DialogUnitsToPixelsY(c.cy)};
        child.visible = (c.style & WS_VISIBLE) != 0;
        HWND made = NewWindow(child);
        // The first control with WS_TABSTOP is passed to WM_INITDIALOG as the one to get the
        // focus.
        if (!focus && (c.style & WS_TABSTOP))
            focus = made;
    }

    // Entered before WM_INITDIALOG is sent, so that EndDialog finds the run even when called from
    // that handler.
    running.push_back(DialogRun{dialog, HostDialog{}, false});
    // Valid only up to the first Send: a dialog started from the handler may move the vector.
    HostDialog &record = running.back().record;
    record.templateId = id;
    record.owner = owner;
    record.param = param;
    record.repainted = false;
    record.result = -1;

    Send(dialog, WM_INITDIALOG, (WPARAM)focus, param);
    if (Window *w = Find(dialog))
        w->visible = (t->style & WS_VISIBLE) != 0;
    // Messages not reached in this run stay for the next dialog with the same template.
    std::deque<MSG> &scripted = dialogMessages[id];
    // The run is looked up on each pass because a nested dialog can move the vector.
    while (!RunOf(dialog)->ended) {
        // Posted messages go first on every pass, so whatever a scripted message posts is handled
        // before the next scripted one. Each goes to its own window, which need not be this
        // dialog.
        if (!queue.empty()) {
            MSG msg = queue.front();
            queue.pop_front();
            DispatchMessageA(&msg);
        } else if (!scripted.empty()) {
            MSG msg = scripted.front();
            scripted.pop_front();
            Send(dialog, msg.message, msg.wParam, msg.lParam);
        } else {
            fprintf(stderr, "host stand-in: dialog %d would wait for the user; it ends with -1\n",
                    id);
            break;
        }
    }
    // A copy, as the entry is erased below. The texts are recorded before Destroy, so changes made
    // in WM_DESTROY do not show in the record.
    DialogRun run = *RunOf(dialog);
    FinishDialog(run);
    for (auto it = running.begin(); it != running.end(); ++it)
        if (it->window == dialog) {
            // Removed before Destroy, so EndDialog called from a destroy handler finds no run and
            // returns FALSE.
            running.erase(it);
            break;
        }
    Destroy(dialog);
    return run.record.result;
}

} // namespace

// The templates are Unicode. Wine makes the window and the controls of a
// dialog run by the A call with the template's texts converted to the ANSI
// code page, so that a letter the code page lacks is lost (Wine writes a
// look-alike, "fur" for "f\xFCr"; here it becomes '?'); the W call keeps them.
INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC proc,
                        LPARAM param) {
    if (!IS_INTRESOURCE(templateName) || !proc)
        return -1;
    return RunDialog(instance, LOWORD(templateName), owner, proc, param, true);
}

INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR templateName, HWND owner, DLGPROC proc,
                        LPARAM param) {
    if (!IS_INTRESOURCE(templateName) || !proc)
        return -1;
    return RunDialog(instance, LOWORD(templateName), owner, proc, param, false);
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
    DialogRun *run = RunOf(dialog);
    // A second call succeeds but keeps the first result; a window that is no running dialog gives
    // FALSE.
    if (!run || run->ended)
        return run ? TRUE : FALSE;
    // Only marks the run. The dialog and its controls stay alive until the handler returns to the
    // loop in RunDialog, so the handler can still read them.
    run->ended = true;
    run->record.result = result;
    Find(dialog)->visible = false;
    return TRUE;
}

HWND GetDlgItem(HWND dialog, int id) {
    if (!Find(dialog))
        return NULL;
    // Returns the first match in order of creation. The id is compared as a signed 16-bit number,
    // so 65535 finds a control with the id -1.
    for (size_t i = 0; i < windows.size(); i++)
        if (windows[i].alive && windows[i].parent == dialog && !windows[i].created &&
            windows[i].id == (short)id)
            return HandleOf(i);
    return NULL;
}

namespace {

BOOL SetText(HWND window, const std::string &text) {
    Window *w = Find(window);
    if (!w)
        return FALSE;
    // Changes the stored text directly; the window's procedure gets no message.
    w->text = text;
    return TRUE;
}

} // namespace

BOOL SetWindowTextA(HWND window, LPCSTR text) {
    return SetText(window, HostShownFromAnsi(text));
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
    // An id with no control gives a NULL handle, which SetText answers with FALSE.
    return SetWindowTextA(GetDlgItem(dialog, id), text);
}

BOOL SetWindowTextW(HWND window, LPCWSTR text) {
    return SetText(window, HostCp1252FromWide(text));
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
    return SetWindowTextW(GetDlgItem(dialog, id), text);
}

BOOL GetWindowRect(HWND window, LPRECT rect) {
    Window *w = Find(window);
    if (!w || !rect)
        return FALSE;
    *rect = w->rect;
    // A control's rectangle is relative to the dialog's client area and is moved to the screen
    // here. A control at 11, 11 in a captioned dialog at 0, 0 is reported at 14, 32.
    if (Window *p = w->created ? nullptr : Find(w->parent)) {
        if (p->dialogProc) {
            int dx = p->rect.left + p->clientX, dy = p->rect.top + p->clientY;
            *rect = RECT{rect->left + dx, rect->top + dy, rect->right + dx, rect->bottom + dy};
        }
    }
    return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
    Window *w = Find(window);
    if (!w)
        return FALSE;
    // Stored as given: screen pixels for a dialog, client coordinates for a control. No size or
    // move message is sent.
    w->rect = RECT{x, y, x + width, y + height};
    // Once a running dialog was moved with repaint set, a later move without it does not clear the
    // mark.
    if (DialogRun *run = RunOf(window))
        run->record.repainted = run->record.repainted || repaint;
    return TRUE;
}

int GetSystemMetrics(int index) {
    return index == SM_CXSCREEN ? screenWidth : index == SM_CYSCREEN ? screenHeight : 0;
}

LONG GetWindowLongA(HWND window, int index) {
    Window *w = Find(window);
    if (!w)
        return 0;
    if (index == GWL_HINSTANCE)
        return (LONG)(uintptr_t)w->instance;
    if (index == GWL_STYLE)
        return (LONG)w->style;
    // Only dialog controls are given an id; for other windows this is 0.
    if (index == GWL_ID)
        return w->id;
    return 0;
}
