/*
 * Gives the installation's shared variables their one definition, in static storage.
 */
#include "state.h"

HINSTANCE InstanceHandle;
char SaverTitle[33];
char SaverFileName[MAX_PATH];
DWORD TotalBytes;
int PlacementResult;
char FailedTarget[MAX_PATH];
int ExitStatus;
