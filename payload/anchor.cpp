#include "anchor.h"
#include "bytes.h"

#include <string.h>

// PE32 layout as the walk uses it. The optional header is skipped as a fixed
// 224 bytes (PE32 with all sixteen data directories); SizeOfOptionalHeader is
// not consulted, so an installer's section table starts at e_lfanew + 248.
static const LONG DosLfanewOffset = 60;
static const UINT PeSignatureSize = 4;
static const UINT FileHeaderSize = 20;
static const UINT OptionalHeaderSize = 224;
static const UINT SectionHeaderSize = 40;
static const UINT ResourceDirectorySize = 16;
static const UINT ResourceEntrySize = 8;
static const UINT ResourceDataEntrySize = 16;
static const DWORD SubdirectoryBit = 0x80000000u;

static int ReadExactly(HFILE file, void *buffer, UINT count) {
    return _lread(file, buffer, count) == count;
}

// Seeks from the beginning; positions are signed 32-bit for the platform.
static int SeekTo(HFILE file, DWORD position) {
    return _llseek(file, (LONG)position, FILE_BEGIN) != HFILE_ERROR;
}

// Walks from the DOS header to the anchor; 1 with FILE positioned there.
static int WalkToAnchor(HFILE file) {
    BYTE buffer[OptionalHeaderSize];

    if (!SeekTo(file, DosLfanewOffset) || !ReadExactly(file, buffer, 4))
        return 0;
    DWORD lfanew = GetLE32(buffer);

    // Signature (not compared), file header, optional header (skipped).
    if (!SeekTo(file, lfanew) || !ReadExactly(file, buffer, PeSignatureSize) ||
        !ReadExactly(file, buffer, FileHeaderSize))
        return 0;
    WORD sectionCount = GetLE16(buffer + 2); // NumberOfSections
    if (!ReadExactly(file, buffer, OptionalHeaderSize))
        return 0;

    // Section table: Name at 0 (compared as a NUL-terminated string, so bytes
    // 6 and 7 are never looked at), VirtualAddress at 12, PointerToRawData at 20.
    DWORD virtualAddress = 0;
    DWORD rawData = 0;
    int found = 0;
    for (WORD i = 0; i < sectionCount && !found; i++) {
        if (!ReadExactly(file, buffer, SectionHeaderSize))
            return 0;
        if (memcmp(buffer, ".rsrc", 6) == 0) {
            virtualAddress = GetLE32(buffer + 12);
            rawData = GetLE32(buffer + 20);
            found = 1;
        }
    }
    if (!found)
        return 0;

    // R is the resource section's start, R16 the first entry of the root.
    if (!SeekTo(file, rawData))
        return 0;
    LONG r = _llseek(file, 0, FILE_CURRENT);
    if (!ReadExactly(file, buffer, ResourceDirectorySize)) // entry counts not read
        return 0;
    LONG r16 = _llseek(file, 0, FILE_CURRENT);

    // Type and name levels: the first entry's OffsetToData (at 4, name or id at
    // 0 not consulted) with the subdirectory bit masked, counted from R16, is
    // the subdirectory's first entry; its own header is never read.
    for (int level = 0; level < 2; level++) {
        if (!ReadExactly(file, buffer, ResourceEntrySize) ||
            !SeekTo(file, (DWORD)r16 + (GetLE32(buffer + 4) & ~SubdirectoryBit)))
            return 0;
    }

    // Language level: OffsetToData unmasked, from R, is the data entry.
    if (!ReadExactly(file, buffer, ResourceEntrySize) ||
        !SeekTo(file, (DWORD)r + GetLE32(buffer + 4)))
        return 0;

    // Data entry: OffsetToData (an RVA) at 0; Size at 4 not consulted.
    if (!ReadExactly(file, buffer, ResourceDataEntrySize))
        return 0;
    return SeekTo(file, GetLE32(buffer) - virtualAddress + rawData);
}

HFILE OpenPayloadFile(LPCSTR path) {
    HFILE file = _lopen(path, OF_READ | OF_SHARE_DENY_NONE);
    if (file == HFILE_ERROR)
        return HFILE_ERROR;
    if (!WalkToAnchor(file)) {
        _lclose(file);
        return HFILE_ERROR;
    }
    return file;
}

HFILE OpenPayload(HINSTANCE instance, int resourceName, LPCSTR resourceType) {
    (void)instance;
    (void)resourceName;
    (void)resourceType;
    char path[256];
    DWORD length = GetModuleFileNameA(NULL, path, sizeof path);
    if (length == 0 || length >= sizeof path)
        return HFILE_ERROR;
    return OpenPayloadFile(path);
}
