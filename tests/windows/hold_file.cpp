// hold-file FILE READY UNTIL
//
// Holds FILE open for reading with no sharing at all, as a running program
// holds a file it uses: no other process may open, replace, rename or delete
// it meanwhile. Once FILE is open, READY is created; the file is let go when
// UNTIL exists (or after two minutes). Exit status 0, or 1 when FILE cannot
// be opened (READY is not made then). Paths are taken in full from the
// command line, by the wide calls.
#include <windows.h>

#include <shellapi.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    int argc = 0;
    LPWSTR *argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc != 4)
        return 2;
    HANDLE held =
        CreateFileW(argv[1], GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (held == INVALID_HANDLE_VALUE)
        return 1;
    HANDLE ready =
        CreateFileW(argv[2], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (ready != INVALID_HANDLE_VALUE)
        CloseHandle(ready);
    for (int waited = 0; waited < 120000; waited += 50) {
        if (GetFileAttributesW(argv[3]) != INVALID_FILE_ATTRIBUTES)
            break;
        Sleep(50);
    }
    CloseHandle(held);
    return 0;
}
