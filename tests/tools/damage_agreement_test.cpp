// The installer and `qminst test` over one corpus of damaged and odd but
// valid files, each with and without the checksum record: the installer's
// check (CheckPayload, then each entry by the payload's damage rule as the
// installer stages it) refuses a file exactly when `qminst test` fails it,
// and they fail the same entries.
#include "anchor.h"
#include "bytes.h"
#include "crc32.h"
#include "damage.h"
#include "decoder.h"
#include "encoder.h"
#include "integrity.h"
#include "payload_records.h"
#include "pe_builder.h"
#include "tool_dir.h"
#include "writer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <functional>
#include <random>

namespace {

using Bytes = std::vector<uint8_t>;

// Where the parts of a payload lie, from the file's own records.
struct Shape {
    uint32_t anchor = 0;
    uint32_t Record(int i) const { return (uint32_t)RecordAt(anchor, i); }
    uint32_t Checksums() const { return Record(4); } // after the three records and the terminator
    // Entry I's CRC-32 in the checksum record.
    uint32_t EntryCrc(int i) const {
        return Checksums() + PAYLOAD_CHECKSUM_FIXED_SIZE + PAYLOAD_CHECKSUM_ENTRY_SIZE * i;
    }
};

// A stored saver, a packed main data file and a stored tune, from qminst's
// own writer (with the record), and the same without it: the record taken
// out and the data offsets moved up, as another writer lays the file out.
struct Bases {
    Bytes withRecord, withoutRecord;
    Shape shape;
};

Bases MakeBases() {
    InstallerContents c;
    memcpy(c.title, "Aquarium", 8);
    std::mt19937 rng(3);
    InstallerEntry saver, packed, tune;
    saver.data.resize(3000);
    for (uint8_t &b : saver.data)
        b = (uint8_t)rng();
    saver.data[0] = 'M';
    saver.data[1] = 'Z';
    memcpy(saver.extension, ".SCR", 4);
    Bytes text;
    while (text.size() < 20000)
        for (const char *w : {"fish ", "bubble ", "reef ", "coral ", "\r\n"})
            text.insert(text.end(), w, w + strlen(w));
    packed.data = PackLzhuf(text.data(), text.size(), 1);
    packed.expandedSize = (uint32_t)text.size();
    memcpy(packed.extension, ".DAT", 4);
    tune.data.assign(500, 0x42);
    memcpy(tune.extension, ".MID", 4);
    c.entries = {saver, packed, tune};

    PeFile pe = BuildPe(PeShape{});
    Bases b;
    b.shape.anchor = pe.anchor;
    b.withRecord.assign(pe.bytes.begin(), pe.bytes.begin() + pe.anchor);
    Bytes payload = BuildPayload(pe.anchor, c);
    b.withRecord.insert(b.withRecord.end(), payload.begin(), payload.end());
    b.withoutRecord = b.withRecord;
    const uint32_t size = PAYLOAD_CHECKSUM_FIXED_SIZE + 3 * PAYLOAD_CHECKSUM_ENTRY_SIZE;
    uint32_t at = b.shape.Checksums();
    b.withoutRecord.erase(b.withoutRecord.begin() + at, b.withoutRecord.begin() + at + size);
    for (int i = 0; i < 3; i++) {
        uint8_t *offset = b.withoutRecord.data() + b.shape.Record(i);
        PutLE32(offset, GetLE32(offset) - size);
    }
    return b;
}

// The installer's verdict on the file at PATH, named NAME: -1 when
// CheckPayload refuses it, else each entry's EntryDamage in index order
// (the installer stops at the first that is not whole).
std::vector<int> InstallerVerdict(const std::string &path, const char *name) {
    HFILE h = OpenPayloadFile(path.c_str());
    EXPECT_NE(h, HFILE_ERROR);
    PayloadSummary s;
    if (CheckPayload(h, name, "C:\\WINDOWS", &s) != PAYLOAD_SOUND) {
        _lclose(h);
        return {-1};
    }
    std::vector<int> verdicts;
    FILE *in = fopen(path.c_str(), "rb");
    FILE *out = tmpfile();
    _llseek(h, PAYLOAD_HEADER_SIZE, FILE_CURRENT);
    PayloadEntry e;
    for (DWORD i = 0; ReadPayloadEntry(h, &e); i++) {
        DWORD recorded = 0;
        int checked = s.Protected && ReadEntryChecksum(h, &s, i, &recorded);
        EXPECT_EQ(checked, s.Protected);
        fseek(in, (long)e.DataOffset, SEEK_SET);
        rewind(out);
        if (e.ExpandedSize == 0) {
            Bytes data(e.StoredSize);
            EXPECT_EQ(fread(data.data(), 1, data.size(), in), data.size());
            verdicts.push_back(
                StoredEntryDamage(Crc32Update(0, data.data(), e.StoredSize), checked, recorded));
        } else {
            int result = DecodeEntry(in, out, e.ExpandedSize, e.StoredSize);
            DecodeReport report;
            LastDecodeReport(&report);
            verdicts.push_back(PackedEntryDamage(result, &report, checked, recorded));
        }
    }
    fclose(out);
    fclose(in);
    _lclose(h);
    return verdicts;
}

class DamageAgreement : public ToolDir {};

TEST_F(DamageAgreement, InstallerAndTestRefuseTheSameFiles) {
    const Bases bases = MakeBases();
    const Shape sh = bases.shape;
    // Record fields: DataOffset 0, StoredSize 4, ExpandedSize 8, Extension 12.
    auto flip = [](uint32_t at, int bit = 0) {
        return [at, bit](Bytes &f, const Shape &) { f[at] ^= (uint8_t)(1 << bit); };
    };
    auto add32 = [](uint32_t at, int32_t delta) {
        return [at, delta](Bytes &f, const Shape &) {
            PutLE32(f.data() + at, GetLE32(f.data() + at) + (DWORD)delta);
        };
    };
    // A byte of ENTRY's data, FROM its start (from its end when negative).
    auto dataByte = [](int entry, int64_t from) {
        return [entry, from](Bytes &f, const Shape &s) {
            uint32_t offset = GetLE32(f.data() + s.Record(entry));
            uint32_t size = GetLE32(f.data() + s.Record(entry) + RECORD_STORED_SIZE);
            f[from >= 0 ? offset + from : offset + size + from] ^= 0x10;
        };
    };
    auto cutAt = [](std::function<uint32_t(const Bytes &, const Shape &)> where) {
        return [where](Bytes &f, const Shape &s) { f.resize(where(f, s)); };
    };
    const struct {
        std::string what;
        std::function<void(Bytes &, const Shape &)> change;
        bool recordOnly; // the change is to the checksum record
        bool refusedWithRecord, refusedWithout, either;
    } cases[] = {
        {"sound", [](Bytes &, const Shape &) {}, false, false, false, false},
        {"surplus bytes after the data",
         [](Bytes &f, const Shape &) { f.insert(f.end(), 100, 0xEE); }, false, false, false, false},
        {"cut in the header", cutAt([](const Bytes &, const Shape &s) { return s.anchor + 20; }),
         false, true, true, false},
        {"cut in the table", cutAt([](const Bytes &, const Shape &s) { return s.Record(1) + 3; }),
         false, true, true, false},
        {"cut after the terminator",
         cutAt([](const Bytes &, const Shape &s) { return s.Checksums(); }), false, true, true,
         false},
        {"cut in the packed data",
         cutAt([](const Bytes &f, const Shape &s) { return GetLE32(f.data() + s.Record(1)) + 9; }),
         false, true, true, false},
        {"one byte short", cutAt([](const Bytes &f, const Shape &) { return f.size() - 1; }), false,
         true, true, false},
        {"a flipped bit in the title", flip(sh.anchor + 2), false, true, false, false},
        {"a flipped bit in FirstFileNumber", flip(sh.anchor + 32), false, true, false, false},
        {"a flipped bit in the terminator's DataOffset", flip(sh.Record(3)), false, true, false,
         false},
        {"a flipped bit in the terminator's StoredSize", flip(sh.Record(3) + RECORD_STORED_SIZE),
         false, true, true, false},
        {"a stored data byte", dataByte(2, 100), false, true, false, false},
        {"a packed data byte", dataByte(1, 50), false, true, false, true},
        {"the last packed byte", dataByte(1, -1), false, true, false, true},
        {"the packed entry's last byte dropped (a zero-bit tail)",
         add32(sh.Record(1) + RECORD_STORED_SIZE, -1), false, true, false, true},
        {"the packed entry takes a byte more (an unused stored byte)",
         add32(sh.Record(1) + RECORD_STORED_SIZE, 1), false, true, true, false},
        {"the packed entry expands to a byte more", add32(sh.Record(1) + RECORD_EXPANDED_SIZE, 1),
         false, true, true, false},
        {"the packed entry expands to a byte less", add32(sh.Record(1) + RECORD_EXPANDED_SIZE, -1),
         false, true, true, false},
        {"a flipped bit in the magic", flip(sh.Checksums() + 5), true, false, false, false},
        {"a flipped bit in the table's CRC", flip(sh.Checksums() + PAYLOAD_CHECKSUM_MAGIC_SIZE, 3),
         true, true, false, false},
        {"a flipped bit in the saver's CRC", flip(sh.EntryCrc(0)), true, true, false, false},
        {"a flipped bit in the packed entry's CRC", flip(sh.EntryCrc(1), 7), true, true, false,
         false},
        {"a flipped bit in the tune's CRC", flip(sh.EntryCrc(2) + 3, 1), true, true, false, false},
    };
    std::vector<std::string> fields = {"DataOffset", "StoredSize", "ExpandedSize", "Extension"};
    int refused = 0, accepted = 0;
    auto agree = [&](const std::string &what, const Bytes &file, int expect) {
        SCOPED_TRACE(what);
        std::string path = Path("Aquarium.exe");
        WriteFileBytes(path, file);
        std::vector<int> installer = InstallerVerdict(path, "Aquarium.exe");
        bool installerRefuses = false;
        for (int v : installer)
            installerRefuses |= v != ENTRY_WHOLE;
        Outcome t = Qm("test --json Aquarium.exe");
        EXPECT_EQ(t.exit, installerRefuses ? 2 : 0) << t.out << t.err;
        if (expect >= 0) {
            EXPECT_EQ(installerRefuses, expect == 1);
        }
        (installerRefuses ? refused : accepted)++;
        if (installer[0] == -1)
            return;
        // The payload passed: the same entries fail.
        nlohmann::json j = nlohmann::json::parse(t.out, nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << t.out;
        ASSERT_EQ(j["entries"].size(), installer.size());
        for (size_t i = 0; i < installer.size(); i++)
            EXPECT_EQ(j["entries"][i]["verdict"] == "damaged", installer[i] != ENTRY_WHOLE)
                << "entry " << i << ": " << EntryDamageText(installer[i]) << " / "
                << j["entries"][i]["reason"];
    };
    auto listed = [&](const Bytes &file) {
        WriteFileBytes(Path("sound.exe"), file);
        return ListJson("sound.exe");
    };
    nlohmann::json soundListed = listed(bases.withRecord);
    for (const auto &c : cases) {
        Bytes with = bases.withRecord;
        c.change(with, sh);
        agree(c.what + ", with the record", with, c.either ? -1 : c.refusedWithRecord);
        if (c.recordOnly)
            continue;
        Bytes without = bases.withoutRecord;
        c.change(without, sh);
        agree(c.what + ", without the record", without, c.either ? -1 : c.refusedWithout);
        // A change to a record, with the table's CRC made to match: the
        // entries' own checks and CRCs decide.
        if (with.size() == bases.withRecord.size() && with != bases.withRecord &&
            !std::equal(with.begin() + sh.anchor, with.begin() + sh.Checksums(),
                        bases.withRecord.begin() + sh.anchor)) {
            ResealTable(with, soundListed);
            agree(c.what + ", with the record resealed", with, -1);
        }
    }
    // Every bit of every record field, each alone.
    for (int i = 0; i < 4; i++)
        for (int field = 0; field < 4; field++)
            for (int bit : {0, 9, 31}) {
                uint32_t at = sh.Record(i) + 4 * field + bit / 8;
                std::string what = "entry " + std::to_string(i) + " " + fields[field] + " bit " +
                                   std::to_string(bit);
                Bytes with = bases.withRecord, without = bases.withoutRecord;
                with[at] ^= (uint8_t)(1 << (bit % 8));
                without[at] ^= (uint8_t)(1 << (bit % 8));
                agree(what + ", with the record", with, 1);
                agree(what + ", without the record", without, -1);
                ResealTable(with, soundListed);
                agree(what + ", with the record resealed", with, -1);
            }
    EXPECT_GT(refused, 0);
    EXPECT_GT(accepted, 0);
}

} // namespace
