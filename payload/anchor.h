// Finding the payload anchor: the data of the "LASTRES" resource, behind
// which the payload runs on to the end of the installer file.
#ifndef QMINST_PAYLOAD_ANCHOR_H
#define QMINST_PAYLOAD_ANCHOR_H

#include <windows.h>

// Opens the running program's own file positioned at the anchor, or returns
// HFILE_ERROR. The arguments are not consulted: the walk always follows the
// first entry of each resource directory level, which is "LASTRES", 1000, 1033.
HFILE OpenPayload(HINSTANCE instance, int resourceName, LPCSTR resourceType);

// The same walk over the file at PATH (the tools read installers other than
// themselves). The caller closes the handle.
HFILE OpenPayloadFile(LPCSTR path);

#endif
