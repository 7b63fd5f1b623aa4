// Finding the payload anchor: the data of the "LASTRES" resource, behind
// which the payload runs on to the end of the installer file.
#ifndef QMINST_PAYLOAD_ANCHOR_H
#define QMINST_PAYLOAD_ANCHOR_H

#include <windows.h>

// Opens the running program's own file once, by its wide module path (any
// length, any characters), for reading, sharing it only for reading, and
// keeps it until CloseOwnFile: every reader of the payload then reads that
// one file, whatever happens to its name meanwhile. FILENAME (MAX_PATH)
// receives the installer's file name as InstallerFileNameOf gives it.
// Returns 0 (FILENAME empty when the path is unknown) when it cannot open.
int OpenOwnFile(HINSTANCE instance, char *fileName);
void CloseOwnFile();
// The handle OpenOwnFile keeps (HFILE_ERROR when none): its position is
// shared with the handles OpenPayload gives out.
HFILE OwnFileHandle();

// The installer's file name (the last component of its wide module path) in
// Windows-1252, each character it cannot hold as '_'. 0, with FILENAME
// empty, when the module path cannot be had whole.
int InstallerFileNameOf(HINSTANCE instance, char *fileName);

// A duplicate of the own file's handle positioned at the anchor, or
// HFILE_ERROR (also before OpenOwnFile); the caller closes it. A duplicate
// shares its file position with the own handle and every other duplicate, so
// each reader seeks before it reads and uses its handle only while no other
// reads. The arguments are not consulted: the walk always follows the first
// entry of each resource directory level, which is "LASTRES", 1000, 1033.
HFILE OpenPayload(HINSTANCE instance, int resourceName, LPCSTR resourceType);

// The same walk over the file at PATH (the tools read installers other than
// themselves). The caller closes the handle.
HFILE OpenPayloadFile(LPCSTR path);
// The same walk over FILE, a handle of an installer file opened for reading
// by other means: FILE at the anchor, or FILE closed and HFILE_ERROR.
HFILE WalkPayloadFile(HFILE file);

// The bytes of a certificate table's entry (a data directory entry).
#define CERTIFICATE_ENTRY_SIZE 8

// The size of the program in FILE, an installer whose payload anchor lies at
// ANCHOR, without its payload: the file up to the end of the last section's
// data (the payload begins inside the padding of the last section, which the
// loader wants whole) or to the file's end, at least ANCHOR. Only ANCHOR when
// its headers, read from its first 1024 bytes, cannot be read as a
// program's; unlike the walk to the anchor, the section table is found by
// SizeOfOptionalHeader. *CERTIFICATEENTRY receives where in the file the
// entry of its certificate table (a signature) lies: 0 when the headers are
// not a 32-bit program's or do not hold it. FILE's position is left anywhere.
DWORD ProgramEnd(HFILE file, LONG anchor, DWORD *certificateEntry);

#endif
