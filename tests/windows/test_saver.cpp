// Stands in for an installed screen saver: appends one line to
// C:\saver-started.txt, "MODULE-PATH<TAB>COMMAND-LINE" and CR LF, then exits.
#include <windows.h>

#include <string.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    char module[MAX_PATH] = "";
    GetModuleFileNameA(NULL, module, sizeof module);
    const char *commandLine = GetCommandLineA();
    HANDLE file = CreateFileA("C:\\saver-started.txt", FILE_APPEND_DATA, FILE_SHARE_READ, NULL,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    DWORD written;
    WriteFile(file, module, (DWORD)strlen(module), &written, NULL);
    WriteFile(file, "\t", 1, &written, NULL);
    WriteFile(file, commandLine, (DWORD)strlen(commandLine), &written, NULL);
    WriteFile(file, "\r\n", 2, &written, NULL);
    CloseHandle(file);
    return 0;
}
