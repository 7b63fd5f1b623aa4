#include "checks.h"

#include <shellapi.h>

#include <stdio.h>
#include <string.h>

#include "anchor.h"
#include "command_line.h"
#include "format.h"
#include "names.h"
#include "paths.h"
#include "placement.h"
#include "sequence.h"
#include "silent.h"
#include "state.h"
#include "wide_text.h"
#include "../res/resource.h"

// The support-files page, fixed when the installer is built; no trailing slash.
static const char SupportFilesAddress[] = QMINST_SUPPORT_FILES_ADDRESS;

// Message texts, Windows-1252. The offers show the address followed by "/".
static const char OverwriteCaption[] = "Bildschirmschoner \xFC"
                                       "berschreiben?";
static const char OverwriteText[] = "Auf Ihrem Computer ist bereits ein Bildschirmschoner mit dem "
                                    "Namen %s vorhanden. Soll dieser ersetzt werden?";
static const char RenameCaption[] = "Installationsdatei umbenennen";
static const char RenameText[] = "Wenn Sie den Namen der .SCR-Datei \xE4ndern m\xF6"
                                 "chten, m\xFCssen Sie nur die Installationsdatei %s umbenennen "
                                 "und diese dann erneut ausf\xFChren.";
static const char DiskFullCaption[] = "Datentr\xE4ger voll";
static const char DiskFullText[] =
    "Sie ben\xF6tigen zur Installation dieses Bildschirmschoners %s kB freien "
    "Festplattenspeicher im Windows-Verzeichnis. Ihr Laufwerk hat aber %s kB freien Speicher. "
    "Soll die Installation trotzdem fortgesetzt werden?";
static const char MissingCaption[] = "Fehlende Dateien";
static const char MissingOpenGLText[] =
    "Dieser Bildschirmschoner ben\xF6tigt OPENGL32.DLL. Klicken Sie unten auf die Schaltfl\xE4"
    "che \"Ja\", wenn eine Kopie von " QMINST_SUPPORT_FILES_ADDRESS "/"
    " herunter geladen werden soll, und f\xFChren Sie die Installation danach erneut aus. "
    "Klicken Sie auf \"Nein\", wenn der Bildschirmschoner trotzdem installiert werden soll "
    "(obwohl er dann NICHT l\xE4uft!). Klicken Sie zum Abbruch der Installation auf "
    "\"Abbrechen\".";
static const char OutdatedCaption[] = "Veraltete Dateien";
static const char OutdatedText[] =
    "Die Datei OPENGL32.DLL ist nicht aktuell. Wenn Probleme bei der Ausf\xFChrung des "
    "Bildschirmschoners auftreten, klicken Sie im Konfigurationsfenster des "
    "Bildschirmschoners auf Fehlerbehebung. Weiter?";
static const char MissingGluText[] =
    "Dieser Bildschirmschoner ben\xF6tigt die Datei GLU32.DLL. Klicken Sie unten auf die "
    "Schaltfl\xE4"
    "che \"Ja\", wenn eine Kopie von " QMINST_SUPPORT_FILES_ADDRESS "/"
    " herunter geladen werden soll und f\xFChren Sie die Installation danach erneut aus. "
    "Klicken Sie auf \"Nein\", wenn der Bildschirmschoner trotzdem installiert werden soll "
    "(Obwohl er dann NICHT l\xE4uft!). Klicken Sie zum Abbruch der Installation auf "
    "\"Abbrechen\".";
static const char NoConnectionText[] =
    "Es kann keine Verbindung zu dieser Webseite hergestellt werden.";

static const DWORD MeasurementFailed = 0xFFFFFFFFu;
// The largest free space GetFreeKilobytes reports: 4 TiB or more does not fit
// 32 bits and is shown as this, never as the failure value nor as a wrapped
// small number that would claim a full disk.
static const DWORD MostKilobytes = 0xFFFFFFFEu;

typedef BOOL(WINAPI *GetDiskFreeSpaceExFunction)(LPCSTR, PULARGE_INTEGER, PULARGE_INTEGER,
                                                 PULARGE_INTEGER);

int CheckExistingSaver(HINSTANCE instance) {
    char fileName[MAX_PATH];
    char windowsDir[MAX_PATH];
    char path[MAX_PATH];
    char name[MAX_PATH];
    char text[sizeof RenameText + MAX_PATH]; // the longer of the two questions, with a name

    if (!InstallerFileNameOf(instance, fileName))
        return 1;

    // The file the placement writes: the installer's file name up to its
    // first '.', as SaverFileName is formed, but in the platform's case (the
    // file system ignores case, so MEIN.SCR is found as Mein.SCR).
    strcpy(name, fileName);
    char *dot = strchr(name, '.');
    if (dot)
        *dot = 0;
    // Without a Windows directory, or with a name or path too long for
    // MAX_PATH, no installed file is named.
    if (!AppendPath(name, ".SCR") || !SaverPath(name, windowsDir, path))
        return 1;
    if (PathAttributes(path) == INVALID_FILE_ATTRIBUTES)
        return 1;

    snprintf(text, sizeof text, OverwriteText, name);
    if (ShowMessage(NULL, text, OverwriteCaption, MB_YESNO | MB_ICONQUESTION) != IDNO)
        return 1;

    // The installer's own name, whatever the case of its extension.
    InstallerBaseName(fileName, name);
    if (!AppendPath(name, ".EXE"))
        return 0;
    snprintf(text, sizeof text, RenameText, name);
    ShowMessage(NULL, text, RenameCaption, MB_OK | MB_ICONINFORMATION);
    return 0;
}

int CheckDiskSpace(HINSTANCE instance) {
    HFILE file = OpenPayload(instance, IDR_LASTRES, RT_LASTRES);
    if (file == HFILE_ERROR)
        return 1;
    WORD firstFileNumber;
    if (SkipPayloadTitle(file) && ReadFirstFileNumber(file, &firstFileNumber)) {
        PayloadEntry entry;
        while (ReadPayloadEntry(file, &entry))
            TotalBytes += InstalledSize(&entry);
    }
    _lclose(file);

    char windows[MAX_PATH];
    if (!WindowsDirectory(windows))
        return 1;
    DWORD freeKilobytes = GetFreeKilobytes(windows);
    DWORD need = TotalBytes >> 10;
    // A failed measurement is above every need and passes.
    if (freeKilobytes > need)
        return 1;

    // Both numbers are at most need, below 2^22, so neither reaches the
    // values that FormatGrouped receives as negative.
    char needText[16];
    char freeText[16];
    char text[sizeof DiskFullText + 2 * sizeof needText];
    snprintf(text, sizeof text, DiskFullText, FormatGrouped((LONG)need, needText),
             FormatGrouped((LONG)freeKilobytes, freeText));
    // Silent: nobody would see the saver fail to fit, so too little space is
    // a refusal (exit status 2), not a question.
    if (SilentMode) {
        LogMessage(text, DiskFullCaption, IDCANCEL);
        ExitStatus = 2;
        return 0;
    }
    if (ShowMessage(NULL, text, DiskFullCaption, MB_OKCANCEL | MB_ICONINFORMATION) == IDCANCEL)
        return 0;
    return 1;
}

static DWORD Kilobytes(unsigned long long bytes) {
    unsigned long long kilobytes = bytes >> 10;
    return kilobytes > MostKilobytes ? MostKilobytes : (DWORD)kilobytes;
}

DWORD GetFreeKilobytes(const char *path) {
    // The root: the first 32 characters at most, up to and with the last
    // backslash among them.
    char root[33];
    strncpy(root, path, 32);
    root[32] = 0;
    char *backslash = strrchr(root, '\\');
    if (backslash)
        backslash[1] = 0;

    // KERNEL32.DLL is a known DLL: it always comes from the system directory.
    HMODULE kernel = LoadLibraryA("KERNEL32.DLL");
    if (kernel) {
        GetDiskFreeSpaceExFunction getFreeEx =
            (GetDiskFreeSpaceExFunction)(void (*)(void))GetProcAddress(kernel,
                                                                       "GetDiskFreeSpaceExA");
        ULARGE_INTEGER freeToCaller, totalBytes, totalFree;
        if (getFreeEx && getFreeEx(root, &freeToCaller, &totalBytes, &totalFree)) {
            FreeLibrary(kernel);
            return Kilobytes(freeToCaller.QuadPart);
        }
        FreeLibrary(kernel);
    }

    DWORD sectorsPerCluster, bytesPerSector, freeClusters, totalClusters;
    if (!GetDiskFreeSpaceA(root, &sectorsPerCluster, &bytesPerSector, &freeClusters,
                           &totalClusters))
        return MeasurementFailed;
    return Kilobytes((unsigned long long)bytesPerSector * freeClusters * sectorsPerCluster);
}

// Loads NAME from the system directory only, by its full path. A bare name
// would be looked for in the installer's own directory first, so a DLL of
// that name planted beside a downloaded installer would run. Null when the
// library does not load or the path cannot be formed.
static HMODULE LoadSystemLibrary(const char *name) {
    char path[MAX_PATH];
    UINT length = GetSystemDirectoryA(path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return NULL;
    if (!AppendBackslash(path) || !AppendPath(path, name))
        return NULL;
    // Altered search path: the libraries it imports (GLU32.DLL imports
    // OPENGL32.DLL) are looked for in the system directory too, not beside
    // the installer first.
    return LoadLibraryExA(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// Opens the support-files page in the user's browser, maximised; a result of
// 32 or less is a failure.
static void OfferDownload() {
    HINSTANCE result =
        ShellExecuteA(NULL, "open", SupportFilesAddress, NULL, NULL, SW_SHOWMAXIMIZED);
    if ((UINT_PTR)result <= 32)
        ShowMessage(NULL, NoConnectionText, SupportFilesAddress, MB_OK | MB_ICONHAND);
}

// Reports a missing library: Nein goes on (1); Ja makes the download offer
// and, like Abbrechen, aborts (0).
static int AskMissingLibrary(const char *text) {
    int answer = ShowMessage(NULL, text, MissingCaption, MB_YESNOCANCEL | MB_ICONQUESTION);
    if (answer == IDYES)
        OfferDownload();
    return answer != IDYES && answer != IDCANCEL;
}

int CheckOpenGL() {
    HMODULE opengl = LoadSystemLibrary("OPENGL32.DLL");
    if (!opengl) {
        if (!AskMissingLibrary(MissingOpenGLText))
            return 0;
    } else if (!GetProcAddress(opengl, "glGenTextures")) {
        if (ShowMessage(NULL, OutdatedText, OutdatedCaption, MB_YESNO | MB_ICONQUESTION) == IDNO) {
            FreeLibrary(opengl);
            return 0;
        }
    }
    if (opengl)
        FreeLibrary(opengl);

    HMODULE glu = LoadSystemLibrary("GLU32.DLL");
    if (glu) {
        FreeLibrary(glu);
        return 1;
    }
    return AskMissingLibrary(MissingGluText);
}
