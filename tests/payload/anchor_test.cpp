// The payload anchor walk over synthetic PE files and the built stub.
#include "anchor.h"
#include "format.h"
#include "layout.h"
#include "control.h"
#include "pe_builder.h"
#include "../../res/resource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <unistd.h>

namespace {

// The process id keeps test processes that run at the same time from writing each other's files.
std::string TempPath(const std::string &name) {
    return ::testing::TempDir() + "anchor_" + std::to_string(getpid()) + "_" + name;
}

// Where the walk over BYTES leaves its handle, or -1.
long WalkFile(const std::vector<uint8_t> &bytes, const std::string &name) {
    std::string path = TempPath(name);
    WriteFileBytes(path, bytes);
    // The counters are shared by all tests, so they start afresh here for the openNow check to
    // speak of this walk alone.
    HostResetFileStats();
    HFILE h = OpenPayloadFile(path.c_str());
    long at = -1;
    if (h != HFILE_ERROR) {
        // Moving by 0 from the current place reports the position without changing it.
        at = _llseek(h, 0, FILE_CURRENT);
        _lclose(h);
    }
    // Checked after both outcomes: a walk that fails must close the handle it opened, as the
    // caller gets nothing to close.
    EXPECT_EQ(HostGetFileStats().openNow, 0) << name << ": a handle was left open";
    unlink(path.c_str());
    return at;
}

// One change to the default shape and whether the walk still reaches the anchor; shape edits a
// fresh PeShape.
struct WalkCase {
    const char *what;
    std::function<void(PeShape &)> shape;
    bool lands;
};

TEST(AnchorWalk, FollowsTheFirstEntryOfEachLevel) {
    // The name is compared as .rsrc with a zero byte behind it: another character in that sixth
    // place rules the section out, while the last two bytes may be anything. The counts in the
    // directories are changed too, because the walk takes the first entry of a level without
    // consulting them.
    const WalkCase cases[] = {
        {"rsrc last of three", [](PeShape &) {}, true},
        {"rsrc first", [](PeShape &s) { s.rsrcIndex = 0; }, true},
        {"rsrc in the middle of five",
         [](PeShape &s) {
             s.sectionCount = 5;
             s.rsrcIndex = 2;
         },
         true},
        {"name bytes 6 and 7 hold anything",
         [](PeShape &s) {
             s.rsrcNameBytes67[0] = 'x';
             s.rsrcNameBytes67[1] = (char)0xFF;
         },
         true},
        {"a sixth name character does not match", [](PeShape &s) { s.rsrcNameByte5 = 'x'; }, false},
        {"no rsrc section", [](PeShape &s) { s.rsrcIndex = -1; }, false},
        {"directory counts make no difference",
         [](PeShape &s) {
             s.rootNamed = 0;
             s.rootNumbered = 0;
             s.levelCounts = 9;
         },
         true},
        {"e_lfanew elsewhere", [](PeShape &s) { s.lfanew = 0x40; }, true},
    };
    for (const WalkCase &c : cases) {
        PeShape shape;
        c.shape(shape);
        PeFile pe = BuildPe(shape);
        long at = WalkFile(pe.bytes, "case");
        if (c.lands)
            EXPECT_EQ(at, (long)pe.anchor) << c.what;
        else
            EXPECT_EQ(at, -1) << c.what;
    }
}

TEST(AnchorWalk, ReadsNineTimesPlusOnePerSectionAndSeeksNineTimes) {
    PeShape shape;
    shape.sectionCount = 5;
    // Index 3 is the fourth header, so the walk reads four headers and stops before the fifth. The
    // other nine reads and the nine seeks do not depend on the section count.
    shape.rsrcIndex = 3;
    PeFile pe = BuildPe(shape);
    std::string path = TempPath("count");
    WriteFileBytes(path, pe.bytes);
    HostResetFileStats();
    HFILE h = OpenPayloadFile(path.c_str());
    ASSERT_NE(h, HFILE_ERROR);
    HostFileStats stats = HostGetFileStats();
    EXPECT_EQ(stats.reads, 9 + 4);
    EXPECT_EQ(stats.seeks, 9);
    _lclose(h);
    unlink(path.c_str());
}

TEST(AnchorWalk, NoResourceSectionFailsAfterScanningEveryHeader) {
    PeShape shape;
    shape.sectionCount = 4;
    // With no match the walk has to stop at the section count and not run on into whatever follows
    // the table.
    shape.rsrcIndex = -1;
    std::string path = TempPath("norsrc");
    WriteFileBytes(path, BuildPe(shape).bytes);
    HostResetFileStats();
    EXPECT_EQ(OpenPayloadFile(path.c_str()), HFILE_ERROR);
    EXPECT_EQ(HostGetFileStats().reads, 4 + 4); // e_lfanew, signature, two headers; 4 sections
    unlink(path.c_str());
}

TEST(AnchorWalk, FileCutShortFails) {
    PeFile pe = BuildPe(PeShape{});
    // The default shape puts .rsrc third: headers up to 0x400, then two sections of 0x200 bytes
    // each, so its data starts at 0x800.
    const size_t rsrcRaw = 0x400 + 0x200 * 2;
    // Each length ends inside something the walk needs. 62 splits the four bytes of e_lfanew at
    // offset 60. 248 is 4 bytes of signature, 20 of file header and 224 of optional header, so 60
    // more end in the second section header of 40 bytes. The last three cut into the resource
    // section.
    for (size_t length : {(size_t)62, (size_t)0x80 + 30, (size_t)0x80 + 248 + 60, rsrcRaw + 10,
                          rsrcRaw + 0x44, rsrcRaw + 0x92}) {
        std::vector<uint8_t> cut(pe.bytes.begin(), pe.bytes.begin() + (long)length);
        EXPECT_EQ(WalkFile(cut, "cut"), -1) << "cut at " << length;
    }
}

TEST(OpenPayload, HandsOutDuplicatesOfTheOwnFileAndIgnoresItsArguments) {
    PeFile pe = BuildPe(PeShape{});
    std::string path = TempPath("module");
    WriteFileBytes(path, pe.bytes);
    HostSetModulePath(path);
    EXPECT_EQ(OpenPayload(NULL, IDR_LASTRES, RT_LASTRES), HFILE_ERROR)
        << "before the own file is open";
    char name[MAX_PATH];
    // Reset before the own file is opened, so that its handle is counted too and openNow can be
    // held to zero after CloseOwnFile.
    HostResetFileStats();
    ASSERT_TRUE(OpenOwnFile(NULL, name));
    EXPECT_EQ(std::string(name), path); // a host path holds no backslash
    // The file's name may go: what is read is the file opened at the start.
    unlink(path.c_str());
    for (int name : {1000, 0, 7}) {
        HFILE h =
            OpenPayload((HINSTANCE)(uintptr_t)0x400000, name, name == 7 ? "OTHER" : "LASTRES");
        ASSERT_NE(h, HFILE_ERROR);
        EXPECT_EQ(_llseek(h, 0, FILE_CURRENT), (LONG)pe.anchor);
        // Closes the duplicate alone; the own file stays open, or the next round of the loop would
        // get no handle.
        _lclose(h);
    }
    CloseOwnFile();
    EXPECT_EQ(HostGetFileStats().openNow, 0);

    // The path was unlinked above, so opening it fails. OpenPayload must then fail without reading
    // anything, having no own file to duplicate.
    HostResetFileStats();
    EXPECT_FALSE(OpenOwnFile(NULL, name)) << "unopenable path";
    EXPECT_EQ(OpenPayload(NULL, IDR_LASTRES, RT_LASTRES), HFILE_ERROR);
    EXPECT_EQ(HostGetFileStats().reads, 0);

    // When the module name cannot be had, the caller's buffer becomes an empty string and does not
    // keep the earlier path.
    HostFailModuleFileName(true);
    EXPECT_FALSE(OpenOwnFile(NULL, name));
    EXPECT_STREQ(name, "");
    HostFailModuleFileName(false);
    // The module path is global to the test program, so it is put back for the tests that follow.
    HostSetModulePath("");
}

TEST(ReadPayloadTitle, CopiesThe32ByteFieldAndLeavesTheRest) {
    PeShape shape;
    shape.payload.assign(PAYLOAD_HEADER_SIZE + PAYLOAD_ENTRY_SIZE, 0);
    // The field is filled to its last byte and has no terminator of its own.
    memset(shape.payload.data(), 'T', 32);
    std::string path = TempPath("title");
    WriteFileBytes(path, BuildPe(shape).bytes);
    HostSetModulePath(path);
    char name[MAX_PATH];
    ASSERT_TRUE(OpenOwnFile(NULL, name));
    // One byte more than the field and zeroed beforehand: ReadPayloadTitle copies 32 bytes and
    // adds no terminator, so the caller has to provide it.
    char title[33];
    memset(title, 0, sizeof title);
    ReadPayloadTitle(NULL, title);
    EXPECT_EQ(std::string(title), std::string(32, 'T'));

    // After a failed OpenOwnFile there is no file to read from, not even the one opened before,
    // and the caller's text has to stay as it was.
    HostSetModulePath(TempPath("missing"));
    EXPECT_FALSE(OpenOwnFile(NULL, name));
    char untouched[33] = "unchanged";
    ReadPayloadTitle(NULL, untouched);
    EXPECT_STREQ(untouched, "unchanged");
    HostSetModulePath("");
    unlink(path.c_str());
}

TEST(Stub, MeetsTheInstallerInvariants) {
    std::string stub = QMINST_BIN_DIR "/qminst-stub.exe";
    ASSERT_EQ(access(stub.c_str(), R_OK), 0) << stub << " is not built";
    InstallerLayout layout;
    // InspectInstaller returns an empty string when it has no complaint and fills in the layout
    // that the checks below rely on.
    EXPECT_EQ(InspectInstaller(stub, layout), "");
    EXPECT_EQ(layout.optionalHeaderSize, 224);
    EXPECT_EQ(layout.rsrcIndex, layout.sectionCount - 1) << ".rsrc is not the last section";
    EXPECT_EQ(layout.anchorDataSize, 4u);
    EXPECT_EQ(layout.anchor + 4, layout.rsrcRawData + layout.rsrcVirtualSize)
        << "the anchor data does not end the section's virtual size";

    HFILE h = OpenPayloadFile(stub.c_str());
    ASSERT_NE(h, HFILE_ERROR);
    // The walk made at run time and the separate inspection have to arrive at the same offset.
    EXPECT_EQ((uint32_t)_llseek(h, 0, FILE_CURRENT), layout.anchor);
    // Starts out nonzero, so a read that stores nothing cannot pass for the four zero bytes
    // expected; the OR below is zero just when all four are.
    BYTE data[4] = {1, 1, 1, 1};
    EXPECT_EQ(_lread(h, data, 4), 4u);
    EXPECT_EQ((uint32_t)(data[0] | data[1] | data[2] | data[3]), 0u) << "the LASTRES data";
    _lclose(h);
    std::vector<uint8_t> bytes = ReadFileBytes(stub);
    printf("stub size: %zu bytes (%.1f KiB)\n", bytes.size(), bytes.size() / 1024.0);
}

} // namespace
