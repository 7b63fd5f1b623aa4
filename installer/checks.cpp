#include "checks.h"

// Placeholder until the checks are built: every check lets the installation go on.
int CheckExistingSaver(HINSTANCE instance) {
    (void)instance;
    return 1;
}
int CheckDiskSpace(HINSTANCE instance) {
    (void)instance;
    return 1;
}
int CheckOpenGL() { return 1; }
DWORD GetFreeKilobytes(const char *path) {
    (void)path;
    return 0xFFFFFFFFu;
}
