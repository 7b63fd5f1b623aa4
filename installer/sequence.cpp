#include "sequence.h"

#include "checks.h"
#include "command_line.h"
#include "dialogs.h"
#include "anchor.h"
#include "format.h"
#include "integrity.h"
#include "names.h"
#include "paths.h"
#include "placement.h"
#include "silent.h"
#include "state.h"
#include "wide_text.h"
#include "../res/resource.h"

#include <stdio.h>
#include <string.h>

const char CaptionFormat[] = "Installation des Bildschirmschoners %s";

// Texts are formatted into buffers that hold their longest form: every %s is
// at most a MAX_PATH path, the title or a 13-digit count.
#define TEXT_SIZE 1024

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
    return ShowMessage(NULL, text, caption, MB_OKCANCEL | MB_ICONINFORMATION) == IDOK;
}

static void ReportDataDirectory(const char *caption) {
    char windowsDir[MAX_PATH + 1];
    WindowsDirectory(windowsDir);
    size_t length = strlen(windowsDir);
    if (length == 0 || windowsDir[length - 1] != '\\')
        strcpy(windowsDir + length, "\\");

    char fileName[MAX_PATH];
    InstallerFileNameOf(InstanceHandle, fileName);
    char baseName[MAX_PATH + 1] = "\\";
    InstallerBaseName(fileName, baseName + 1);
    UpperCaseAscii(baseName);

    char text[TEXT_SIZE];
    snprintf(text, sizeof text,
             "Installation beendet!\r\n\r\n"
             "Die Datendateien wurden in das Verzeichnis %s" DATA_DIRECTORY "%s kopiert.",
             windowsDir, baseName);
    ShowMessage(NULL, text, caption, MB_OK | MB_ICONEXCLAMATION);
}

// The installed screen saver is started by its full, quoted path: a bare
// name would let the program search find a file planted beside the installer.
static void StartSaver() {
    char path[MAX_PATH];
    if (!SaverInstallPath(path))
        return;
    // By the wide call: WinExec would read the path in the system's code
    // page, where a name like GR\xDC\xDFE.SCR names another file or none.
    char quoted[MAX_PATH + 2];
    snprintf(quoted, sizeof quoted, "\"%s\"", path);
    WCHAR application[WIDE_PATH_SIZE];
    WCHAR commandLine[MAX_PATH + 2];
    if (!WidePath(path, application) ||
        MultiByteToWideChar(1252, 0, quoted, -1, commandLine, MAX_PATH + 2) == 0)
        return;
    STARTUPINFOW startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOW;
    PROCESS_INFORMATION process;
    if (CreateProcessW(application, commandLine, NULL, NULL, FALSE, 0, NULL, NULL, &startup,
                       &process)) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
}

// The failure messages: the sequence's caption, a stop sign, and exit status 2.
static const char DamagedText[] = "Die Installationsdatei ist besch\xE4"
                                  "digt oder unvollst\xE4ndig. Es wurde nichts installiert.\r\n\r\n"
                                  "Bitte laden Sie die Datei erneut herunter.";
static const char PathTooLongText[] =
    "Der Pfad f\xFCr %s ist zu lang. Es wurde nichts installiert.\r\n\r\n"
    "Bitte geben Sie der Installationsdatei einen k\xFCrzeren Namen.";
static const char WriteFailedText[] =
    "Die Datei %s konnte nicht vollst\xE4ndig geschrieben werden. "
    "Die Installation wurde abgebrochen.";
static const char AlreadyRunningText[] =
    "Die Installation des Bildschirmschoners %s l\xE4uft bereits.";
static const char InUseText[] =
    "Die Datei %s wird gerade verwendet. Bitte beenden Sie den Bildschirmschoner und starten Sie "
    "die Installation erneut.";
static const char NotRegisteredText[] =
    "Der Bildschirmschoner %s konnte nicht eingetragen werden. Es wurde nichts ver\xE4ndert.";

static void ShowFailure(const char *caption, const char *format, const char *name) {
    char text[TEXT_SIZE];
    snprintf(text, sizeof text, format, name);
    ShowMessage(NULL, text, caption, MB_OK | MB_ICONSTOP);
    ExitStatus = 2;
}

// Checks the installer's own payload by the shared rule (payload/integrity)
// before anything is shown or written, through the own file that
// OpenOwnFile has opened; FILENAME is the installer's file name. A payload
// that cannot be opened or read is PAYLOAD_UNREADABLE (CheckPayload's answer
// for HFILE_ERROR). Returns SUMMARY->Problem.
static int CheckOwnPayload(const char *fileName, PayloadSummary *summary) {
    HFILE file = OpenPayload(InstanceHandle, IDR_LASTRES, RT_LASTRES);
    char windowsDir[MAX_PATH];
    WindowsDirectory(windowsDir);
    CheckPayload(file, fileName, windowsDir, summary);
    if (file != HFILE_ERROR)
        _lclose(file);
    return summary->Problem;
}

// The failure message for a placement that did not end in PLACEMENT_DONE.
static void ReportPlacementFailure(const char *caption) {
    switch (PlacementResult) {
    case PLACEMENT_DAMAGED:
        ShowFailure(caption, DamagedText, "");
        break;
    case PLACEMENT_IN_USE:
        ShowFailure(caption, InUseText, FailedTarget);
        break;
    case PLACEMENT_NOT_REGISTERED:
        ShowFailure(caption, NotRegisteredText, SaverFileName);
        break;
    default:
        ShowFailure(caption, WriteFailedText, FailedTarget);
        break;
    }
}

// One installation of a screen saver at a time: a second installer of the
// same SaverFileName (whatever its payload or directory) would write the
// same files. The mutex is named after SaverFileName, which holds no
// backslash, and held in *MUTEX until the sequence ends (the system lets go
// of it when a process ends in any way). 0 when another installer holds it;
// a mutex that cannot be made at all leaves the installation unguarded
// (*MUTEX null) rather than blocked for good.
static int ClaimInstallation(HANDLE *mutex) {
    char name[MAX_PATH + 32];
    snprintf(name, sizeof name, "QuellmarInst %s", SaverFileName);
    *mutex = CreateMutexA(NULL, TRUE, name);
    if (*mutex && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(*mutex);
        *mutex = NULL;
        return 0;
    }
    return 1;
}

void RunInstallation() {
    // The installer's own file is opened once, here, and read through that
    // one handle for the whole run.
    char fileName[MAX_PATH];
    OpenOwnFile(InstanceHandle, fileName);
    LogStep("Installationsdatei %s", fileName);
    PayloadSummary summary;
    int problem = CheckOwnPayload(fileName, &summary);
    memcpy(SaverTitle, summary.Title, PAYLOAD_TITLE_SIZE);
    TrimTitle(SaverTitle);
    char caption[128];
    snprintf(caption, sizeof caption, CaptionFormat, SaverTitle);
    if (problem != PAYLOAD_SOUND) {
        ShowFailure(caption, problem == PAYLOAD_PATH_TOO_LONG ? PathTooLongText : DamagedText,
                    summary.LongName);
        CloseOwnFile();
        return;
    }

    MakeSaverFileName(fileName, SaverFileName);
    HANDLE installation;
    if (!ClaimInstallation(&installation)) {
        ShowFailure(caption, AlreadyRunningText, SaverFileName);
        CloseOwnFile();
        return;
    }
    if (CheckExistingSaver(InstanceHandle) && CheckDiskSpace(InstanceHandle) && CheckOpenGL() &&
        Confirm(caption)) {
        LogStep("Installation von %s", SaverFileName);
        // Silent: the placement without its dialog, and neither the
        // information dialog nor the saver's start, which want a user.
        if (SilentMode) {
            PlacementResult = InstallEntries(NULL, FailedTarget);
        } else {
            SetCursor(LoadCursorA(NULL, IDC_WAIT));
            DialogBoxParamW(InstanceHandle, MAKEINTRESOURCEW(IDD_PROGRESS), NULL, ProgressDlgProc,
                            0);
            SetCursor(LoadCursorA(NULL, IDC_ARROW));
        }

        if (PlacementResult != PLACEMENT_DONE) {
            ReportPlacementFailure(caption);
        } else {
            LogStep("Installiert: %s", SaverFileName);
            ReportDataDirectory(caption);
            if (!SilentMode) {
                DialogBoxParamW(InstanceHandle, MAKEINTRESOURCEW(IDD_INFO), NULL, InfoDlgProc, 0);
                StartSaver();
            }
        }
    } else if (ExitStatus == 0) {
        // A check's answer that ends the installation, or Abbrechen.
        ExitStatus = 1;
    }
    if (installation)
        CloseHandle(installation);
    CloseOwnFile();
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
