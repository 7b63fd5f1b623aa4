#include "layout.h"

#include "anchor.h"
#include "bytes.h"
#include "../res/resource.h"
#include "port.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// A short read counts as failure, so an offset past the end of the file needs no separate test by
// the callers. BUFFER may be partly overwritten then.
bool ReadAt(FILE *f, uint64_t offset, void *buffer, size_t size) {
    return fseeko(f, (off_t)offset, SEEK_SET) == 0 && fread(buffer, 1, size, f) == size;
}

// One resource directory: the header's named and numbered counts (at 12 and
// 14) and the first entry's Name (0) and OffsetToData (4).
struct DirectoryHead {
    uint16_t named = 0, numbered = 0;
    uint32_t name = 0, offset = 0;
};

bool ReadDirectory(FILE *f, uint64_t at, DirectoryHead &d) {
    BYTE b[24];
    // The 24 bytes are the 16-byte directory header and the first 8-byte entry behind it. Only
    // with a count above zero is that entry real, hence the test at the end.
    if (!ReadAt(f, at, b, sizeof b))
        return false;
    d.named = GetLE16(b + 12);
    d.numbered = GetLE16(b + 14);
    d.name = GetLE32(b + 16);
    d.offset = GetLE32(b + 20);
    return d.named + d.numbered > 0;
}

std::string Inspect(FILE *f, InstallerLayout &l) {
    fseeko(f, 0, SEEK_END);
    l.fileSize = (uint64_t)ftello(f);
    BYTE b[64];
    if (!ReadAt(f, 0, b, 64) || b[0] != 'M' || b[1] != 'Z')
        return "not a Windows program (no MZ header)";
    l.lfanew = GetLE32(b + 60);
    if (!ReadAt(f, l.lfanew, b, 26) || b[0] != 'P' || b[1] != 'E' || b[2] || b[3])
        return "not a Windows program (no PE signature)";
    l.sectionCount = GetLE16(b + 6);
    l.optionalHeaderSize = GetLE16(b + 20);
    if (GetLE16(b + 24) != 0x10B || l.optionalHeaderSize != 224)
        return "not a 32-bit program with a 224-byte optional header";
    if (!ReadAt(f, l.lfanew + PE_OPTIONAL_HEADER_AT + PE_SECURITY_DIRECTORY_AT, b, 8))
        return "file cut short inside its optional header";
    l.certificatesAt = GetLE32(b);
    l.certificatesSize = GetLE32(b + 4);
    if (l.certificatesSize >= 8 && ReadAt(f, l.certificatesAt, b, 8))
        l.certificateType = GetLE16(b + 6);

    uint64_t table = l.lfanew + 248;
    uint32_t lastRaw = 0, lastVirtual = 0;
    for (int i = 0; i < l.sectionCount; i++) {
        BYTE s[40];
        if (!ReadAt(f, table + 40u * i, s, 40))
            return "file cut short inside its section table";
        uint32_t va = GetLE32(s + 12), raw = GetLE32(s + 20);
        if (raw > lastRaw)
            lastRaw = raw;
        if (va > lastVirtual)
            lastVirtual = va;
        if (l.rsrcIndex < 0 && memcmp(s, ".rsrc", 6) == 0) {
            l.rsrcIndex = i;
            l.rsrcVirtualSize = GetLE32(s + 8);
            l.rsrcVirtualAddress = va;
            l.rsrcRawSize = GetLE32(s + 16);
            l.rsrcRawData = raw;
        }
    }
    if (l.rsrcIndex < 0)
        return "no resource section";
    if (l.rsrcIndex != l.sectionCount - 1 || l.rsrcRawData != lastRaw ||
        l.rsrcVirtualAddress != lastVirtual)
        return "the resource section is not the last section";

    uint64_t r = l.rsrcRawData;
    DirectoryHead root, names, languages;
    if (!ReadDirectory(f, r, root))
        return "resource directory cut short or empty";
    if (root.named != 1 || !(root.name & 0x80000000u))
        return "no single named resource type first in the resource directory";
    // The type's name: its length in characters, then UTF-16.
    constexpr int TypeLength = sizeof RT_LASTRES - 1;
    BYTE len[2];
    char typeName[TypeLength + 1] = {};
    uint64_t nameAt = r + (root.name & 0x7FFFFFFFu);
    if (!ReadAt(f, nameAt, len, 2) || GetLE16(len) != TypeLength)
        return "the first resource type is not LASTRES";
    BYTE wide[2 * TypeLength];
    if (!ReadAt(f, nameAt + 2, wide, sizeof wide))
        return "resource directory cut short";
    for (int i = 0; i < TypeLength; i++)
        typeName[i] = wide[2 * i + 1] ? '?' : (char)wide[2 * i];
    if (std::string(typeName) != RT_LASTRES)
        return "the first resource type is not LASTRES";
    if (!(root.offset & 0x80000000u) || !ReadDirectory(f, r + (root.offset & 0x7FFFFFFFu), names) ||
        names.name != IDR_LASTRES || !(names.offset & 0x80000000u) ||
        !ReadDirectory(f, r + (names.offset & 0x7FFFFFFFu), languages) || languages.name != 1033 ||
        (languages.offset & 0x80000000u))
        return "LASTRES is not resource 1000 of language 1033";

    if (!ReadAt(f, r + languages.offset, b, 16))
        return "resource directory cut short";
    uint32_t rva = GetLE32(b);
    l.anchorDataSize = GetLE32(b + 4);
    if (rva < l.rsrcVirtualAddress || rva + 4 > l.rsrcVirtualAddress + l.rsrcVirtualSize)
        return "the LASTRES data lies outside the resource section";
    l.anchor = rva - l.rsrcVirtualAddress + l.rsrcRawData;
    if (rva + l.anchorDataSize != l.rsrcVirtualAddress + l.rsrcVirtualSize)
        return "the LASTRES data does not end the resource section";
    if (l.anchor + 4 > l.fileSize)
        return "file cut short before its payload";
    return "";
}

} // namespace

std::string InspectInstaller(const std::string &path, InstallerLayout &layout) {
    layout = InstallerLayout{};
    FILE *f = port::OpenStream(path, "rb");
    if (!f)
        return "cannot be opened";
    std::string problem = Inspect(f, layout);
    fclose(f);
    if (!problem.empty())
        return problem;

    // The installer's own walk must land on the same place.
    HFILE h = OpenInstallerFile(path);
    if (h == HFILE_ERROR)
        return "the payload anchor cannot be found";
    LONG at = _llseek(h, 0, FILE_CURRENT);
    _lclose(h);
    if ((uint32_t)at != layout.anchor)
        return "the payload anchor walk lands elsewhere";
    return "";
}

HFILE OpenInstallerFile(const std::string &path) {
#ifdef _WIN32
    // The ANSI call under _lopen takes no path of MAX_PATH or more.
    intptr_t h = port::OpenReadHandle(path);
    if (h == -1)
        return HFILE_ERROR;
    // The handle calls' HFILE is the kernel handle's value (as OpenOwnFile's).
    return WalkPayloadFile((HFILE)h);
#else
    return OpenPayloadFile(path.c_str());
#endif
}
