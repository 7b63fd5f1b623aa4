// Stands in for an installed screen saver: appends one line to
// C:\saver-started.txt, "MODULE-PATH<TAB>COMMAND-LINE" and CR LF in UTF-8
// (read by the wide calls: a path may hold letters the ANSI code page
// lacks), then exits.
#include <windows.h>

static void WriteUtf8(HANDLE file, const wchar_t *text) {
    char buffer[4 * 32768];
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, NULL, NULL);
    DWORD written;
    if (size > 1)
        WriteFile(file, buffer, (DWORD)(size - 1), &written, NULL);
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    wchar_t module[32768] = L"";
    GetModuleFileNameW(NULL, module, 32768);
    HANDLE file = CreateFileW(L"C:\\saver-started.txt", FILE_APPEND_DATA, FILE_SHARE_READ, NULL,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    DWORD written;
    WriteUtf8(file, module);
    WriteFile(file, "\t", 1, &written, NULL);
    WriteUtf8(file, GetCommandLineW());
    WriteFile(file, "\r\n", 2, &written, NULL);
    CloseHandle(file);
    return 0;
}
