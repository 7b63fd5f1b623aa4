#include "decoder.h"
#include "streams.h"
#include "tree.h"
#include <assert.h>
#include <stdint.h>
#include <string.h>

// Bits are taken most significant first, bytes in file order. Every byte
// comes from ReadPtr's buffer while the entry's stored size lasts, and is 0
// after it. The reader runs ahead of the bits in use only as far as ReadPtr's
// last refill goes: a byte that would make ReadPtr read from the file is
// taken only when a bit-by-bit reader would take it, that is while the bit
// count is 8 or less at the start of a bit or byte read. So the file is read
// in the same blocks, and at the same points of the output, as byte by byte.
typedef uint64_t BitWord;
// A bit-by-bit read that starts with REFILL_AT bits or fewer takes a byte
// first, so that a byte read always finds its 8 bits.
enum { BIT_WORD_BITS = 64, REFILL_AT = 8 };
// The bits a symbol may take past its code: a distance, at most POS_MAX_BITS.
// Decoded in one go, a symbol of a DEPTH-bit code leaves the bit-by-bit
// reader's refills where they were only if more than REFILL_AT bits are still
// held at its last read, which starts at most DEPTH + POS_MAX_BITS - 1 bits
// in: so it needs DEPTH + ONE_GO_MARGIN bits held.
enum { ONE_GO_MARGIN = POS_MAX_BITS + REFILL_AT }; // 22

// The bit-by-bit paths near a refill, and the calls once per entry: rare
// enough to be compiled for size where the decoder's loop is compiled for speed.
#define RARE __attribute__((cold))

static CODER_STATE BYTE Window[LZ_WINDOW_SIZE];
static CODER_STATE BitWord BitBuffer; // the next bit is the top bit
static CODER_STATE int BitCount;      // valid bits at the top of BitBuffer
static CODER_STATE DWORD StoredLeft;  // stored bytes not yet taken
static CODER_STATE DWORD StoredSize;
static CODER_STATE DWORD ZeroBytes; // zero bytes taken in behind the stored size
static CODER_STATE FILE *Input;
static CODER_STATE WORD Mode;
static CODER_STATE DWORD Produced; // bytes the last decode produced
static CODER_STATE DWORD BytesCut; // bytes of its last match cut at the expanded size
// The nodes of the last symbol's code, from below the root down to its leaf.
static CODER_STATE WORD CodePath[TREE_NODES];

// The top ROOT_BITS levels of the tree as a table, indexed by the next
// ROOT_BITS bits: where the walk from the root stands after them (a leaf
// code, or the first child where the walk goes on), how many of the bits it
// used, and the nodes it passed, TREE_SPARE past them and in the two spare
// columns (a row is padded to a power of two). An exchange changes the child
// entries of its two nodes only; where the table holds one of them, the
// entries below it are filled again. Seven levels decode about 4 % faster
// than six under Wine (decode-bench.exe), and eight no faster than seven.
// A row: ROOT_BITS nodes and the two spare columns, 9, padded to 16.
enum { ROOT_BITS = 7, ROOT_ENTRIES = 1 << ROOT_BITS, ROOT_COLUMNS = 16 };
static_assert(ROOT_COLUMNS >= ROOT_BITS + 2, "a row holds its nodes and the two spare columns");
static CODER_STATE WORD RootNext[ROOT_ENTRIES];
static CODER_STATE BYTE RootDepth[ROOT_ENTRIES];
static CODER_STATE WORD RootPath[ROOT_ENTRIES * ROOT_COLUMNS]; // entry * ROOT_COLUMNS + column
// For each node the table holds, its place in the first of its entries;
// NOT_HELD for the others. Entry TREE_SPARE takes the writes for no node.
enum { NOT_HELD = 0xFFFF };
static CODER_STATE WORD NodeAt[TREE_SPARE + 1];

// Puts node N at place AT of RootPath.
static inline void PlaceNode(int at, int n) {
    assert(at >= 0 && at < ROOT_ENTRIES * ROOT_COLUMNS && n >= 0 && n <= TREE_SPARE);
    int old = RootPath[at], oldAt = NodeAt[old];
    // The old node keeps a place it has been given elsewhere meanwhile.
    NodeAt[old] = (WORD)(oldAt == at ? NOT_HELD : oldAt);
    RootPath[at] = (WORD)n;
    NodeAt[n] = (WORD)at;
}

// Fills COUNT entries from FIRST, whose walk stands at V after LEVEL bits,
// the last first: so a node's place ends in the first of its entries.
static void FillEntries(int first, int count, int level, int v) {
    int e, i, w, n;
    for (e = first + count - 1; e >= first; e--) {
        w = v;
        for (i = level; i < ROOT_BITS && w < TREE_NODES; i++) {
            n = w + ((e >> (ROOT_BITS - 1 - i)) & 1);
            PlaceNode(e * ROOT_COLUMNS + i, n);
            w = TreeChild[n];
        }
        RootNext[e] = (WORD)w;
        RootDepth[e] = (BYTE)i;
        for (; i < ROOT_BITS; i++)
            PlaceNode(e * ROOT_COLUMNS + i, TREE_SPARE);
    }
}

static void BuildRootTable(void) {
    int e;
    memset(NodeAt, 0xFF, sizeof NodeAt);
    for (e = 0; e < ROOT_ENTRIES; e++)
        RootPath[e * ROOT_COLUMNS + ROOT_BITS] = RootPath[e * ROOT_COLUMNS + ROOT_BITS + 1] =
            TREE_SPARE;
    FillEntries(0, ROOT_ENTRIES, 0, TreeChild[TREE_ROOT]);
}

// Fills the table again below node C, which it holds.
static void RefillBelow(int c) {
    int at = NodeAt[c];
    int level = at % ROOT_COLUMNS + 1;
    assert(at != NOT_HELD && level <= ROOT_BITS);
    if (level == ROOT_BITS)
        RootNext[at / ROOT_COLUMNS] = TreeChild[c];
    else
        FillEntries(at / ROOT_COLUMNS, 1 << (ROOT_BITS - level), level, TreeChild[c]);
}

static inline int ExchangeAndCheck(int c, WORD k) {
    int l = ExchangeNodes(c, k);
    // A place has bits clear that NOT_HELD has set, so the two ANDed are
    // NOT_HELD only where neither node is held.
    if ((NodeAt[c] & NodeAt[l]) != NOT_HELD) {
        if (NodeAt[c] != NOT_HELD)
            RefillBelow(c);
        if (NodeAt[l] != NOT_HELD)
            RefillBelow(l);
    }
    return l;
}

// Bit by bit, as a plain reader takes them: while 8 or fewer bits are left,
// one more byte, which may cost ReadPtr a read from the file.
RARE static void FillBits(void) {
    BYTE b;
    assert(BitCount >= 0 && BitCount <= BIT_WORD_BITS);
    while (BitCount <= REFILL_AT) {
        b = 0;
        if (StoredLeft > 0) {
            b = (BYTE)ReadPtr(Input, Mode, StoredLeft);
            StoredLeft--;
        } else {
            ZeroBytes++;
        }
        BitBuffer |= (BitWord)b << (BIT_WORD_BITS - 8 - BitCount);
        BitCount += 8;
    }
}

RARE static int NextBit(void) {
    int bit;
    FillBits();
    bit = (int)(BitBuffer >> (BIT_WORD_BITS - 1));
    BitBuffer <<= 1;
    BitCount--;
    return bit;
}

RARE static int NextByte(void) {
    int b;
    FillBits();
    b = (int)(BitBuffer >> (BIT_WORD_BITS - 8));
    BitBuffer <<= 8;
    BitCount -= 8;
    return b;
}

RARE static int ReadPosition(void) {
    int b = NextByte();
    int v = PosUpperTable[b];
    int n = PosLengthTable[b];
    // The byte held the code of N bits and the first 8 - N lower bits.
    for (n -= POS_CODE_BITS - POS_LOW_BITS; n > 0; n--)
        b = 2 * b + NextBit();
    return (v << POS_LOW_BITS) + (b & POS_LOW_MASK);
}

// Counts node C and every node above it, exchanging where the order breaks.
static void CountUp(size_t c) {
    WORD k;
    do {
        k = ++TreeFreq[c];
        if (k > TreeFreq[c + 1])
            c = (size_t)ExchangeAndCheck((int)c, k);
        c = TreeParent[c];
    } while (c != 0);
}

// AdaptTree for a symbol just decoded: its path from the leaf to the root is
// CodePath[ROOT_BITS..DEPTH-1] below the table and TOP[0..ROOT_BITS-1] within
// it (TREE_SPARE past the code's end), until an exchange moves the walk
// elsewhere; from there the walk follows the parents.
static inline void AdaptAlongPath(int symbol, const WORD *top, int depth) {
    size_t c;
    int i;
    WORD k;
    if (TreeFreq[TREE_ROOT] == TREE_FREQ_LIMIT) {
        AdaptTree(symbol);
        BuildRootTable();
        return;
    }
    while (depth > ROOT_BITS) {
        c = CodePath[--depth];
        k = ++TreeFreq[c];
        if (k > TreeFreq[c + 1])
            goto exchange;
    }
    // A fixed count of steps, so that the code's length costs no branch.
#pragma GCC unroll 8
    for (i = ROOT_BITS - 1; i >= 0; i--) {
        c = top[i];
        k = ++TreeFreq[c];
        if (k > TreeFreq[c + 1])
            goto exchange;
    }
    TreeFreq[TREE_ROOT]++; // below the sentinel, never exchanged
    return;
exchange:
    c = TreeParent[ExchangeAndCheck((int)c, k)];
    if (c != 0)
        CountUp(c);
}

// Bit by bit, for the symbols near a refill of ReadPtr's buffer.
RARE static int ReadSymbol(void) {
    int c = TreeChild[TREE_ROOT];
    while (c < TREE_NODES)
        c = TreeChild[c + NextBit()];
    c -= TREE_NODES;
    if (TreeFreq[TREE_ROOT] == TREE_FREQ_LIMIT) {
        AdaptTree(c);
        BuildRootTable();
    } else {
        CountUp(TreeParent[TREE_NODES + c]);
    }
    return c;
}

// Copies LENGTH bytes (3 to 30) as two blocks, the first and the last bytes,
// which may overlap each other; everything is read before it is written.
static inline void CopyShort(BYTE *to, const BYTE *from, int length) {
    uint64_t a, b;
    uint32_t x, y;
    if (length >= 16) {
        BYTE head[16], tail[16];
        memcpy(head, from, 16);
        memcpy(tail, from + length - 16, 16);
        memcpy(to, head, 16);
        memcpy(to + length - 16, tail, 16);
    } else if (length >= 8) {
        memcpy(&a, from, 8);
        memcpy(&b, from + length - 8, 8);
        memcpy(to, &a, 8);
        memcpy(to + length - 8, &b, 8);
    } else if (length >= 4) {
        memcpy(&x, from, 4);
        memcpy(&y, from + length - 4, 4);
        memcpy(to, &x, 4);
        memcpy(to + length - 4, &y, 4);
    } else {
        to[0] = from[0];
        to[1] = from[1];
        to[2] = from[2];
    }
}

// Copies LENGTH bytes from window position P on through WritePtr, byte by
// byte, so that the copy may overlap what it writes; returns the new R.
RARE static int CopyThroughStream(FILE *output, int r, int p, int length, WORD mode,
                                  DWORD expected) {
    int n, b;
    for (n = 0; n < length; n++) {
        b = Window[(p + n) & LZ_WINDOW_MASK];
        WritePtr(output, (BYTE)b, mode, expected);
        Window[r] = (BYTE)b;
        r = (r + 1) & LZ_WINDOW_MASK;
    }
    return r;
}

// DecodeStream's loop works on copies of the bit reader's and the streams'
// state in locals, which the compiler keeps in registers: LOAD_REGISTERS
// takes the state in, STORE_REGISTERS hands it back, around every call that
// uses it. Macros over the loop's locals, so that no address of them is taken
// and the copies stay out of memory. PARTS says which state the call uses:
// a constant, so only the copies of those parts are compiled.
// ZeroBytes travels as zeroBits, 8 for each zero byte taken in behind the
// stored size.
enum { READER_STATE = 1, WRITER_STATE = 2 };
#define LOAD_REGISTERS(parts)                                                                      \
    do {                                                                                           \
        if (READER_STATE & (parts)) {                                                              \
            bits = BitBuffer;                                                                      \
            count = BitCount;                                                                      \
            left = StoredLeft;                                                                     \
            zeroBits = ZeroBytes * 8;                                                              \
            inNext = InNext;                                                                       \
            inAvail = InAvailable;                                                                 \
        }                                                                                          \
        if (WRITER_STATE & (parts)) {                                                              \
            outFill = OutFill;                                                                     \
            outLimit = OutThresholdSet ? OutThreshold - 1 : 0;                                     \
            assert(outFill >= 0 && outLimit < STREAM_BUFFER_SIZE);                                 \
        }                                                                                          \
    } while (0)
#define STORE_REGISTERS(parts)                                                                     \
    do {                                                                                           \
        if (READER_STATE & (parts)) {                                                              \
            BitBuffer = bits;                                                                      \
            BitCount = count;                                                                      \
            StoredLeft = left;                                                                     \
            ZeroBytes = zeroBits / 8;                                                              \
            InNext = (short)inNext;                                                                \
            InAvailable = (short)inAvail;                                                          \
        }                                                                                          \
        if (WRITER_STATE & (parts))                                                                \
            OutFill = (short)outFill;                                                              \
    } while (0)

int DecodeStream(FILE *input, FILE *output, DWORD expandedSize, DWORD storedSize, WORD mode) {
    DWORD produced, expected, left, zeroBits;
    BitWord bits, word;
    int count, inNext, inAvail, outFill, outLimit, result;
    int r, c, p, entry, depth, b, n, length;
    int distance = 0;
    BYTE *out;

    BitBuffer = 0;
    BitCount = 0;
    StoredSize = storedSize;
    StoredLeft = storedSize;
    ZeroBytes = 0;
    Produced = 0;
    BytesCut = 0;
    if (expandedSize == 0)
        return DECODE_OK;
    ResetTree();
    BuildRootTable();
    // The last LZ_LOOKAHEAD positions are written before a sound stream reads them.
    memset(Window, ' ', LZ_WINDOW_START);
    r = LZ_WINDOW_START;
    produced = 0;
    Input = input;
    Mode = mode;
    expected = expandedSize;
    result = DECODE_OK;

    LOAD_REGISTERS(READER_STATE | WRITER_STATE);

    // Counted without sign, so that no expanded size below 2^32 can wrap it.
    while (produced < expected) {
        // Top up to more than 56 bits from what ReadPtr already holds, or
        // from the zero bytes behind the stored size, never reading the
        // file. Bits below COUNT are 0 or the true bits of the next byte.
        if (count <= BIT_WORD_BITS - 8) {
            if (inAvail >= 8) {
                assert(inNext >= 0 && inNext + inAvail <= STREAM_BUFFER_SIZE);
                memcpy(&word, InBuffer + inNext, 8);
                bits |= __builtin_bswap64(word) >> count;
                n = (BIT_WORD_BITS - 1 - count) >> 3;
                inNext += n;
                inAvail -= n;
                left -= (DWORD)n;
                count += 8 * n;
            } else {
                while (count <= BIT_WORD_BITS - 8) {
                    if (left == 0) {
                        zeroBits += 8;
                        count += 8;
                    } else if (inAvail >= 1) {
                        bits |= (BitWord)InBuffer[inNext++] << (BIT_WORD_BITS - 8 - count);
                        inAvail--;
                        left--;
                        count += 8;
                    } else {
                        break;
                    }
                }
            }
        }

        assert(count >= 0 && count <= BIT_WORD_BITS);
        entry = (int)(bits >> (BIT_WORD_BITS - ROOT_BITS));
        c = RootNext[entry];
        depth = RootDepth[entry];
        word = bits << depth;
        // The walk's length is as unpredictable as the code's, but a fixed
        // count of branch-free steps here (and in the counting below the
        // table) costs the decoder as much as the mispredictions it saves.
        while (c < TREE_NODES) {
            p = c + (int)(word >> (BIT_WORD_BITS - 1));
            word <<= 1;
            assert(depth < TREE_NODES);
            CodePath[depth++] = (WORD)p;
            c = TreeChild[p];
        }
        c -= TREE_NODES;
        assert(c >= 0 && c < TREE_SYMBOLS);
        // A bit-by-bit reader takes the next byte as soon as REFILL_AT or
        // fewer bits are left at a read. If that byte costs ReadPtr a read
        // from the file (the top-up leaves 56 bits or fewer only then), a
        // symbol that may get that far, its distance included, is decoded
        // bit by bit, so that the read comes at the same point; so is one
        // that may need more bits than are held.
        // Zero bits behind the stored size are counted in too, so that a
        // symbol taken here never reaches into them.
        if (depth + ONE_GO_MARGIN + (int)zeroBits <= count) {
            AdaptAlongPath(c, RootPath + entry * ROOT_COLUMNS, depth);
            if (c < LZ_LITERALS) {
                bits = word;
                count -= depth;
            } else {
                b = (int)(word >> (BIT_WORD_BITS - POS_CODE_BITS));
                n = PosLengthTable[b] + POS_LOW_BITS;
                distance = (PosUpperTable[b] << POS_LOW_BITS) +
                           (int)((word >> (BIT_WORD_BITS - n)) & POS_LOW_MASK);
                bits = word << n;
                count -= depth + n;
            }
            // Taken in one go: none of the symbol's bits were zero bits.
            assert((DWORD)count >= zeroBits);
        } else {
            STORE_REGISTERS(READER_STATE);
            c = ReadSymbol();
            if (c >= LZ_LITERALS)
                distance = ReadPosition();
            LOAD_REGISTERS(READER_STATE);
            // The bytes behind a short read are not the entry's.
            if (InFailed) {
                result = DECODE_READ_FAILED;
                break;
            }
            // The zero bits sit below the stored ones: a symbol that reached
            // into them needs bits the entry does not have.
            if ((DWORD)count < zeroBits) {
                result = DECODE_CUT_SHORT;
                break;
            }
        }
        if (c < LZ_LITERALS)
            goto literal;
        assert(distance >= 0 && distance < LZ_WINDOW_SIZE);

        // A match copies from DISTANCE + 1 bytes back, byte by byte, so that
        // it may overlap what it writes; distance 0 repeats the last byte.
        length = c - (LZ_LITERALS - LZ_THRESHOLD - 1);
        p = r - distance - 1;
        if ((DWORD)length > expected - produced) {
            // The last match is cut at the expanded size.
            BytesCut = (DWORD)length - (expected - produced);
            length = (int)(expected - produced);
            STORE_REGISTERS(WRITER_STATE);
            r = CopyThroughStream(output, r, p, length, mode, expected);
            LOAD_REGISTERS(WRITER_STATE);
            produced += (DWORD)length;
            if (OutFailed)
                result = DECODE_WRITE_FAILED;
            break;
        } else if (outFill + length <= outLimit && distance >= length &&
                   (p & LZ_WINDOW_MASK) + length <= LZ_WINDOW_SIZE &&
                   r + length <= LZ_WINDOW_SIZE) {
            // Source and copy apart and neither broken by the window's end:
            // whole blocks, each read before it is written.
            assert(length >= LZ_THRESHOLD + 1 && length <= LZ_LOOKAHEAD);
            out = OutBuffer + outFill;
            outFill += length;
            p &= LZ_WINDOW_MASK;
            CopyShort(Window + r, Window + p, length);
            CopyShort(out, Window + r, length);
            r = (r + length) & LZ_WINDOW_MASK;
        } else if (outFill + length <= outLimit) {
            out = OutBuffer + outFill;
            outFill += length;
            for (n = 0; n < length; n++) {
                b = Window[(p + n) & LZ_WINDOW_MASK];
                Window[r] = (BYTE)b;
                r = (r + 1) & LZ_WINDOW_MASK;
                out[n] = (BYTE)b;
            }
        } else {
            STORE_REGISTERS(WRITER_STATE);
            r = CopyThroughStream(output, r, p, length, mode, expected);
            LOAD_REGISTERS(WRITER_STATE);
            if (OutFailed) {
                produced += (DWORD)length;
                result = DECODE_WRITE_FAILED;
                break;
            }
        }
        produced += (DWORD)length;
        continue;
    literal:
        if (outFill < outLimit) {
            OutBuffer[outFill++] = (BYTE)c;
        } else {
            STORE_REGISTERS(WRITER_STATE);
            WritePtr(output, (BYTE)c, mode, expected);
            LOAD_REGISTERS(WRITER_STATE);
            if (OutFailed) {
                produced++;
                result = DECODE_WRITE_FAILED;
                break;
            }
        }
        Window[r] = (BYTE)c;
        r = (r + 1) & LZ_WINDOW_MASK;
        produced++;
    }
    assert(produced <= expected);
    STORE_REGISTERS(READER_STATE | WRITER_STATE);
    Produced = produced;
    return result;
}
#undef LOAD_REGISTERS
#undef STORE_REGISTERS

RARE int DecodeEntry(FILE *input, FILE *output, DWORD expandedSize, DWORD storedSize) {
    ReadPtr(NULL, 0, 0);
    WritePtr(NULL, 0, 0, 0);
    return DecodeStream(input, output, expandedSize, storedSize, DECODE_MODE);
}

RARE void LastDecodeReport(DecodeReport *report) {
    // Bits taken in: the stored ones, then 8 for each zero byte; BitCount of
    // them are still unused, the zero bits last.
    uint64_t taken = (uint64_t)(StoredSize - StoredLeft) * 8 + (uint64_t)ZeroBytes * 8;
    assert((uint64_t)BitCount <= taken);
    uint64_t used = taken - (uint64_t)BitCount;
    uint64_t stored = (uint64_t)StoredSize * 8;
    report->Produced = Produced;
    report->BytesCut = BytesCut;
    report->StoredBitsLeft = used < stored ? stored - used : 0;
    report->StoredChecksum = InChecksum;
}
