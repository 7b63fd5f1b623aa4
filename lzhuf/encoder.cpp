#include "encoder.h"

#include <algorithm>
#include <cassert>
#include <array>
#include <climits>
#include <cmath>

#include "matchfinder.h"
#include "tree.h"

namespace {

// Nodes visited per position by the match finder.
constexpr int kSearchDepth = 64;
// Positions parsed under one set of prices.
constexpr size_t kBlock = 4096;
constexpr size_t kRing = 8192; // holds the matches of a stretch: at least kBlock, a power of two
// The bytes before the first one written: window positions 0 to 4065 (spaces).
constexpr size_t kPrefix = LZHUF_PREFIX;
static_assert(kPrefix == LZ_WINDOW_START, "the decoder writes its first byte behind the spaces");

// Collects the stream's bytes up to a cap: a stream that would reach CAP
// bytes is counted on but not kept, so it never holds more than CAP bytes.
class BitSink {
  public:
    explicit BitSink(size_t cap) : cap_(cap) {
        if (cap_ != SIZE_MAX)
            out_.reserve(cap_); // address space only: pages are touched as bytes arrive
    }
    // Appends the low N bits of BITS, most significant first (N up to 32).
    void Put(uint32_t bits, int n) {
        acc_ = acc_ << n | bits;
        count_ += n;
        bits_ += uint64_t(n);
        while (count_ >= 8) {
            count_ -= 8;
            Byte(uint8_t(acc_ >> count_));
        }
    }
    // The stream, or nothing when it reached the cap.
    std::vector<uint8_t> Finish() {
        if (count_ > 0)
            Byte(uint8_t(acc_ << (8 - count_)));
        count_ = 0;
        if (over_)
            return {};
        return std::move(out_);
    }
    uint64_t Bits() const { return bits_; }
    bool Over() const { return over_; }

  private:
    void Byte(uint8_t b) {
        if (out_.size() + 1 >= cap_) {
            over_ = true;
            out_ = std::vector<uint8_t>();
        }
        if (!over_)
            out_.push_back(b);
    }

    std::vector<uint8_t> out_;
    size_t cap_;
    bool over_ = false;
    uint64_t acc_ = 0;
    uint64_t bits_ = 0;
    int count_ = 0;
};

struct PosCode {
    uint8_t bits;
    uint8_t length;
};

// The code of each distance's upper six bits, read back out of the decoder's tables.
const PosCode *PosCodes() {
    static const std::array<PosCode, 64> codes = [] {
        std::array<PosCode, 64> c{};
        for (int b = 255; b >= 0; --b) {
            int n = PosLengthTable[b];
            c[PosUpperTable[b]] = {uint8_t(b >> (8 - n)), uint8_t(n)};
        }
        return c;
    }();
    return codes.data();
}

// Emits symbols with the adaptive tree exactly as the decoder will see it:
// a symbol's code is the path from the root to its leaf under the tree as it
// stands before the symbol is counted.
class StreamWriter {
  public:
    explicit StreamWriter(LzhufStats *stats, size_t cap = SIZE_MAX)
        : sink_(cap), stats_(stats), pos_(PosCodes()) {
        ResetTree();
    }

    void Literal(uint8_t byte) {
        Symbol(byte);
        ++literals_;
    }
    void Match(int length, int distance) {
        Symbol(length + 256 - kMinMatch);
        const PosCode &pc = pos_[distance >> 6];
        sink_.Put(uint32_t(pc.bits) << 6 | (distance & 63), pc.length + 6);
        ++matches_;
    }
    std::vector<uint8_t> Finish() {
        if (stats_) {
            stats_->literals = literals_;
            stats_->matches = matches_;
            stats_->longestCode = longest_;
            stats_->bits = sink_.Bits();
        }
        return sink_.Finish();
    }
    bool Over() const { return sink_.Over(); }

  private:
    void Symbol(int symbol) {
        // Collected leaf first, so bit k of CODE is the k-th step up from the leaf.
        // The root's frequency stays at or below 32768, which keeps a path under 24 steps.
        uint32_t code = 0;
        int n = 0;
        for (int c = TreeParent[TREE_NODES + symbol]; c != TREE_ROOT; ++n) {
            int parent = TreeParent[c];
            code |= uint32_t(c - TreeChild[parent]) << n;
            c = parent;
        }
        sink_.Put(code, n);
        longest_ = std::max(longest_, n);
        AdaptTree(symbol);
    }

    BitSink sink_;
    LzhufStats *stats_;
    const PosCode *pos_;
    size_t literals_ = 0, matches_ = 0;
    int longest_ = 0;
};

std::vector<uint8_t> PackGreedy(const std::vector<uint8_t> &buf, LzhufStats *stats) {
    StreamWriter out(stats);
    MatchFinder finder(buf.data(), buf.size(), kPrefix, kSearchDepth);
    LzMatch found[kMaxMatch];
    while (finder.Position() < buf.size()) {
        size_t pos = finder.Position();
        int n = finder.Find(found);
        if (n == 0) {
            out.Literal(buf[pos]);
            continue;
        }
        const LzMatch &m = found[n - 1];
        out.Match(m.length, m.distance);
        for (int k = 1; k < m.length; ++k)
            finder.Skip();
    }
    return out.Finish();
}

constexpr uint32_t kScale = 16; // prices are in sixteenths of a bit

// What coding each symbol once more costs under the tree's present counts:
// halfway between its code length now and -log2 of its share of the counts.
void SymbolPrices(uint32_t *price) {
    const double root = TreeFreq[TREE_ROOT];
    for (int s = 0; s < TREE_SYMBOLS; ++s) {
        const int leaf = TreeParent[TREE_NODES + s];
        int depth = 0;
        for (int c = leaf; c != TREE_ROOT; c = TreeParent[c])
            ++depth;
        const double bits = (depth + std::log2(root / TreeFreq[leaf])) / 2;
        price[s] = uint32_t(kScale * bits + 0.5);
    }
}

// The counts that a whole run of symbols leaves in the tree decide its coded
// size, so a symbol's price is best read from the counts of the last parse at
// the end of its span between rebuilds. Each span starts at an input position.
struct Epoch {
    size_t begin;
    uint32_t price[TREE_SYMBOLS];
};

// The spans are read off the tree that codes the parse: before a symbol that
// rebuilds it, the span up to that symbol closes with the counts it reached.
class EpochRecorder {
  public:
    explicit EpochRecorder(std::vector<Epoch> *epochs) : epochs_(epochs) {}
    // Called before the step at input position POS is coded.
    void BeforeStep(size_t pos) {
        if (TreeFreq[TREE_ROOT] == TREE_FREQ_LIMIT) {
            Close();
            begin_ = pos;
        }
    }
    void Close() {
        epochs_->push_back({begin_, {}});
        SymbolPrices(epochs_->back().price);
    }

  private:
    std::vector<Epoch> *epochs_;
    size_t begin_ = kPrefix;
};

struct MatchSlot {
    int count;
    LzMatch m[kMaxMatch - kMinMatch + 1];
};

struct Step {
    uint32_t cost;
    uint16_t length; // of the step that reaches this position; 1 for a literal
    uint16_t value;  // the literal byte or the match distance
};

// One pass over the input: stretch by stretch, the least-cost parse under
// fixed prices, then coded. Prices come from the tree as it stands, or from
// the spans of an earlier pass. The spans of this pass go to NEXTEPOCHS when
// given; without them the pass ends as soon as its stream reaches CAP bytes.
class OptimalParser {
  public:
    OptimalParser(const std::vector<uint8_t> &buf, LzhufStats *stats,
                  const std::vector<Epoch> *epochs, std::vector<Epoch> *nextEpochs, size_t cap)
        : buf_(buf), out_(stats, cap), finder_(buf.data(), buf.size(), kPrefix, kSearchDepth),
          epochs_(epochs), nextEpochs_(nextEpochs), ring_(kRing), steps_(kBlock + kMaxMatch + 1) {
        const PosCode *pc = PosCodes();
        for (int v = 0; v < 64; ++v)
            distPrice_[v] = (pc[v].length + 6) * kScale;
    }

    std::vector<uint8_t> Run() {
        const size_t end = buf_.size();
        size_t begin = kPrefix, epoch = 0;
        uint32_t now[TREE_SYMBOLS];
        EpochRecorder spans(nextEpochs_);
        while (begin < end && (nextEpochs_ || !out_.Over())) {
            const size_t limit = std::min(begin + kBlock, end);
            while (finder_.Position() < limit) {
                MatchSlot &slot = ring_[finder_.Position() & (kRing - 1)];
                slot.count = finder_.Find(slot.m);
            }
            const uint32_t *price = now;
            if (epochs_) {
                while (epoch + 1 < epochs_->size() && (*epochs_)[epoch + 1].begin <= begin)
                    ++epoch;
                price = (*epochs_)[epoch].price;
            } else {
                SymbolPrices(now);
            }
            Parse(begin, limit, price);

            // Steps near the end of the stretch were chosen without the bytes
            // after it: those are parsed again with the next stretch.
            const size_t span = limit - begin;
            const size_t keep = limit == end ? span : span - kMaxMatch;
            size_t done = 0;
            for (const LzhufToken &t : path_) {
                if (done > 0 && done >= keep)
                    break;
                if (nextEpochs_)
                    spans.BeforeStep(begin + done);
                if (t.length == 1)
                    out_.Literal(uint8_t(t.value));
                else
                    out_.Match(t.length, t.value);
                done += t.length;
            }
            begin += done;
        }
        if (nextEpochs_)
            spans.Close();
        return out_.Finish();
    }

  private:
    // Least-cost steps from BEGIN to exactly LIMIT, into path_.
    void Parse(size_t begin, size_t limit, const uint32_t *price) {
        const size_t span = limit - begin;
        for (size_t i = 1; i <= span + kMaxMatch; ++i)
            steps_[i].cost = UINT32_MAX;
        steps_[0].cost = 0;
        // Ties go to the later start, which puts the long steps first: the
        // stretch's forced end then costs only its last steps.
        for (size_t i = 0; i < span; ++i) {
            const uint32_t base = steps_[i].cost;
            const uint8_t byte = buf_[begin + i];
            const uint32_t lit = base + price[byte];
            if (lit <= steps_[i + 1].cost)
                steps_[i + 1] = {lit, 1, byte};
            const MatchSlot &slot = ring_[(begin + i) & (kRing - 1)];
            int len = kMinMatch;
            for (int k = 0; k < slot.count; ++k) {
                const LzMatch &m = slot.m[k];
                const uint32_t head = base + distPrice_[m.distance >> 6];
                for (; len <= m.length; ++len) {
                    const uint32_t c = head + price[len + 256 - kMinMatch];
                    Step &s = steps_[i + len];
                    if (c <= s.cost)
                        s = {c, uint16_t(len), m.distance};
                }
            }
        }
        path_.clear();
        for (size_t i = span; i > 0; i -= steps_[i].length)
            path_.push_back({steps_[i].length, steps_[i].value});
        std::reverse(path_.begin(), path_.end());
    }

    const std::vector<uint8_t> &buf_;
    StreamWriter out_;
    MatchFinder finder_;
    const std::vector<Epoch> *epochs_;
    std::vector<Epoch> *nextEpochs_;
    std::vector<MatchSlot> ring_;
    std::vector<Step> steps_;
    std::vector<LzhufToken> path_;
    uint32_t distPrice_[64];
};

// The first pass prices by the tree as it goes; each further pass by the
// spans of the one before. The smallest stream below LIMIT bytes wins: a pass
// keeps no more bytes than the best so far, so a worker holds the buffer,
// two streams below LIMIT and the spans (about 1.1 KiB per 16,000 steps).
std::vector<uint8_t> PackOptimal(const std::vector<uint8_t> &buf, int passes, size_t limit,
                                 LzhufStats *stats) {
    std::vector<uint8_t> best;
    std::vector<Epoch> epochs, next;
    LzhufStats passStats;
    for (int pass = 0; pass < passes; ++pass) {
        const bool last = pass + 1 == passes;
        const size_t cap = best.empty() ? limit : best.size();
        next.clear();
        OptimalParser parser(buf, &passStats, pass == 0 ? nullptr : &epochs, last ? nullptr : &next,
                             cap);
        std::vector<uint8_t> packed = parser.Run();
        if (!packed.empty() && (best.empty() || packed.size() < best.size())) {
            best = std::move(packed);
            if (stats)
                *stats = passStats;
        }
        std::swap(epochs, next);
    }
    return best;
}

} // namespace

std::vector<uint8_t> LzhufBuffer(size_t size) {
    return std::vector<uint8_t>(LZHUF_PREFIX + size, 0x20);
}

std::vector<uint8_t> PackLzhufBuffer(const std::vector<uint8_t> &buffer, int level, size_t limit,
                                     LzhufStats *stats) {
    assert(buffer.size() >= LZHUF_PREFIX);
    if (stats)
        *stats = LzhufStats();
    if (buffer.size() == LZHUF_PREFIX)
        return {};
    if (level <= 0) {
        std::vector<uint8_t> packed = PackGreedy(buffer, stats);
        return packed.size() < limit ? packed : std::vector<uint8_t>();
    }
    return PackOptimal(buffer, 2 * level + 1, limit, stats);
}

std::vector<uint8_t> PackLzhuf(const uint8_t *data, size_t size, int level, LzhufStats *stats) {
    std::vector<uint8_t> buf = LzhufBuffer(size);
    std::copy(data, data + size, buf.begin() + LZHUF_PREFIX);
    return PackLzhufBuffer(buf, level, SIZE_MAX, stats);
}

std::vector<uint8_t> PackLzhufTokens(const std::vector<LzhufToken> &tokens, LzhufStats *stats) {
    StreamWriter out(stats);
    for (const LzhufToken &t : tokens) {
        if (t.length == 1)
            out.Literal(uint8_t(t.value));
        else
            out.Match(t.length, t.value);
    }
    return out.Finish();
}
