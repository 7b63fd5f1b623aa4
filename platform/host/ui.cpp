// Placeholder: filled in with the installer and checks.
#include <windows.h>
