// Packs and expands a corpus of files with our LZHUF code and with zlib, and
// prints sizes, speeds and the ratios between them.
//
//   qminst_bench [--repeat N] FILE...
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "decoder.h"
#include "encoder.h"
#include "reference_decoder.h"
#include "streams.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Loads the named files into memory, packs each one three ways, and checks that all three results
// expand to the original bytes before decoding is timed over the whole corpus. A Sample carries
// one file through these stages; its packed forms are kept so that the timing rounds need no
// packing. Sizes add up in Totals, overall and per kind, and main turns sums and times into ratios
// and verdicts.
struct Sample {
    std::string path;
    std::string kind;
    Bytes data;
    Bytes greedy, better, deflated;
};

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Goes by the leading bytes alone, not by the file name. The length is compared before memcmp so
// that a short file is not read past its end; an empty file therefore counts as text.
std::string KindOf(const Bytes &d) {
    auto starts = [&](const char *magic) {
        size_t n = strlen(magic);
        return d.size() >= n && memcmp(d.data(), magic, n) == 0;
    };
    if (starts("MZ"))
        return "programs";
    if (starts("BM"))
        return "bitmaps";
    if (starts("MThd"))
        return "songs";
    return "text";
}

using Decoder = int (*)(FILE *, FILE *, DWORD, DWORD, WORD);

// Expands PACKED through DECODE (the installer's decoder unless told
// otherwise); the bytes it wrote.
Bytes Expand(const Bytes &packed, size_t size, Decoder decode = DecodeStream) {
    Bytes in(packed);
    in.push_back(0); // fmemopen wants a buffer of at least one byte
    FILE *input = fmemopen(in.data(), in.size(), "rb");
    char *buf = nullptr;
    size_t len = 0;
    FILE *output = open_memstream(&buf, &len);
    if (!input || !output) {
        fprintf(stderr, "qminst_bench: cannot open memory streams\n");
        exit(2);
    }
    ReadPtr(NULL, 0, 0);
    WritePtr(NULL, 0, 0, 0);
    // The length passed is that of PACKED, without the padding byte. The return value is dropped:
    // the round-trip check in main compares the bytes that came out instead.
    decode(input, output, DWORD(size), DWORD(packed.size()), DECODE_MODE);
    fclose(input);
    // A memory stream settles buf and len only on a flush or close, so OUTPUT has to be closed
    // before they are read. The buffer is then ours to free.
    fclose(output);
    Bytes out(buf, buf + len);
    free(buf);
    return out;
}

Bytes Deflate(const Bytes &data) {
    // compressBound gives the largest size zlib can need, so the buffer cannot run short. len goes
    // in as the capacity and comes back as the bytes used, to which OUT is then cut.
    uLongf len = compressBound(uLong(data.size()));
    Bytes out(len);
    if (compress2(out.data(), &len, data.data(), uLong(data.size()), 9) != Z_OK) {
        fprintf(stderr, "qminst_bench: zlib failed\n");
        exit(2);
    }
    out.resize(len);
    return out;
}

Bytes Inflate(const Bytes &packed, size_t size) {
    Bytes out(size);
    uLongf len = uLongf(size);
    if (uncompress(out.data(), &len, packed.data(), uLong(packed.size())) != Z_OK)
        out.clear();
    out.resize(len);
    return out;
}

struct Totals {
    size_t input = 0, greedy = 0, better = 0, deflated = 0;
};

// The gain is the share of the greedy size that the better parse saves: 1000 against 970 bytes
// prints 3.00 %.
void PrintSizes(const char *label, const Totals &t) {
    printf("  %-10s %10zu  greedy %9zu  better %9zu  zlib-9 %9zu  gain %5.2f %%\n", label, t.input,
           t.greedy, t.better, t.deflated,
           100.0 * (double(t.greedy) - double(t.better)) / double(t.greedy));
}

} // namespace

int main(int argc, char **argv) {
    int repeat = 3;
    std::vector<Sample> corpus;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
            // A zero, a negative number or a word that atoi reads as 0 becomes one round, so each
            // best time below is measured at least once. A --repeat in last place has no number
            // after it and is taken as a file name.
            repeat = std::max(1, atoi(argv[++i]));
            continue;
        }
        std::ifstream f(argv[i], std::ios::binary);
        if (!f) {
            fprintf(stderr, "qminst_bench: cannot read %s\n", argv[i]);
            return 2;
        }
        Sample s;
        s.path = argv[i];
        s.data.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        s.kind = KindOf(s.data);
        corpus.push_back(std::move(s));
    }
    if (corpus.empty()) {
        fprintf(stderr, "usage: qminst_bench [--repeat N] FILE...\n");
        return 2;
    }

    Totals all;
    std::map<std::string, Totals> byKind;
    double tGreedy = 0, tBetter = 0, tDeflate = 0;
    // Encoding is timed in a single pass, whatever --repeat says.
    for (Sample &s : corpus) {
        auto t0 = Clock::now();
        s.greedy = PackLzhuf(s.data.data(), s.data.size(), 0);
        tGreedy += Seconds(t0);
        t0 = Clock::now();
        s.better = PackLzhuf(s.data.data(), s.data.size(), 1);
        tBetter += Seconds(t0);
        t0 = Clock::now();
        s.deflated = Deflate(s.data);
        tDeflate += Seconds(t0);

        if (Expand(s.greedy, s.data.size()) != s.data ||
            Expand(s.better, s.data.size()) != s.data ||
            Inflate(s.deflated, s.data.size()) != s.data) {
            fprintf(stderr, "qminst_bench: %s does not expand to itself\n", s.path.c_str());
            return 1;
        }
        // Indexing byKind creates a zeroed row the first time a kind appears; the map keeps the
        // rows sorted by name for printing.
        for (Totals *t : {&all, &byKind[s.kind]}) {
            t->input += s.data.size();
            t->greedy += s.greedy.size();
            t->better += s.better.size();
            t->deflated += s.deflated.size();
        }
    }

    // Best of REPEAT rounds over the whole corpus. The plain decoder is the
    // tests' bit-by-bit one, written straight from the stream's definition:
    // the yardstick for what the installer's decoder gains.
    double tExpand = 1e30, tPlain = 1e30, tInflate = 1e30;
    // Both LZHUF decoders get the same packed data through Expand, so its copying and stream
    // set-up count in both times.
    for (int r = 0; r < repeat; ++r) {
        auto t0 = Clock::now();
        for (const Sample &s : corpus)
            Expand(s.better, s.data.size());
        tExpand = std::min(tExpand, Seconds(t0));
        t0 = Clock::now();
        for (const Sample &s : corpus)
            Expand(s.better, s.data.size(), ReferenceDecodeStream);
        tPlain = std::min(tPlain, Seconds(t0));
        t0 = Clock::now();
        for (const Sample &s : corpus)
            Inflate(s.deflated, s.data.size());
        tInflate = std::min(tInflate, Seconds(t0));
    }

    // Megabytes of unpacked data, for encoding and decoding alike, so the speeds do not depend on
    // how small a packer makes the files.
    const double mb = double(all.input) / 1e6;
    printf("corpus: %zu files, %zu bytes\n", corpus.size(), all.input);
    printf("sizes:\n");
    for (const auto &[kind, t] : byKind)
        PrintSizes(kind.c_str(), t);
    PrintSizes("all", all);
    printf("speeds (MB/s of input):\n");
    printf("  encode  greedy %7.2f  better %7.2f  zlib-9 %7.2f\n", mb / tGreedy, mb / tBetter,
           mb / tDeflate);
    printf("  decode  ours   %7.2f  plain bit-by-bit %7.2f  zlib inflate %7.2f\n", mb / tExpand,
           mb / tPlain, mb / tInflate);

    const double gain = 100.0 * (double(all.greedy) - double(all.better)) / double(all.greedy);
    // Both times cover the same bytes, so the ratio of speeds is the inverse ratio of times: zlib
    // at 10 s and the better parse at 50 s give 0.2.
    const double encodeRatio = tDeflate / tBetter;
    const double decodeRatio = tPlain / tExpand;
    printf("ratios:\n");
    printf("  decode speed / plain decoder speed  %6.3f\n", decodeRatio);
    printf("  decode speed / inflate speed        %6.3f   (a figure to watch)\n",
           tInflate / tExpand);
    printf("  plain decoder speed / inflate speed %6.3f\n", tInflate / tPlain);
    printf("  size gain of better parse vs greedy %6.2f %%\n", gain);
    printf("  better size / zlib-9 size           %6.3f\n",
           double(all.better) / double(all.deflated));
    printf("  greedy size / zlib-9 size           %6.3f\n",
           double(all.greedy) / double(all.deflated));
    printf("  encode speed better / zlib-9        %6.3f\n", encodeRatio);
    printf("  encode speed greedy / zlib-9        %6.3f\n", tDeflate / tGreedy);

    // The two goals, decided: decoding at least kDecodeGoal times the plain
    // decoder's speed in this run; the better parse at least kGainGoal
    // percent smaller than greedy over the whole corpus, at no less than
    // kEncodeGoal times zlib level 9's speed.
    constexpr double kDecodeGoal = 2.0, kGainGoal = 2.5, kEncodeGoal = 0.1;
    auto verdict = [](bool met) { return met ? "met" : "NOT MET"; };
    printf("goals:\n");
    printf("  decode >= %.1f x the plain decoder's speed: %.3f x: %s\n", kDecodeGoal, decodeRatio,
           verdict(decodeRatio >= kDecodeGoal));
    // Both halves have to hold: a gain of 2.6 % at 0.08 times zlib's speed is NOT MET.
    printf("  better parse >= %.1f %% smaller than greedy at >= %.1f x zlib-9's speed: "
           "%.2f %% at %.3f x: %s\n",
           kGainGoal, kEncodeGoal, gain, encodeRatio,
           verdict(gain >= kGainGoal && encodeRatio >= kEncodeGoal));
    // Missed goals are only printed and leave the exit status at 0. A failed round trip returns 1;
    // bad usage, unreadable files and failed library calls give 2.
    return 0;
}
