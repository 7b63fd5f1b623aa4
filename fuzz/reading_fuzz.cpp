// Fuzzes the whole reading path of qminst: each input is an installer file,
// written to a scratch folder and read in this one process by `list`,
// `list --json`, `test`, `test --json` and `extract -d DIR`, each through
// qminst's own main (built here as QminstMain). It asserts:
//   - every command exits 0, 1 or 2, the codes the help documents;
//   - list --json, test and test --json exit alike; list exits as they do,
//     or 0 where only an entry's data is damaged (it reads none); extract
//     exits as they do, or 1 when it refuses a target name (a device name,
//     two entries on one file) that list and test only name;
//   - the standard output of list --json and test --json is one JSON object
//     (or nothing, when the file is refused as a whole), and they agree on
//     each entry's verdict;
//   - every file extract wrote has the SHA-256 that list --json gave one of
//     the entries it found whole, one file per name extract printed, all of
//     them when it succeeds;
//   - no temporary file is left beside the input or in DIR, and nothing is
//     written outside DIR.
//
// Built with -DFUZZ_REPLAY it is a program that runs the files (or the files
// in the directories) named on its command line.
#include "sha256.h"

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

int QminstMain(int argc, char **argv);

namespace {

void Check(bool ok, const std::string &what) {
    if (!ok) {
        fprintf(stderr, "reading_fuzz: %s\n", what.c_str());
        abort();
    }
}

struct Outcome {
    int code;
    std::string out, err;
};

std::string Slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs qminst with ARGS, its standard output and error caught in files.
Outcome Run(const std::string &scratch, std::vector<std::string> args) {
    args.insert(args.begin(), "qminst");
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::string outPath = scratch + "/stdout", errPath = scratch + "/stderr";
    fflush(stdout);
    fflush(stderr);
    int savedOut = dup(1), savedErr = dup(2);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    Check(savedOut >= 0 && savedErr >= 0 && out >= 0 && err >= 0, "cannot catch the output");
    dup2(out, 1);
    dup2(err, 2);
    close(out);
    close(err);
    Outcome o;
    o.code = QminstMain((int)args.size(), argv.data());
    fflush(stdout);
    fflush(stderr);
    clearerr(stdout);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    close(savedOut);
    close(savedErr);
    o.out = Slurp(outPath);
    o.err = Slurp(errPath);
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    return o;
}

// Every file below DIR (relative names), folders left out.
void Walk(const std::string &dir, const std::string &prefix, std::vector<std::string> &files) {
    DIR *d = opendir(dir.c_str());
    if (!d)
        return;
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        std::string path = dir + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            Walk(path, prefix + name + "/", files);
        else
            files.push_back(prefix + name);
    }
    closedir(d);
}

void RemoveTree(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        chmod(path.c_str(), 0700); // a folder extract made read-only would keep its files
        DIR *d = opendir(path.c_str());
        if (d) {
            while (dirent *e = readdir(d)) {
                std::string name = e->d_name;
                if (name != "." && name != "..")
                    RemoveTree(path + "/" + name);
            }
            closedir(d);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

std::string Describe(const char *command, const Outcome &o) {
    return std::string(command) + " exit " + std::to_string(o.code) + "; stderr: " + o.err;
}

// The one JSON object of a --json command's output; null when it printed nothing.
nlohmann::json JsonOf(const char *command, const Outcome &o) {
    if (o.out.empty())
        return nullptr;
    nlohmann::json j = nlohmann::json::parse(o.out, nullptr, false);
    Check(!j.is_discarded() && j.is_object(), std::string(command) + ": not one JSON object");
    return j;
}

// The scratch folder, made once and removed at exit (a plain array, which no
// destructor ends before the exit handler runs).
char ScratchPath[] = "/tmp/qminst-reading-fuzz-XXXXXX";

std::string Scratch() {
    static bool made = [] {
        Check(mkdtemp(ScratchPath) != nullptr, "cannot make the scratch folder");
        atexit([] { RemoveTree(ScratchPath); });
        return true;
    }();
    (void)made;
    return ScratchPath;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string scratch = Scratch();
    std::string input = scratch + "/in", file = input + "/STERNE.exe", dir = scratch + "/out";
    mkdir(input.c_str(), 0700);
    {
        FILE *f = fopen(file.c_str(), "wb");
        Check(f && fwrite(data, 1, size, f) == size && fclose(f) == 0, "cannot write the input");
    }

    Outcome list = Run(scratch, {"list", "-j", "2", file});
    Outcome listJson = Run(scratch, {"list", "--json", "-j", "2", file});
    Outcome test = Run(scratch, {"test", "-j", "2", file});
    Outcome testJson = Run(scratch, {"test", "--json", "-j", "2", file});
    Outcome extract = Run(scratch, {"extract", "-j", "2", "-d", dir, file});

    for (const auto &[name, o] :
         std::vector<std::pair<const char *, const Outcome *>>{{"list", &list},
                                                               {"list --json", &listJson},
                                                               {"test", &test},
                                                               {"test --json", &testJson},
                                                               {"extract", &extract}})
        Check(o->code >= 0 && o->code <= 2, Describe(name, *o) + ": an undocumented exit code");
    Check(listJson.code == test.code && test.code == testJson.code,
          "list --json, test and test --json disagree: " + Describe("list --json", listJson) +
              "; " + Describe("test", test) + "; " + Describe("test --json", testJson));
    // list without --json reads no entry's data: it fails only for what the
    // others fail on before they read any.
    Check(list.code == test.code || (list.code == 0 && test.code == 2),
          "list and test disagree: " + Describe("list", list) + "; " + Describe("test", test));
    Check(extract.code == test.code || extract.code == 1,
          "extract and test disagree: " + Describe("extract", extract) + "; " +
              Describe("test", test));

    nlohmann::json listed = JsonOf("list --json", listJson);
    nlohmann::json tested = JsonOf("test --json", testJson);
    Check(listed.is_null() == tested.is_null(), "only one of list --json and test --json printed");
    Check(listJson.code != 0 || !listed.is_null(), "list --json succeeded and printed nothing");
    std::multiset<std::string> wholeHashes;
    if (!listed.is_null()) {
        const nlohmann::json &entries = listed["entries"], &verdicts = tested["entries"];
        Check(entries.size() == verdicts.size(), "list --json and test --json list unlike counts");
        if (listJson.code == 0)
            Check(entries.size() == listed["entry_count"], "list --json left entries out");
        for (size_t i = 0; i < entries.size(); i++) {
            bool whole = entries[i]["problem"].is_null();
            Check(entries[i]["index"] == verdicts[i]["index"], "entries in unlike orders");
            Check(whole == (verdicts[i]["verdict"] == "ok"),
                  "entry " + std::to_string(i) + ": list --json and test --json disagree");
            Check(whole == !entries[i]["sha256"].is_null(), "a hash for a damaged entry");
            if (whole)
                wholeHashes.insert(entries[i]["sha256"].get<std::string>());
        }
    }

    // What extract wrote: files of whole entries, nothing else.
    std::vector<std::string> written;
    Walk(dir, "", written);
    std::vector<std::string> left;
    Walk(input, "", left);
    Check(left.size() == 1 && left[0] == "STERNE.exe", "a file left beside the input");
    std::vector<std::string> top;
    Walk(scratch, "", top);
    for (const std::string &path : top)
        Check(path == "in/STERNE.exe" || path.rfind("out/", 0) == 0,
              "written outside the target folder: " + path);
    size_t printed = std::count(extract.out.begin(), extract.out.end(), '\n');
    Check(printed == written.size(), "extract printed " + std::to_string(printed) + " names for " +
                                         std::to_string(written.size()) + " files");
    std::multiset<std::string> hashes = wholeHashes;
    for (const std::string &path : written) {
        Check(path.find(".partial") == std::string::npos, "a temporary file left: " + path);
        std::string bytes = Slurp(dir + "/" + path);
        Sha256 sha;
        sha.Add(bytes.data(), bytes.size());
        std::string hash = sha.HexDigest();
        auto at = hashes.find(hash);
        Check(at != hashes.end(), "extracted " + path + " is no whole entry's listed bytes");
        hashes.erase(at);
    }
    if (extract.code == 0)
        Check(written.size() == (listed.is_null() ? 0 : listed["entry_count"].get<size_t>()),
              "extract succeeded without writing every entry");
    RemoveTree(dir);
    RemoveTree(input);
    return 0;
}

#ifdef FUZZ_REPLAY
namespace {

void Replay(const std::string &path, int &count) {
    DIR *d = opendir(path.c_str());
    if (d) {
        std::vector<std::string> names;
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
        std::sort(names.begin(), names.end());
        for (const std::string &name : names)
            Replay(path + "/" + name, count);
        return;
    }
    std::string bytes = Slurp(path);
    LLVMFuzzerTestOneInput((const uint8_t *)bytes.data(), bytes.size());
    count++;
}

} // namespace

int main(int argc, char **argv) {
    int count = 0;
    for (int i = 1; i < argc; i++)
        Replay(argv[i], count);
    printf("reading_fuzz: %d inputs replayed\n", count);
    return count > 0 ? 0 : 1;
}
#endif
