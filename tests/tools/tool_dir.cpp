/*
 * Runs qminst through a bash script in a fresh folder under /tmp and hands back its exit code and
 * output, and edits installer bytes in memory at offsets taken from `list --json`. SetUp fills the
 * folder name that the file helpers and Qm build their paths on. A test that changes records finds
 * them with FirstRecordAt and calls ResealTable after the change, before it writes the file back.
 */
#include "tool_dir.h"

#include "payload_records.h"
#include "pe_builder.h"

#include <zlib.h>

#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

const std::string Qminst = QMINST_BIN_DIR "/qminst";
const std::string Stub = QMINST_BIN_DIR "/qminst-stub.exe";

std::string Slurp(const std::string &path) {
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

std::string TemporaryPathProblem(const std::string &path, const std::string &folder) {
    static const std::regex name(R"(\.qminst\.partial-[0-9a-f]{8})");
    size_t slash = path.rfind('/');
    std::string in = slash == std::string::npos ? "" : path.substr(0, slash);
    std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (in != folder)
        return path + " is not in " + folder;
    // The whole name must match, so 7 or 9 digits or upper-case hex are refused.
    if (!std::regex_match(base, name))
        return base + " is not .qminst.partial- and 8 hex digits";
    return "";
}

uint64_t FirstRecordAt(const nlohmann::json &listed) {
    uint64_t tableEnd = listed["protected"] ? listed["checksums_offset"].get<uint64_t>()
                                            : listed["entries"][0]["data_offset"].get<uint64_t>();
    // The 1 added counts the terminator: with 2 entries the table starts 3 records before its end.
    return tableEnd - PAYLOAD_ENTRY_SIZE * (listed["entries"].size() + 1);
}

void ResealTable(std::vector<uint8_t> &file, const nlohmann::json &listed) {
    EXPECT_TRUE(listed["protected"].get<bool>());
    uint64_t anchor = AnchorBefore(FirstRecordAt(listed));
    uint64_t at = listed["checksums_offset"];
    // The sum runs up to the checksum record, so it takes in the terminator but not the record
    // itself.
    uint32_t crc = (uint32_t)crc32(0, file.data() + anchor, (uInt)(at - anchor));
    // Stored low byte first: 0x11223344 becomes 44 33 22 11.
    for (int k = 0; k < 4; k++)
        file[at + PAYLOAD_CHECKSUM_MAGIC_SIZE + k] = (uint8_t)(crc >> (8 * k));
}

void StripChecksums(std::vector<uint8_t> &file, const nlohmann::json &listed) {
    EXPECT_TRUE(listed["protected"].get<bool>());
    uint64_t at = listed["checksums_offset"];
    // Overwritten in place, so the data offsets still hold.
    std::fill(file.begin() + (long)at, file.begin() + (long)at + PAYLOAD_CHECKSUM_MAGIC_SIZE, 0);
}

void ToolDir::SetUp() {
    char tmpl[] = "/tmp/qminst_tools_XXXXXX";
    dir = mkdtemp(tmpl);
}

void ToolDir::TearDown() {
    // Folders that a test made read-only would stop rm; the semicolon leaves rm's status as the
    // result.
    std::string command = "chmod -R u+w " + dir + " 2>/dev/null; rm -rf " + dir;
    if (system(command.c_str()) != 0)
        ADD_FAILURE() << "cannot remove " << dir;
}

Outcome ToolDir::Qm(const std::string &args, const std::string &cwd) {
    std::string out = Path(".stdout"), err = Path(".stderr"), script = Path(".run");
    // ulimit counts KiB, so 2097152 is 2 GiB; timeout exits with 124 after 120 seconds.
    std::string line = "cd '" + (cwd.empty() ? dir : cwd) +
                       "' && ulimit -v 2097152 && timeout 120 " + Qminst + " " + args +
                       " </dev/null >" + out + " 2>" + err + "\n";
    WriteFileBytes(script, std::vector<uint8_t>(line.begin(), line.end()));
    int status = system(("bash " + script).c_str());
    unlink(script.c_str());
    Outcome r{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), Slurp(out),
              Slurp(err)};
    unlink(out.c_str());
    unlink(err.c_str());
    return r;
}

std::vector<uint8_t> ToolDir::Random(const std::string &name, size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> data(size);
    for (auto &b : data)
        b = (uint8_t)rng();
    WriteFileBytes(Path(name), data);
    return data;
}

std::vector<uint8_t> ToolDir::Text(const std::string &name, size_t size) {
    std::string words = "Fische schwimmen im Aquarium, Blasen steigen auf. ";
    std::vector<uint8_t> data(size);
    // The step of 7 visits all 50 characters, and i / 97 shifts the pattern by one every 97 bytes:
    // i = 97 gives 680 % 50 = 30.
    for (size_t i = 0; i < size; i++)
        data[i] = (uint8_t)words[(i * 7 + i / 97) % words.size()];
    WriteFileBytes(Path(name), data);
    return data;
}

void ToolDir::Sparse(const std::string &name, uint64_t size) {
    int fd = open(Path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // ASSERT returns from this helper only, which must therefore be void.
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, (off_t)size), 0);
    close(fd);
}

bool ToolDir::Exists(const std::string &name) const {
    struct stat st;
    return lstat(Path(name).c_str(), &st) == 0;
}

nlohmann::json ToolDir::ListJson(const std::string &name) {
    Outcome r = Qm("list --json " + Path(name));
    EXPECT_EQ(r.exit, 0) << r.err;
    // With exceptions off, output that is not JSON gives a discarded value.
    return nlohmann::json::parse(r.out, nullptr, false);
}
