#include "sequence.h"

#include "checks.h"
#include "dialogs.h"
#include "format.h"
#include "names.h"
#include "state.h"
#include "../res/resource.h"

#include <stdio.h>
#include <string.h>

const char CaptionFormat[] = "Installation des Bildschirmschoners %s";

// Texts are formatted into buffers that hold their longest form: every %s is
// at most a MAX_PATH path, the title or a 13-digit count.
#define TEXT_SIZE 1024

int WindowsDirectory(char *path) {
    UINT length = GetWindowsDirectoryA(path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        path[0] = 0;
        return 0;
    }
    return 1;
}

int SaverInstallPath(char *path) {
    if (!WindowsDirectory(path) || !AppendBackslash(path) || !AppendPath(path, SaverFileName)) {
        path[0] = 0;
        return 0;
    }
    UpperCaseAscii(path);
    return 1;
}

char *FormatGrouped(LONG value, char *buffer) {
    // The callers pass counts: one of 2^31 or more arrives negative and is
    // written as the unsigned 32-bit number it stands for.
    char digits[11];
    int count = sprintf(digits, "%lu", (unsigned long)(DWORD)value);
    char *out = buffer;
    for (int i = 0; i < count; i++) {
        if (i > 0 && (count - i) % 3 == 0)
            *out++ = ',';
        *out++ = digits[i];
    }
    *out = 0;
    return buffer;
}

static int Confirm(const char *caption) {
    char windowsDir[MAX_PATH];
    WindowsDirectory(windowsDir);
    UpperCaseAscii(windowsDir);

    char bytes[14];
    char text[TEXT_SIZE];
    snprintf(text, sizeof text,
             "Dieses Programm installiert %s (%s Bildschirmschoner) nach %s und macht diesen zu "
             "Ihrem Standard-Bildschirmschoner. Die Installation ben\xF6tigt %s Byte.",
             SaverFileName, SaverTitle, windowsDir, FormatGrouped((LONG)TotalBytes, bytes));
    return MessageBoxA(NULL, text, caption, MB_OKCANCEL | MB_ICONINFORMATION) == IDOK;
}

static void ReportDataDirectory(const char *caption) {
    char windowsDir[MAX_PATH + 1];
    WindowsDirectory(windowsDir);
    size_t length = strlen(windowsDir);
    if (length == 0 || windowsDir[length - 1] != '\\')
        strcpy(windowsDir + length, "\\");

    char modulePath[MAX_PATH] = "";
    GetModuleFileNameA(InstanceHandle, modulePath, MAX_PATH);
    char baseName[MAX_PATH + 1] = "\\";
    InstallerBaseName(modulePath, baseName + 1);
    UpperCaseAscii(baseName);

    char text[TEXT_SIZE];
    snprintf(text, sizeof text,
             "Installation beendet!\r\n\r\n"
             "Die Datendateien wurden in das Verzeichnis %sBRANOVIK\\QUELLMAR%s kopiert.",
             windowsDir, baseName);
    MessageBoxA(NULL, text, caption, MB_OK | MB_ICONEXCLAMATION);
}

// The installed screen saver is started by its full, quoted path: a bare
// name would let the program search find a file planted beside the installer.
static void StartSaver() {
    char path[MAX_PATH];
    if (!SaverInstallPath(path))
        return;
    char commandLine[MAX_PATH + 2];
    snprintf(commandLine, sizeof commandLine, "\"%s\"", path);
    WinExec(commandLine, SW_SHOW);
}

// Drops trailing blanks. (Until the shared one arrives.)
static void TrimTitle(char *title) {
    size_t length = strlen(title);
    while (length > 0 && title[length - 1] == ' ')
        title[--length] = 0;
}

// The failure messages: the sequence's caption, a stop sign, and exit status 2.
static const char WriteFailedText[] =
    "Die Datei %s konnte nicht vollst\xE4ndig geschrieben werden. "
    "Die Installation wurde abgebrochen.";
static const char AlreadyRunningText[] =
    "Die Installation des Bildschirmschoners %s l\xE4uft bereits.";

static void ShowFailure(const char *caption, const char *format, const char *name) {
    char text[TEXT_SIZE];
    snprintf(text, sizeof text, format, name);
    MessageBoxA(NULL, text, caption, MB_OK | MB_ICONSTOP);
    ExitStatus = 2;
}

// One installation of a screen saver at a time: a second installer of the
// same SaverFileName (whatever its payload or directory) would write the
// same files. The mutex is named after SaverFileName, which holds no
// backslash; it lives until the process ends. Null when another installer
// holds it.
static HANDLE ClaimInstallation() {
    char name[MAX_PATH + 32];
    snprintf(name, sizeof name, "QuellmarInst %s", SaverFileName);
    HANDLE mutex = CreateMutexA(NULL, TRUE, name);
    if (mutex && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return NULL;
    }
    return mutex;
}

static void RunInstallation() {
    ReadPayloadTitle(InstanceHandle, SaverTitle);
    TrimTitle(SaverTitle);
    char caption[128];
    snprintf(caption, sizeof caption, CaptionFormat, SaverTitle);

    char modulePath[MAX_PATH] = "";
    GetModuleFileNameA(InstanceHandle, modulePath, MAX_PATH);
    MakeSaverFileName(modulePath, SaverFileName);
    HANDLE installation = ClaimInstallation();
    if (!installation) {
        ShowFailure(caption, AlreadyRunningText, SaverFileName);
        return;
    }
    if (CheckExistingSaver(InstanceHandle) && CheckDiskSpace(InstanceHandle) && CheckOpenGL() &&
        Confirm(caption)) {
        SetCursor(LoadCursorA(NULL, IDC_WAIT));
        DialogBoxParamA(InstanceHandle, MAKEINTRESOURCEA(IDD_PROGRESS), NULL, ProgressDlgProc, 0);
        SetCursor(LoadCursorA(NULL, IDC_ARROW));

        if (FailedTarget[0]) {
            ShowFailure(caption, WriteFailedText, FailedTarget);
        } else {
            ReportDataDirectory(caption);
            DialogBoxParamA(InstanceHandle, MAKEINTRESOURCEA(IDD_INFO), NULL, InfoDlgProc, 0);
            StartSaver();
        }
    }
    CloseHandle(installation);
}

LRESULT CALLBACK InstallerWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        // The creation is refused on every path, which ends the program with
        // ExitStatus.
        RunInstallation();
        return -1;
    case WM_DESTROY:
        PostQuitMessage(ExitStatus);
        return 0;
    case WM_NCDESTROY:
        // A refused window may get only this one (so under Wine): without the
        // quit message the loop in WinMain would wait for ever. Windows sends
        // both, and the second request changes nothing.
        PostQuitMessage(ExitStatus);
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}
