// A scratch folder for one test of the qminst program, and qminst run in it
// as a user runs it: files in, text and an exit code out.
#ifndef QMINST_TESTS_TOOLS_TOOL_DIR_H
#define QMINST_TESTS_TOOLS_TOOL_DIR_H

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

extern const std::string Qminst; // the program under test
extern const std::string Stub;   // the stub it packs with by default

struct Outcome {
    int exit; // the exit code, or 128 + the signal that ended the run
    std::string out, err;
};

// The whole file at PATH as text (empty when it cannot be read).
std::string Slurp(const std::string &path);

// Where the first record of the entry table lies in the file that LISTED
// (its `list --json`) describes: right before the checksum record when the
// file is protected, else right before the first entry's data; the table
// ends with its terminator.
uint64_t FirstRecordAt(const nlohmann::json &listed);
// After a test changed records of the protected FILE that LISTED describes:
// the checksum record's CRC-32 of the header and table made to match again,
// so that the change reaches the checks of the entries themselves.
void ResealTable(std::vector<uint8_t> &file, const nlohmann::json &listed);
// FILE (described by LISTED) made a file without the checksum record, as
// another writer's: its magic cleared.
void StripChecksums(std::vector<uint8_t> &file, const nlohmann::json &listed);

// Whether PATH is named as the tools name a temporary file, in FOLDER:
// "FOLDER/.qminst.partial-" and 8 hex digits. "" when it is, else what is
// wrong with it.
std::string TemporaryPathProblem(const std::string &path, const std::string &folder);

class ToolDir : public ::testing::Test {
  protected:
    std::string dir;
    void SetUp() override;
    void TearDown() override;
    std::string Path(const std::string &name) const { return dir + "/" + name; }

    // Runs qminst with ARGS as bash reads them, in CWD (the test's folder when
    // empty), with empty standard input. Bounded in memory and time, so that
    // a run that would hang or read without end fails instead.
    Outcome Qm(const std::string &args, const std::string &cwd = "");
    // Writes SIZE random bytes to NAME and returns them.
    std::vector<uint8_t> Random(const std::string &name, size_t size, unsigned seed = 1);
    // Writes SIZE bytes of text that packs well to NAME and returns them.
    std::vector<uint8_t> Text(const std::string &name, size_t size);
    // A file of SIZE bytes that takes no room on the disk.
    void Sparse(const std::string &name, uint64_t size);
    // Whether NAME is there, as a link itself when it is one.
    bool Exists(const std::string &name) const;
    // `list --json` of NAME, expected to succeed.
    nlohmann::json ListJson(const std::string &name);
};

#endif
