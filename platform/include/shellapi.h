// Host stand-in for the shell's ShellExecuteA (see windows.h beside this file).
#ifndef QMINST_HOST_SHELLAPI_H
#define QMINST_HOST_SHELLAPI_H

#include <windows.h>

HINSTANCE ShellExecuteA(HWND owner, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory,
                        INT show);

#endif
