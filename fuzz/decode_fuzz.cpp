// Fuzzes DecodeStream. An input is the expanded size (4 bytes, little-endian;
// above kMaxExpanded only its low 12 bits count, which keeps most mutated
// sizes small and the runs fast), the stored size
// (4 bytes, any value, so that the file may end inside the entry) and the
// packed bytes. Each input is decoded by DecodeStream and by the plain
// bit-by-bit decoder, which must agree on every byte and on every fread and
// fwrite; the output must follow the threshold rule, never pass the expanded
// size, and no read may go past the stored size. A stream that decodes whole
// must lie within the expansion bound that the payload check applies.
//
// Built with -DFUZZ_REPLAY it is a program that runs the files (or the files
// in the directories) named on its command line.
#include "decoder.h"
#include "integrity.h"
#include "reference_decoder.h"
#include "stream_log.h"
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

const DWORD kMaxExpanded = 1 << 16; // four output blocks

void Check(bool ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "decode_fuzz: %s\n", what);
        abort();
    }
}

uint32_t Le32(const uint8_t *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 8)
        return 0;
    DWORD expanded = Le32(data);
    if (expanded > kMaxExpanded)
        expanded &= 0xFFF;
    DWORD stored = Le32(data + 4);
    std::vector<uint8_t> packed(data + 8, data + size);

    LoggedDecode fast = DecodeLogged(DecodeStream, packed, expanded, stored);
    DecodeReport report;
    LastDecodeReport(&report);
    LoggedDecode plain = DecodeLogged(ReferenceDecodeStream, packed, expanded, stored);
    Check(fast.result == plain.result, "results differ from the plain decoder");
    Check(fast.out == plain.out, "output differs from the plain decoder");
    Check(fast.log.events == plain.log.events, "reads or writes differ from the plain decoder");

    size_t read = 0;
    for (const IoEvent &e : fast.log.events) {
        if (e.kind == 'r') {
            Check(e.requested <= 16384, "read of more than 16384 bytes");
            read += e.done;
        }
    }
    Check(read <= stored && read <= packed.size(), "read past the stored size");
    if (expanded == 0) {
        Check(fast.result == DECODE_OK && fast.log.events.empty(), "work for an empty entry");
        return 0;
    }
    Check(report.Produced <= expanded && report.BytesCut <= 29, "produced count out of range");
    Check(fast.out.size() <= report.Produced, "written past the produced bytes");
    // Blocks of min(expanded, 16384) bytes; only the expanded size's last
    // byte writes a shorter one.
    size_t block = expanded < 16384 ? (size_t)expanded : 16384;
    if (fast.result == DECODE_OK) {
        Check(report.Produced == expanded && fast.out.size() == expanded,
              "a whole stream did not write its expanded size");
        Check((uint64_t)expanded <= (uint64_t)stored * MAX_EXPANSION_PER_STORED_BYTE,
              "a whole stream passes the expansion bound");
    } else {
        Check(fast.out.size() % block == 0, "written size breaks the threshold rule");
    }
    for (const IoEvent &e : fast.log.events)
        Check(e.kind != 'w' || (e.done == e.requested && e.done <= 16384), "bad write");
    return 0;
}

#ifdef FUZZ_REPLAY
#include <filesystem>
#include <fstream>
#include <iterator>

int main(int argc, char **argv) {
    size_t runs = 0;
    for (int i = 1; i < argc; i++) {
        std::vector<std::filesystem::path> files;
        if (std::filesystem::is_directory(argv[i])) {
            for (const auto &e : std::filesystem::directory_iterator(argv[i]))
                files.push_back(e.path());
        } else {
            files.push_back(argv[i]);
        }
        for (const auto &f : files) {
            std::ifstream in(f, std::ios::binary);
            if (!in) {
                fprintf(stderr, "decode_fuzz: cannot read %s\n", f.c_str());
                return 1;
            }
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            runs++;
        }
    }
    printf("decode_fuzz: %zu inputs\n", runs);
    return runs ? 0 : 1;
}
#endif
