// The payload check over installer files damaged in one way each.
#include "anchor.h"
#include "integrity.h"
#include "bytes.h"
#include "payload_records.h"
#include "pe_builder.h"
#include "writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <unistd.h>

namespace {

// These ten characters and a separator are the 11 that start the path sum in
// TargetPathsMustFitWithTheirTemporaryName. A longer directory here would shift that test's limit.
const char kWindows[] = "C:\\WINDOWS";

// EXPANDED left at 0 means the data is stored as it is: SoundPayloadIsSummed counts such an entry
// by its stored size. The extension is copied without its terminating zero.
InstallerEntry Entry(size_t size, uint8_t fill, const char *extension, uint32_t expanded = 0) {
    InstallerEntry e;
    e.data.assign(size, fill);
    e.expandedSize = expanded;
    memcpy(e.extension, extension, strlen(extension));
    return e;
}

// A stub followed by a payload of three entries: the saver, a packed main
// data file and a further file. The entries' data are 0xCC bytes.
struct Installer {
    std::vector<uint8_t> bytes;
    // File offset at which the payload begins. Record positions are computed from it, so they stay
    // valid while a test patches or cuts the bytes.
    uint32_t anchor;
    // INDEX is not checked against the table. Record(3) is the terminator, and Record(4) is the
    // first byte behind it.
    uint32_t Record(int index) const { return (uint32_t)RecordAt(anchor, index); }
    uint32_t Checksums() const { return Record(4); } // after the three records and the terminator
    // There is no bounds check: AT and the three bytes behind it must still exist. Cases that both
    // patch and cut therefore patch first.
    void Put32(uint32_t at, uint32_t value) { PutLE32(bytes.data() + at, value); }
};

// Each case starts from a fresh copy of this file and changes one thing, so that the reported
// problem can come from that change alone.
Installer Sound() {
    PeFile stub = BuildPe(PeShape{});
    InstallerContents contents;
    memcpy(contents.title, "Aquarium  ", 10);
    // The packed entry expands 10 bytes to 240, exactly 24 for each stored byte. It sits on the
    // bound, so one byte more is already refused.
    contents.entries = {Entry(300, 0xCC, ".SCR"), Entry(10, 0xCC, ".DAT", 240),
                        Entry(50, 0xCC, ".MID")};
    Installer f{stub.bytes, stub.anchor};
    // The stub must end exactly at the anchor, because the payload is appended there and its
    // records hold offsets counted from the start of the file.
    f.bytes.resize(stub.anchor);
    std::vector<uint8_t> payload = BuildPayload(stub.anchor, contents);
    f.bytes.insert(f.bytes.end(), payload.begin(), payload.end());
    return f;
}

// Checks BYTES as installer NAME; SPARSETO extends the file with a hole.
PayloadSummary Check(const std::vector<uint8_t> &bytes, const char *name = "Aquarium.exe",
                     off_t sparseTo = 0) {
    // The process number keeps test processes that run side by side from overwriting each other's
    // file.
    std::string path = ::testing::TempDir() + "integrity_" + std::to_string(getpid());
    WriteFileBytes(path, bytes);
    // The hole reads as zeros and need not take up disk space, so a case can have hundreds of
    // megabytes behind its table.
    if (sparseTo) {
        EXPECT_EQ(truncate(path.c_str(), sparseTo), 0);
    }
    PayloadSummary s;
    HFILE h = OpenPayloadFile(path.c_str());
    // The position is noted before the check so that the comparison below can show that
    // CheckPayload put it back. An unopened file has none to compare.
    LONG before = h == HFILE_ERROR ? -1 : _llseek(h, 0, FILE_CURRENT);
    CheckPayload(h, name, kWindows, &s);
    if (h != HFILE_ERROR) {
        EXPECT_EQ(_llseek(h, 0, FILE_CURRENT), before) << "the handle was left elsewhere";
        _lclose(h);
    }
    unlink(path.c_str());
    return s;
}

TEST(CheckPayload, SoundPayloadIsSummed) {
    Installer f = Sound();
    PayloadSummary s = Check(f.bytes);
    EXPECT_EQ(s.Problem, PAYLOAD_SOUND);
    // -1 stands for no entry; a fault in one entry gives that entry's index instead.
    EXPECT_EQ(s.EntryIndex, -1);
    EXPECT_STREQ(s.Title, "Aquarium  ");
    EXPECT_EQ(s.FirstFileNumber, 2);
    EXPECT_EQ(s.EntryCount, 3u);
    // The packed entry counts with its expanded size and the others with their stored size: 300 +
    // 240 + 50 = 590, not 360.
    EXPECT_EQ(s.TotalBytes, 300u + 240 + 50);
    EXPECT_EQ(s.FileSize, f.bytes.size());
    EXPECT_EQ(s.Protected, 1);
    EXPECT_EQ(s.ChecksumsAt, f.Checksums());
}

TEST(CheckPayload, ChecksumRecordDamageAndAbsence) {
    const struct {
        const char *what;
        std::function<void(Installer &)> change;
        int problem;
        // Protected is 1 only when the checksum record is there and matches. A missing record
        // gives 0 as well, though the payload still counts as sound.
        int isProtected;
    } cases[] = {
        {"a flipped bit in the title", [](Installer &f) { f.bytes[f.anchor + 3] ^= 1; },
         PAYLOAD_CHECKSUM_MISMATCH, 0},
        {"a flipped bit in an extension",
         [](Installer &f) { f.bytes[f.Record(2) + RECORD_EXTENSION + 1] ^= 1; },
         PAYLOAD_CHECKSUM_MISMATCH, 0},
        {"a flipped bit in the table's CRC",
         [](Installer &f) { f.bytes[f.Checksums() + PAYLOAD_CHECKSUM_MAGIC_SIZE + 1] ^= 1; },
         PAYLOAD_CHECKSUM_MISMATCH, 0},
        // Another byte there: a file without the record, read as before.
        {"a flipped bit in the magic", [](Installer &f) { f.bytes[f.Checksums()] ^= 1; },
         PAYLOAD_SOUND, 0},
        // The data in front of the table, so that only the record is cut.
        {"cut inside the record",
         [](Installer &f) {
             // At offset 0 the entries end at byte 300 or before, so the cut at the file's end
             // does not touch them. Otherwise PAYLOAD_DATA_OUTSIDE would be reported instead of
             // the cut record.
             for (int i = 0; i < 3; i++)
                 f.Put32(f.Record(i), 0);
             f.bytes.resize(f.Checksums() + PAYLOAD_CHECKSUM_FIXED_SIZE + 11);
         },
         PAYLOAD_CHECKSUMS_CUT, 0},
        {"cut after the magic",
         [](Installer &f) {
             for (int i = 0; i < 3; i++)
                 f.Put32(f.Record(i), 0);
             // The magic is still whole, so the record counts as present and its missing rest as a
             // cut. With a changed magic byte it would count as absent.
             f.bytes.resize(f.Checksums() + PAYLOAD_CHECKSUM_MAGIC_SIZE);
         },
         PAYLOAD_CHECKSUMS_CUT, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Installer f = Sound();
        c.change(f);
        PayloadSummary s = Check(f.bytes);
        EXPECT_EQ(s.Problem, c.problem) << PayloadProblemText(s.Problem);
        EXPECT_EQ(s.EntryIndex, -1);
        EXPECT_EQ(s.Protected, c.isProtected);
    }
}

TEST(ReadEntryChecksum, GivesEachEntrysCrcAndLeavesTheHandle) {
    Installer f = Sound();
    std::string path = ::testing::TempDir() + "checksums_" + std::to_string(getpid());
    WriteFileBytes(path, f.bytes);
    HFILE h = OpenPayloadFile(path.c_str());
    ASSERT_NE(h, HFILE_ERROR);
    PayloadSummary s;
    // This call comes first because it fills the summary from which ReadEntryChecksum works.
    ASSERT_EQ(CheckPayload(h, "Aquarium.exe", kWindows, &s), PAYLOAD_SOUND);
    const size_t sizes[] = {300, 10, 50};
    for (DWORD i = 0; i < 3; i++) {
        std::vector<uint8_t> data(sizes[i], 0xCC);
        DWORD crc = 1;
        // A position unrelated to any entry, set anew each time, shows that the call returns the
        // handle to where it was.
        _llseek(h, 1234, FILE_BEGIN);
        EXPECT_EQ(ReadEntryChecksum(h, &s, i, &crc), 1);
        EXPECT_EQ(crc, crc32(0, data.data(), (uInt)data.size())) << i;
        EXPECT_EQ(_llseek(h, 0, FILE_CURRENT), 1234);
    }
    // Starting from 1 makes the 0 expected below proof that a refused call writes its output too.
    DWORD crc = 1;
    // Index 3 is one past the last of the three entries.
    EXPECT_EQ(ReadEntryChecksum(h, &s, 3, &crc), 0);
    // Without a verified record even entry 0, which was readable above, is refused.
    s.Protected = 0;
    EXPECT_EQ(ReadEntryChecksum(h, &s, 0, &crc), 0);
    EXPECT_EQ(crc, 0u);
    _lclose(h);
    unlink(path.c_str());
}

TEST(CheckPayload, UnreadableHandle) {
    PayloadSummary s;
    EXPECT_EQ(CheckPayload(HFILE_ERROR, "Aquarium.exe", kWindows, &s), PAYLOAD_UNREADABLE);
}

TEST(CheckPayload, EachDamageIsRefusedWithItsReason) {
    const struct {
        const char *what;
        std::function<void(Installer &)> damage;
        int problem;
        // Index of the entry that must be named, or -1 when the fault belongs to the header or the
        // table as a whole.
        int entry;
        off_t sparseTo;
    } cases[] = {
        {"the bare stub", [](Installer &f) { f.bytes.resize(f.anchor + 4); }, PAYLOAD_HEADER_CUT,
         -1, 0},
        {"cut inside the header",
         [](Installer &f) { f.bytes.resize(f.anchor + PAYLOAD_HEADER_SIZE - 1); },
         PAYLOAD_HEADER_CUT, -1, 0},
        // Records are checked as they are read: the data behind a cut table
        // is gone with it.
        {"cut inside the table", [](Installer &f) { f.bytes.resize(f.Record(1) + 5); },
         PAYLOAD_DATA_OUTSIDE, 0, 0},
        {"cut inside the terminator, data in front of the table",
         [](Installer &f) {
             // Offset 0 keeps the entries inside the shortened file. With their own offsets the
             // first would be reported as outside before the check came to the terminator.
             for (int i = 0; i < 3; i++)
                 f.Put32(f.Record(i), 0);
             // Record(4) is the end of the terminator, so this removes just its last byte.
             f.bytes.resize(f.Record(4) - 1);
         },
         PAYLOAD_NO_TERMINATOR, -1, 0},
        {"terminator first",
         [](Installer &f) {
             // The old table has to go first, because the second resize writes zeros only to bytes
             // it adds. The result is one record of zeros, which ends the table before any entry.
             f.bytes.resize(f.Record(0));
             f.bytes.resize(f.Record(1), 0);
         },
         PAYLOAD_NO_ENTRIES, -1, 0},
        {"one byte short", [](Installer &f) { f.bytes.pop_back(); }, PAYLOAD_DATA_OUTSIDE, 2, 0},
        {"cut in the stored data", [](Installer &f) { f.bytes.resize(f.bytes.size() - 200); },
         PAYLOAD_DATA_OUTSIDE, 0, 0},
        // The terminator becomes an entry of the file's first byte, and the
        // record after it is read from the entries' data.
        {"a flipped bit in the terminator",
         [](Installer &f) { f.Put32(f.Record(3) + RECORD_STORED_SIZE, 1); }, PAYLOAD_DATA_OUTSIDE,
         4, 0},
        {"an end that wraps in 32 bits",
         [](Installer &f) {
             // 0xFFFFFF00 + 0x200 is 0x100000100. Kept to 32 bits that would be 0x100, an end that
             // seems to lie well inside the file.
             f.Put32(f.Record(2), 0xFFFFFF00u);
             f.Put32(f.Record(2) + RECORD_STORED_SIZE, 0x200);
         },
         PAYLOAD_DATA_OUTSIDE, 2, 0},
        {"an offset of 2 GiB", [](Installer &f) { f.Put32(f.Record(1), MAX_INSTALLER_FILE_SIZE); },
         PAYLOAD_DATA_OUTSIDE, 1, 0},
        {"expansion past 24 bytes a stored byte",
         [](Installer &f) { f.Put32(f.Record(1) + RECORD_EXPANDED_SIZE, 241); },
         PAYLOAD_EXPANSION_IMPOSSIBLE, 1, 0},
        {"expansion to 2 GiB",
         [](Installer &f) {
             // With 256 MiB stored, 2 GiB is only 8 bytes for each stored byte. The ratio passes,
             // and the size itself is what must be refused. The sparse file is long enough to hold
             // the stored data.
             f.Put32(f.Record(1) + RECORD_STORED_SIZE, 0x10000000);
             f.Put32(f.Record(1) + RECORD_EXPANDED_SIZE, MAX_INSTALLER_FILE_SIZE);
         },
         PAYLOAD_EXPANSION_IMPOSSIBLE, 1, 0x10010000},
        // Three entries on the same 89.5 MB of a sparse file, each expanding
        // to 2 GiB less one byte.
        {"sizes past 32 bits",
         [](Installer &f) {
             for (int i = 0; i < 3; i++) {
                 f.Put32(f.Record(i), f.Record(4));
                 // 0x5555556 * 24 is 0x80000010, just enough for 2 GiB less one byte; one stored
                 // byte fewer would fail on the ratio instead.
                 f.Put32(f.Record(i) + RECORD_STORED_SIZE, 0x5555556);
                 // Two such sizes add up to 0xFFFFFFFE and still fit in 32 bits. The third passes
                 // the limit, so entry 2 is the one named.
                 f.Put32(f.Record(i) + RECORD_EXPANDED_SIZE, MAX_INSTALLER_FILE_SIZE - 1);
             }
         },
         PAYLOAD_TOTAL_TOO_LARGE, 2, 0x5600000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Installer f = Sound();
        c.damage(f);
        PayloadSummary s = Check(f.bytes, "Aquarium.exe", c.sparseTo);
        EXPECT_EQ(s.Problem, c.problem) << PayloadProblemText(s.Problem);
        EXPECT_EQ(s.EntryIndex, c.entry);
    }
}

TEST(CheckPayload, ExpansionBoundIsInclusive) {
    Installer f = Sound();
    // 10 * 24 = 240 is the last size accepted; the table above has 241 refused.
    f.Put32(f.Record(1) + RECORD_EXPANDED_SIZE, 10 * MAX_EXPANSION_PER_STORED_BYTE);
    EXPECT_EQ(Check(f.bytes).Problem, PAYLOAD_SOUND);
}

TEST(CheckPayload, TargetPathsMustFitWithTheirTemporaryName) {
    // C:\WINDOWS\BRANOVIK\QUELLMAR\<base>\<base>.DAT: 11 + 18 + 2 * base + 5
    // characters, and one more for the temporary name, within 259.
    std::string fits(112, 'n'), tooLong(113, 'n');
    // With 112 characters the path has 11 + 18 + 224 + 5 = 258, and 259 with the temporary name's
    // extra one. With 113 it has 260 and 261.
    Installer f = Sound();
    EXPECT_EQ(Check(f.bytes, (fits + ".exe").c_str()).Problem, PAYLOAD_SOUND);
    PayloadSummary s = Check(f.bytes, (tooLong + ".exe").c_str());
    EXPECT_EQ(s.Problem, PAYLOAD_PATH_TOO_LONG);
    EXPECT_EQ(s.EntryIndex, 1);
    // LongName holds the file name alone, without its directories.
    EXPECT_EQ(std::string(s.LongName), tooLong + ".DAT");
    // Damage is named first.
    f.bytes.pop_back();
    EXPECT_EQ(Check(f.bytes, (tooLong + ".exe").c_str()).Problem, PAYLOAD_DATA_OUTSIDE);
}

} // namespace
