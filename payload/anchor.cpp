#include "anchor.h"
#include "bytes.h"

#include <string.h>
#include <wchar.h>

// PE32 layout as the walk uses it. The optional header is skipped as a fixed
// 224 bytes (PE32 with all sixteen data directories); SizeOfOptionalHeader is
// not consulted, so an installer's section table starts at e_lfanew + 248.
static const LONG DosLfanewOffset = 60;
static const UINT PeSignatureSize = 4;
static const UINT FileHeaderSize = 20;
static const UINT OptionalHeaderSize = 224;
static const UINT SectionHeaderSize = 40;
// Fields the walks read: NumberOfSections and SizeOfOptionalHeader in the file
// header; VirtualAddress, SizeOfRawData and PointerToRawData in a section
// header.
static const UINT SectionCountField = 2;
static const UINT OptionalSizeField = 16;
static const UINT VirtualAddressField = 12;
static const UINT RawSizeField = 16;
static const UINT RawDataField = 20;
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
    WORD sectionCount = GetLE16(buffer + SectionCountField);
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
            virtualAddress = GetLE32(buffer + VirtualAddressField);
            rawData = GetLE32(buffer + RawDataField);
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
    return WalkPayloadFile(file);
}

HFILE WalkPayloadFile(HFILE file) {
    if (!WalkToAnchor(file)) {
        _lclose(file);
        return HFILE_ERROR;
    }
    return file;
}

// ProgramEnd reads the headers from the first bytes, this many.
static const UINT ProgramHeaderRoom = 1024;
// The optional header of a 32-bit program, and where in it the entry of its
// certificate table lies.
static const WORD Pe32Magic = 0x10B;
static const UINT CertificateEntryOffset = 128;

DWORD ProgramEnd(HFILE file, LONG anchor, DWORD *certificateEntry) {
    *certificateEntry = 0;
    BYTE header[ProgramHeaderRoom];
    DWORD end = (DWORD)anchor;
    if (!SeekTo(file, 0) || !ReadExactly(file, header, sizeof header))
        return end;
    DWORD at = GetLE32(header + DosLfanewOffset);
    if (at > sizeof header - (PeSignatureSize + FileHeaderSize) ||
        memcmp(header + at, "PE\0\0", PeSignatureSize) != 0)
        return end;
    const BYTE *fileHeader = header + at + PeSignatureSize;
    WORD count = GetLE16(fileHeader + SectionCountField);
    WORD optionalSize = GetLE16(fileHeader + OptionalSizeField);
    DWORD optional = at + PeSignatureSize + FileHeaderSize;
    DWORD table = optional + optionalSize;
    if (GetLE16(header + optional) == Pe32Magic &&
        optionalSize >= CertificateEntryOffset + CERTIFICATE_ENTRY_SIZE && table <= sizeof header)
        *certificateEntry = optional + CertificateEntryOffset;
    for (DWORD i = 0; i < count && table + SectionHeaderSize * (i + 1) <= sizeof header; i++) {
        const BYTE *section = header + table + SectionHeaderSize * i;
        DWORD raw = GetLE32(section + RawDataField);
        DWORD rawSize = GetLE32(section + RawSizeField);
        if (raw + rawSize > end)
            end = raw + rawSize;
    }
    // A small payload may end inside that padding: the installer runs so.
    LONG size = _llseek(file, 0, FILE_END);
    return size != HFILE_ERROR && (DWORD)size < end ? (DWORD)size : end;
}

// The installer's own file, opened once by OpenOwnFile for the whole run.
static HFILE OwnFile = HFILE_ERROR;

// Room for the longest module path the system gives (32767 characters) and
// a \\?\UNC\ in front of it.
#define MODULE_PATH_ROOM 32768
static WCHAR ModulePath[MODULE_PATH_ROOM];
static WCHAR OpenPath[MODULE_PATH_ROOM + 8];

// The module path into ModulePath; its length, or 0 when the system cannot
// give it whole (a cut path would name another file, or none).
static DWORD ReadModulePath(HINSTANCE instance) {
    DWORD length = GetModuleFileNameW(instance, ModulePath, MODULE_PATH_ROOM);
    if (length == 0 || length >= MODULE_PATH_ROOM)
        return 0;
    return length;
}

// The file name part of the module path in Windows-1252, whatever the
// system's code page: the names the installer forms from it (SaverFileName,
// the base name, the data directory) are Windows-1252 text, and the target
// paths are handed to the wide calls as such. A character Windows-1252
// cannot hold becomes '_', not the system's '?' (a wildcard, which no file
// name may hold) and not a look-alike letter (no best fit), so the name
// stays a valid file name and never turns into another saver's name.
static int FileNameFromModulePath(DWORD length, char *fileName) {
    DWORD start = length;
    while (start > 0 && ModulePath[start - 1] != L'\\')
        start--;
    if (WideCharToMultiByte(1252, WC_NO_BEST_FIT_CHARS, ModulePath + start, -1, fileName, MAX_PATH,
                            "_", NULL) == 0) {
        fileName[0] = 0;
        return 0;
    }
    return 1;
}

int InstallerFileNameOf(HINSTANCE instance, char *fileName) {
    DWORD length = ReadModulePath(instance);
    if (length == 0) {
        fileName[0] = 0;
        return 0;
    }
    return FileNameFromModulePath(length, fileName);
}

int OpenOwnFile(HINSTANCE instance, char *fileName) {
    CloseOwnFile();
    DWORD length = ReadModulePath(instance);
    if (length == 0 || !FileNameFromModulePath(length, fileName)) {
        fileName[0] = 0;
        return 0;
    }
    // A path of MAX_PATH characters or more opens only with the \\?\ form
    // (\\?\UNC\ for a share), which the system takes as it stands; the
    // module path is already a full path.
    const WCHAR *open = ModulePath;
    if (length >= MAX_PATH && wcsncmp(ModulePath, L"\\\\?\\", 4) != 0) {
        int share = ModulePath[0] == L'\\' && ModulePath[1] == L'\\';
        wcscpy(OpenPath, share ? L"\\\\?\\UNC" : L"\\\\?\\");
        wcscat(OpenPath, ModulePath + (share ? 1 : 0));
        open = OpenPath;
    }
    // Others may read the file while it is open, but not write, rename or
    // delete it: what the checks saw is what is installed.
    HANDLE file = CreateFileW(open, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    // On Windows the handle calls' HFILE is the kernel handle's value (_lread
    // is ReadFile, _llseek SetFilePointer, _lclose CloseHandle on it), so a
    // CreateFileW handle serves them cast to HFILE; the host stand-in does
    // the same.
    OwnFile = (HFILE)(INT_PTR)file;
    return 1;
}

void CloseOwnFile() {
    if (OwnFile != HFILE_ERROR)
        _lclose(OwnFile);
    OwnFile = HFILE_ERROR;
}

HFILE OwnFileHandle() {
    return OwnFile;
}

HFILE OpenPayload(HINSTANCE instance, int resourceName, LPCSTR resourceType) {
    (void)instance;
    (void)resourceName;
    (void)resourceType;
    if (OwnFile == HFILE_ERROR)
        return HFILE_ERROR;
    HANDLE copy;
    if (!DuplicateHandle(GetCurrentProcess(), (HANDLE)(INT_PTR)OwnFile, GetCurrentProcess(), &copy,
                         0, FALSE, DUPLICATE_SAME_ACCESS))
        return HFILE_ERROR;
    HFILE file = (HFILE)(INT_PTR)copy;
    if (!WalkToAnchor(file)) {
        _lclose(file);
        return HFILE_ERROR;
    }
    return file;
}
