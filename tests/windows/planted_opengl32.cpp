// An OPENGL32.DLL planted beside the installer. Loading it appends the loading
// program's path and CR LF to C:\planted-loaded.txt. Otherwise it looks
// current: it exports "glGenTextures".
#include <windows.h>

#include <string.h>

extern "C" __declspec(dllexport) void WINAPI glGenTextures(int, unsigned int *) {}
extern "C" __declspec(dllexport) void WINAPI glBindTexture(unsigned int, unsigned int) {}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    char program[MAX_PATH] = "";
    GetModuleFileNameA(NULL, program, sizeof program);
    HANDLE file = CreateFileA("C:\\planted-loaded.txt", FILE_APPEND_DATA, FILE_SHARE_READ, NULL,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written;
        WriteFile(file, program, (DWORD)strlen(program), &written, NULL);
        WriteFile(file, "\r\n", 2, &written, NULL);
        CloseHandle(file);
    }
    return TRUE;
}
