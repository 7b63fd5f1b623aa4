#include "writer.h"

#include "bytes.h"
#include "format.h"
#include "layout.h"
#include "signature.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

std::vector<uint8_t> BuildPayload(uint32_t anchor, const InstallerContents &contents) {
    size_t tableSize = PAYLOAD_HEADER_SIZE + PAYLOAD_ENTRY_SIZE * (contents.entries.size() + 1);
    std::vector<uint8_t> out(tableSize);
    memcpy(out.data(), contents.title, PAYLOAD_TITLE_SIZE);
    PutLE16(out.data() + PAYLOAD_TITLE_SIZE, contents.firstFileNumber);
    uint64_t dataOffset = (uint64_t)anchor + tableSize;
    BYTE *record = out.data() + PAYLOAD_HEADER_SIZE;
    for (const InstallerEntry &e : contents.entries) {
        PutLE32(record, (DWORD)dataOffset);
        PutLE32(record + 4, (DWORD)e.data.size());
        PutLE32(record + 8, e.expandedSize);
        memcpy(record + 12, e.extension, PAYLOAD_EXTENSION_SIZE);
        record += PAYLOAD_ENTRY_SIZE;
        dataOffset += e.data.size();
    }
    // The terminator stays as 16 zero bytes.
    for (const InstallerEntry &e : contents.entries)
        out.insert(out.end(), e.data.begin(), e.data.end());
    return out;
}

std::string WriteInstaller(const std::string &stubPath, const std::string &outPath,
                           const InstallerContents &contents) {
    for (const InstallerEntry &e : contents.entries) {
        if (e.data.empty())
            return "an entry of 0 bytes cannot be stored: it would end the entry table";
    }
    InstallerLayout layout;
    std::string problem = InspectInstaller(stubPath, layout);
    if (!problem.empty())
        return "the stub " + stubPath + " is not an installer stub: " + problem;

    std::ifstream in(stubPath, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    file.resize(layout.anchor);
    ClearStubSignature(file.data(), file.size(), layout);
    std::vector<uint8_t> payload = BuildPayload(layout.anchor, contents);

    // Entry positions are signed 32-bit for the installer's seeks.
    if ((uint64_t)file.size() + payload.size() >= 0x80000000ull)
        return "the installer would be 2 GiB or larger";
    file.insert(file.end(), payload.begin(), payload.end());
    // The loader maps the resource section's raw data: a small payload is
    // padded so that the file holds all of it.
    uint64_t rawEnd = (uint64_t)layout.rsrcRawData + layout.rsrcRawSize;
    if (file.size() < rawEnd)
        file.resize(rawEnd, 0);

    std::string temp = outPath + ".partial";
    FILE *f = fopen(temp.c_str(), "wb");
    if (!f)
        return "cannot create " + temp + ": " + strerror(errno);
    bool ok = fwrite(file.data(), 1, file.size(), f) == file.size();
    ok = (fclose(f) == 0) && ok;
    if (!ok || rename(temp.c_str(), outPath.c_str()) != 0) {
        std::string why = strerror(errno);
        unlink(temp.c_str());
        return "cannot write " + outPath + ": " + why;
    }
    chmod(outPath.c_str(), 0755);
    return "";
}
