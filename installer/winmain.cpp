#include <windows.h>

#include "../res/resource.h"
#include "command_line.h"
#include "sequence.h"
#include "silent.h"
#include "state.h"
#include "uninstall.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    // Read wide and whole: COMMANDLINE is in the ANSI code page, where a log
    // path's letters outside it are lost.
    (void)commandLine;
    ReadCommandLine(GetCommandLineW());
    OpenLog();
    InstanceHandle = instance;
    // The uninstaller shows message boxes only.
    if (UninstallName[0] || StartedAsUninstaller(instance)) {
        int status = UninstallName[0] ? RunUninstall() : RunUninstallByHand();
        CloseLog(status);
        return status;
    }
    if (SilentMode) {
        // Nothing is shown, so no window either: without one the display
        // driver is never loaded, which is most of a small installation's time.
        RunInstallation();
        CloseLog(ExitStatus);
        return ExitStatus;
    }
    if (previous == NULL) {
        WNDCLASSA windowClass;
        windowClass.style = CS_HREDRAW | CS_VREDRAW;
        windowClass.lpfnWndProc = InstallerWndProc;
        windowClass.cbClsExtra = 0;
        windowClass.cbWndExtra = 0;
        windowClass.hInstance = instance;
        windowClass.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(IDI_INSTALLER));
        windowClass.hCursor = LoadCursorA(NULL, IDC_ARROW);
        windowClass.hbrBackground = (HBRUSH)GetStockObject(WHITE_BRUSH);
        windowClass.lpszMenuName = NULL;
        windowClass.lpszClassName = "QuellmarInst";
        RegisterClassA(&windowClass);
    }

    // The whole installation runs inside this call, in WM_CREATE, which then
    // refuses the window: the handle is always null.
    HWND window =
        CreateWindowExA(0, "QuellmarInst", "", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, NULL, NULL, InstanceHandle, NULL);
    ShowWindow(window, show);
    UpdateWindow(window);

    MSG msg;
    while (GetMessageA(&msg, NULL, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    CloseLog((int)msg.wParam);
    return (int)msg.wParam;
}
