// The stub's entry point, in place of the C runtime's start-up code: the stub
// has no constructors, no thread-local data and no use of main's arguments,
// and msvcrt.dll sets up its own state (the printf family, the streams) when
// it is loaded, so all the start-up code would add is bytes.
#include <windows.h>

// Windows starts a program with a stack aligned to 4 bytes only; the code
// the compiler makes may assume 16.
extern "C" __attribute__((force_align_arg_pointer)) void WinMainCRTStartup() {
    STARTUPINFOA startup;
    GetStartupInfoA(&startup);
    int show = (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : SW_SHOWDEFAULT;
    ExitProcess((UINT)WinMain(GetModuleHandleA(NULL), NULL, NULL, show));
}
