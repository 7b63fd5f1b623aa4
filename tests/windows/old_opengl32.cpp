// An OPENGL32.DLL from before texture objects: it exports a few entry points,
// but not "glGenTextures".
#include <windows.h>

extern "C" __declspec(dllexport) void WINAPI glBegin(unsigned int) {}
extern "C" __declspec(dllexport) void WINAPI glEnd(void) {}
extern "C" __declspec(dllexport) void WINAPI glClear(unsigned int) {}
