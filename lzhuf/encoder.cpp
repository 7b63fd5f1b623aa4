#include "encoder.h"

#include <algorithm>
#include <cassert>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <deque>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "matchfinder.h"
#include "tree.h"

namespace {

// Nodes visited per position by the match finder.
constexpr int kSearchDepth = 64;
// Positions parsed under one set of prices.
constexpr size_t kBlock = 4096;
// Positions whose matches are kept for the stages (a power of two). Each stage
// trails the one before it by up to a span between two halvings of the counts,
// commonly 40,000 to 90,000 positions of a program; where the store is full
// first, a stage goes on under the counts its forerunner has reached so far.
// 2^17 positions in 512 KiB of offsets cost the DLL payload 0.0003 % of its
// packed size against an unbounded store.
constexpr size_t kStorePositions = size_t(1) << 17;
// Matches kept for them (a power of two), 1 MiB: a position keeps about one
// match on average once those of equal distance codes are merged.
constexpr size_t kStoreMatches = size_t(1) << 18;
// The most matches one position can keep: one per length.
constexpr int kMaxCandidates = kMaxMatch - kMinMatch + 1;
// Lengths offered at once by the parse's vector steps.
constexpr int kLanes = 4;
constexpr uint32_t kUnreached = INT32_MAX;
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
    static const std::array<PosCode, POS_UPPER_VALUES> codes = [] {
        std::array<PosCode, POS_UPPER_VALUES> c{};
        for (int b = POS_TABLE_SIZE - 1; b >= 0; --b) {
            int n = PosLengthTable[b];
            c[PosUpperTable[b]] = {uint8_t(b >> (POS_CODE_BITS - n)), uint8_t(n)};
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
        Symbol(length + LZ_LITERALS - kMinMatch);
        const PosCode &pc = pos_[distance >> POS_LOW_BITS];
        sink_.Put(uint32_t(pc.bits) << POS_LOW_BITS | (distance & POS_LOW_MASK),
                  pc.length + POS_LOW_BITS);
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

// The symbol counts that the tree's leaves hold: one each at the start, and
// halved (rounding up) when their sum has reached TREE_FREQ_LIMIT, before
// the next symbol is counted. The tree is a Huffman tree of these counts.
struct SymbolCounts {
    uint32_t count[TREE_SYMBOLS];
    uint32_t total = TREE_SYMBOLS;
    SymbolCounts() { std::fill(count, count + TREE_SYMBOLS, 1u); }
    // Whether counting one more symbol halves the counts first.
    bool Full() const { return total == TREE_FREQ_LIMIT; }
    void Add(int symbol) {
        if (Full()) {
            total = 0;
            for (uint32_t &c : count) {
                c = (c + 1) / 2;
                total += c;
            }
        }
        ++count[symbol];
        ++total;
    }
};

// What coding each symbol once more costs under COUNTS: halfway between its
// length in a Huffman code of the counts and -log2 of its share of them.
void SymbolPrices(const SymbolCounts &counts, uint32_t *price) {
    constexpr int n = TREE_SYMBOLS;
    // The code lengths, from the two-queue construction: leaves in rising
    // order of count, then the nodes made from them in the order made.
    int order[n];
    for (int s = 0; s < n; ++s)
        order[s] = s;
    std::sort(order, order + n, [&](int a, int b) { return counts.count[a] < counts.count[b]; });
    uint32_t weight[2 * n - 1];
    int parent[2 * n - 1];
    for (int i = 0; i < n; ++i)
        weight[i] = counts.count[order[i]];
    int leaf = 0, node = n;
    for (int made = n; made < 2 * n - 1; ++made) {
        int pair[2];
        for (int &p : pair)
            p = leaf < n && (node == made || weight[leaf] <= weight[node]) ? leaf++ : node++;
        weight[made] = weight[pair[0]] + weight[pair[1]];
        parent[pair[0]] = parent[pair[1]] = made;
    }
    int depth[2 * n - 1];
    depth[2 * n - 2] = 0;
    for (int i = 2 * n - 3; i >= 0; --i)
        depth[i] = depth[parent[i]] + 1;
    for (int i = 0; i < n; ++i) {
        const int s = order[i];
        const double bits = (depth[i] + std::log2(double(counts.total) / counts.count[s])) / 2;
        price[s] = uint32_t(kScale * bits + 0.5);
    }
}

// The counts that a whole run of symbols leaves in the tree decide its coded
// size, so a symbol's price is best read from the counts that the stage
// before reached at the end of the span between two halvings. Each span
// starts at an input position.
struct Epoch {
    size_t begin;
    uint32_t price[TREE_SYMBOLS];
};

// Matches of a stretch of positions, kept from the match finder until the
// last stage has parsed them, so every stage reads the one search. Each
// position keeps only the matches whose distance code differs from that of
// the next longer one: a longer match reaches every shorter length at the
// same distance code, and so at the same cost.
class MatchStore {
  public:
    explicit MatchStore(const std::vector<uint8_t> &buf)
        : finder_(buf.data(), buf.size(), kPrefix, kSearchDepth), offsets_(kStorePositions),
          matches_(kStoreMatches + kMaxCandidates) {
        offsets_[kPrefix & (kStorePositions - 1)] = 0;
    }

    // Matches are known for the positions before this one.
    size_t End() const { return finder_.Position(); }
    // Whether the matches of another kBlock positions fit beside those from KEEP on.
    bool Room(size_t keep) const {
        return End() + kBlock - keep < kStorePositions &&
               total_ - offsets_[keep & (kStorePositions - 1)] + kBlock * kMaxCandidates <=
                   kStoreMatches;
    }
    // Searches the positions up to LIMIT (Room said there is space for them).
    void FindTo(size_t limit) {
        LzMatch found[kMaxCandidates];
        while (End() < limit) {
            int n = finder_.Find(found);
            LzMatch *to = &matches_[total_ & (kStoreMatches - 1)];
            int kept = 0;
            for (int k = 0; k < n; ++k)
                if (k + 1 == n || found[k].distance >> 6 != found[k + 1].distance >> 6)
                    to[kept++] = found[k];
            // A position's matches run on past the ring's end into the spare
            // slots behind it: the space they take is counted from the ring's start.
            total_ += uint32_t(kept);
            offsets_[End() & (kStorePositions - 1)] = total_;
        }
    }
    // The matches at POS (below End()), lengths rising; their number into COUNT.
    const LzMatch *At(size_t pos, int *count) const {
        const uint32_t first = offsets_[pos & (kStorePositions - 1)];
        *count = int(offsets_[(pos + 1) & (kStorePositions - 1)] - first);
        return &matches_[first & (kStoreMatches - 1)];
    }

  private:
    MatchFinder finder_;
    // Per position, the running count of matches kept before it; the counts
    // wrap at 2^32, a multiple of the ring's size.
    std::vector<uint32_t> offsets_;
    std::vector<LzMatch> matches_;
    uint32_t total_ = 0;
};

// One stage: the least-cost parse of the input, stretch by stretch, under
// fixed prices, its symbols counted as the tree counts them. The first stage
// prices by its counts as they stand; each further one by the spans that the
// stage before it closed, so a stage trails the one before it by up to a span.
// The last stage's parse is the one coded.
struct Stage {
    SymbolCounts counts;
    size_t begin = kPrefix; // the first position not yet coded
    size_t spanBegin = kPrefix;
    std::deque<Epoch> closed; // spans closed and not yet passed by the next stage
    bool done = false;
};

// The stages run interleaved over one match store, the last one writing the
// stream; the stream ends as soon as it reaches CAP bytes.
class Pipeline {
  public:
    Pipeline(const std::vector<uint8_t> &buf, int stages, LzhufStats *stats, size_t cap)
        : buf_(buf), store_(buf), out_(stats, cap), stages_(size_t(stages)),
          cost_(kBlock + kMaxMatch + kLanes), from_(kBlock + kMaxMatch + kLanes) {
        const PosCode *pc = PosCodes();
        for (int v = 0; v < POS_UPPER_VALUES; ++v)
            distPrice_[v] = (pc[v].length + POS_LOW_BITS) * kScale;
    }

    std::vector<uint8_t> Run() {
        Stage &last = stages_.back();
        while (!last.done && !out_.Over()) {
            // The latest stage that can go on goes on; then the match finder;
            // when the store is full, the first stage that waits for a span
            // goes on under its forerunner's counts so far.
            size_t k = stages_.size();
            while (k-- > 0 && !Ready(k))
                ;
            if (k < stages_.size()) {
                Advance(k, false);
                continue;
            }
            // A stage may run up to a stretch ahead of the one before it, so
            // the store keeps the matches from the least position any stage is at.
            size_t oldest = last.begin;
            for (const Stage &s : stages_)
                oldest = std::min(oldest, s.begin);
            const size_t end = buf_.size();
            if (store_.End() < end && store_.Room(oldest)) {
                store_.FindTo(std::min(store_.End() + kBlock, end));
                continue;
            }
            // The first stage has gone as far as the store lets it, so one behind it has its
            // matches.
            for (k = 1; !Searched(stages_[k]); ++k)
                assert(k + 1 < stages_.size());
            Advance(k, true);
        }
        return out_.Finish();
    }

  private:
    // Whether the positions of stage S's next stretch have been searched.
    bool Searched(const Stage &s) const {
        return store_.End() >= std::min(s.begin + kBlock, buf_.size());
    }
    // Whether stage K has the matches and the prices of its next stretch.
    bool Ready(size_t k) const {
        const Stage &s = stages_[k];
        if (s.done || !Searched(s))
            return false;
        if (k == 0)
            return true;
        const Stage &before = stages_[k - 1];
        return before.done || before.spanBegin > s.begin;
    }

    // Parses and codes stage K's next stretch; FORCED: priced by the counts
    // that the stage before has reached, its span not being closed yet.
    void Advance(size_t k, bool forced) {
        Stage &s = stages_[k];
        const size_t end = buf_.size();
        const size_t limit = std::min(s.begin + kBlock, end);
        uint32_t now[TREE_SYMBOLS];
        const uint32_t *price = now;
        if (k == 0 || forced) {
            SymbolPrices(stages_[forced ? k - 1 : k].counts, now);
        } else {
            std::deque<Epoch> &spans = stages_[k - 1].closed;
            while (spans.size() > 1 && spans[1].begin <= s.begin)
                spans.pop_front();
            price = spans.front().price;
        }
        Parse(s.begin, limit, price);
        // Steps near the end of the stretch were chosen without the bytes
        // after it: those are parsed again with the next stretch.
        const size_t span = limit - s.begin;
        const size_t keep = limit == end ? span : span - kMaxMatch;
        const bool last = k + 1 == stages_.size();
        size_t done = 0;
        for (const LzhufToken &t : path_) {
            if (done > 0 && done >= keep)
                break;
            const int symbol = t.length == 1 ? t.value : t.length + LZ_LITERALS - kMinMatch;
            // Before a symbol that halves the counts, the span up to it
            // closes with the counts it reached.
            if (!last && s.counts.Full())
                Close(s, s.begin + done);
            s.counts.Add(symbol);
            if (last) {
                if (t.length == 1)
                    out_.Literal(uint8_t(t.value));
                else
                    out_.Match(t.length, t.value);
            }
            done += t.length;
        }
        s.begin += done;
        if (s.begin == end) {
            if (!last)
                Close(s, end);
            s.done = true;
        }
    }

    // Closes stage S's span before POS with the counts it reached.
    static void Close(Stage &s, size_t pos) {
        s.closed.push_back({s.spanBegin, {}});
        SymbolPrices(s.counts, s.closed.back().price);
        s.spanBegin = pos;
    }

    // Least-cost steps from BEGIN to exactly LIMIT, into path_.
    void Parse(size_t begin, size_t limit, const uint32_t *price) {
        const size_t span = limit - begin;
        for (size_t i = 1; i <= span + kMaxMatch; ++i)
            cost_[i] = kUnreached;
        cost_[0] = 0;
        // The price of each match length, by length.
        uint32_t lengthPrice[kMaxMatch + 1 + kLanes] = {};
        for (int len = kMinMatch; len <= kMaxMatch; ++len)
            lengthPrice[len] = price[len + LZ_LITERALS - kMinMatch];
        // Ties go to the later start, which puts the long steps first: the
        // stretch's forced end then costs only its last steps.
        for (size_t i = 0; i < span; ++i) {
            const uint32_t base = cost_[i];
            const uint8_t byte = buf_[begin + i];
            const uint32_t lit = base + price[byte];
            if (lit <= cost_[i + 1]) {
                cost_[i + 1] = lit;
                from_[i + 1] = 1u << 16 | byte;
            }
            int count;
            const LzMatch *m = store_.At(begin + i, &count);
            int len = kMinMatch;
            for (int k = 0; k < count; ++k) {
                const uint32_t head = base + distPrice_[m[k].distance >> POS_LOW_BITS];
                len = Relax(i, len, m[k].length, head, m[k].distance, lengthPrice);
            }
        }
        path_.clear();
        for (size_t i = span; i > 0; i -= from_[i] >> 16)
            path_.push_back({uint16_t(from_[i] >> 16), uint16_t(from_[i])});
        std::reverse(path_.begin(), path_.end());
    }

    // Offers the steps of LEN to LAST bytes at DISTANCE from position I, at
    // HEAD plus the length's price; the next length to offer.
    int Relax(size_t i, int len, int last, uint32_t head, uint32_t distance,
              const uint32_t *lengthPrice) {
        uint32_t *cost = &cost_[i];
        uint32_t *from = &from_[i];
#ifdef __SSE2__
        // Four lengths at a time; lanes past LAST keep what they hold. Costs
        // stay below 2^31 (a stretch of 4096 steps at under 2^16 each), so
        // the signed comparison serves.
        const __m128i lane = _mm_set_epi32(3, 2, 1, 0);
        const __m128i vhead = _mm_set1_epi32(int(head));
        __m128i step = _mm_add_epi32(_mm_set1_epi32(int(uint32_t(len) << 16 | distance)),
                                     _mm_slli_epi32(lane, 16));
        for (; len <= last; len += kLanes) {
            const __m128i c =
                _mm_add_epi32(vhead, _mm_loadu_si128((const __m128i *)(lengthPrice + len)));
            const __m128i old = _mm_loadu_si128((const __m128i *)(cost + len));
            const __m128i keep = _mm_or_si128(_mm_cmpgt_epi32(c, old),
                                              _mm_cmpgt_epi32(lane, _mm_set1_epi32(last - len)));
            _mm_storeu_si128((__m128i *)(cost + len),
                             _mm_or_si128(_mm_and_si128(keep, old), _mm_andnot_si128(keep, c)));
            const __m128i was = _mm_loadu_si128((const __m128i *)(from + len));
            _mm_storeu_si128((__m128i *)(from + len),
                             _mm_or_si128(_mm_and_si128(keep, was), _mm_andnot_si128(keep, step)));
            step = _mm_add_epi32(step, _mm_set1_epi32(kLanes << 16));
        }
        return last + 1;
#else
        for (; len <= last; ++len) {
            const uint32_t c = head + lengthPrice[len];
            if (c <= cost[len]) {
                cost[len] = c;
                from[len] = uint32_t(len) << 16 | distance;
            }
        }
        return len;
#endif
    }

    const std::vector<uint8_t> &buf_;
    MatchStore store_;
    StreamWriter out_;
    std::vector<Stage> stages_;
    // Per position of the stretch: the least cost that reaches it, and the
    // step that does (length << 16 | literal byte or distance).
    std::vector<uint32_t> cost_, from_;
    std::vector<LzhufToken> path_;
    uint32_t distPrice_[POS_UPPER_VALUES];
};

std::vector<uint8_t> PackOptimal(const std::vector<uint8_t> &buf, int stages, size_t limit,
                                 LzhufStats *stats) {
    Pipeline pipeline(buf, stages, stats, limit);
    return pipeline.Run();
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
    return PackOptimal(buffer, level + 3, limit, stats);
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
