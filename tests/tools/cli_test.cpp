// qminst's command line as a user meets it: versions, help, usage errors and
// the man page made from the help.
#include "tool_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <set>
#include <sstream>
#include <sys/wait.h>

namespace {

using Cli = ToolDir;

// Each case compares the exit code and both output streams in full, so an extra line or a message
// on the wrong stream fails too. The number cases sit on both sides of the limits: 65536, 0 and
// 1025 are refused, while the last case passes with 65535 and 1024.
TEST_F(Cli, EachCommandLineGivesItsExitCodeAndWholeLine) {
    Random("a.scr", 100);
    struct Case {
        std::string args;
        int exit;
        std::string out, err;
    } cases[] = {
        {"--version", 0, "qminst " QMINST_VERSION "\n", ""},
        {"", 1, "", "qminst: a command is required: pack, list, test, extract or help\n"},
        {"frobnicate", 1, "", "qminst: unknown command \"frobnicate\"\n"},
        {"help frobnicate", 1, "", "qminst: unknown command \"frobnicate\"\n"},
        // A word that would rewrite the terminal is shown escaped.
        {"$'\\e[2J'", 1, "", "qminst: unknown command \"\\x1b[2J\"\n"},
        {"help $'\\e[2J'", 1, "", "qminst: unknown command \"\\x1b[2J\"\n"},
        {"help pack x", 1, "", "qminst: help: unexpected argument \"x\"\n"},
        {"--frobnicate", 1, "", "qminst: unknown option \"--frobnicate\"\n"},
        // A misspelt option is named, not reported as the missing one it may stand for.
        {"pack --force --outptu x.exe --title T a.scr", 1, "",
         "qminst: pack: unknown option \"--outptu\"\n"},
        {"pack --force -o x.exe --title T", 1, "", "qminst: pack: SAVER.SCR is required\n"},
        {"pack --force -o x.exe a.scr", 1, "", "qminst: pack: --title is required\n"},
        {"pack --force --store --pack -o x.exe --title T a.scr", 1, "",
         "qminst: pack: --store excludes --pack\n"},
        {"pack --force --first-number 65536 -o x.exe --title T a.scr", 1, "",
         "qminst: pack: --first-number: \"65536\" is not a whole number in 0–65535\n"},
        {"pack --force --first-number -1 -o x.exe --title T a.scr", 1, "",
         "qminst: pack: --first-number: \"-1\" is not a whole number in 0–65535\n"},
        {"pack --force --first-number 2x -o x.exe --title T a.scr", 1, "",
         "qminst: pack: --first-number: \"2x\" is not a whole number in 0–65535\n"},
        {"pack --force -j 0 -o x.exe --title T a.scr", 1, "",
         "qminst: pack: --jobs: \"0\" is not a whole number in 1–1024\n"},
        // Every command takes -j as pack does.
        {"test -j abc x.exe", 1, "",
         "qminst: test: --jobs: \"abc\" is not a whole number in 1–1024\n"},
        {"list -j 1025 x.exe", 1, "",
         "qminst: list: --jobs: \"1025\" is not a whole number in 1–1024\n"},
        {"extract -j 0 x.exe", 1, "",
         "qminst: extract: --jobs: \"0\" is not a whole number in 1–1024\n"},
        {"pack --force --first-number 65535 -j 1024 -q -o x.exe --title T a.scr", 0, "", ""},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after a failure; the arguments in the
    // message tell which one it was.
    for (const Case &c : cases) {
        Outcome r = Qm(c.args);
        EXPECT_EQ(r.exit, c.exit) << c.args;
        EXPECT_EQ(r.out, c.out) << c.args;
        EXPECT_EQ(r.err, c.err) << c.args;
    }
}

// The command names listed by `qminst --help`.
std::vector<std::string> CommandNames(const std::string &help) {
    // Relies on the layout of the list: two spaces, the name, a space, the description. From "
    // pack  ..." the space found at 6 gives substr(2, 4), "pack". A wrapped description, indented
    // deeper, would add an empty name.
    std::vector<std::string> names;
    std::istringstream lines(help);
    bool inside = false;
    for (std::string line; std::getline(lines, line);) {
        // A line that starts in the first column opens or closes the list; an empty line changes
        // nothing.
        if (!line.empty() && line[0] != ' ')
            inside = line == "Commands:";
        else if (inside && line.size() > 2)
            names.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
    return names;
}

TEST_F(Cli, HelpOfACommandIsItsOwnHelpNamingQminst) {
    Outcome top = Qm("--help");
    ASSERT_EQ(top.exit, 0);
    // rfind with position 0 can match only at the start, so this is a "starts with" test.
    EXPECT_EQ(top.out.rfind("qminst: ", 0), 0u) << top.out;
    EXPECT_NE(top.out.find("\nUsage: qminst [OPTIONS] [COMMAND]\n"), std::string::npos) << top.out;
    Outcome help = Qm("help");
    EXPECT_EQ(help.exit, 0);
    EXPECT_EQ(help.out, top.out);

    std::vector<std::string> names = CommandNames(top.out);
    // Compares the order as well as the names, and keeps the loop below from passing because it
    // had nothing to go through.
    EXPECT_EQ(names, (std::vector<std::string>{"pack", "list", "test", "extract", "help"}));
    for (const std::string &name : names) {
        // Both ways of asking have to give the same text, so the checks on the text itself need
        // only one of them.
        Outcome own = Qm(name + " --help"), asked = Qm("help " + name);
        EXPECT_EQ(own.exit, 0) << name;
        EXPECT_EQ(asked.exit, 0) << name;
        EXPECT_EQ(asked.out, own.out) << name;
        // Usage names the program, never the path it was started by.
        EXPECT_NE(own.out.find("\nUsage: qminst " + name + " "), std::string::npos) << own.out;
        EXPECT_EQ(own.out.find(Qminst), std::string::npos) << own.out;
    }
    Outcome pack = Qm("pack --help");
    EXPECT_NE(pack.out.find("  --first-number N            File number of the first further "
                            "data file (0–65535, default 2)\n"),
              std::string::npos)
        << pack.out;
}

TEST_F(Cli, HelpNamesEachArgumentOnceAndWhatItIs) {
    struct Case {
        std::string command, usage;     // the usage line, whole
        std::vector<std::string> lines; // lines the help holds, whole
    } cases[] = {
        {"list",
         "Usage: qminst list [OPTIONS] FILE",
         {"  FILE REQUIRED               Installer file"}},
        {"test",
         "Usage: qminst test [OPTIONS] FILE",
         {"  FILE REQUIRED               Installer file"}},
        {"extract",
         "Usage: qminst extract [OPTIONS] FILE [INDEX...]",
         {"  -d,--directory DIR          Folder standing for the Windows directory (default: a new "
          "folder named after the installer, with \"-files\" added when its name has no dot)",
          "  --flat                      Put every entry directly in the folder"}},
    };
    // The newline on either side makes each match a whole line: a description that is wrapped or
    // has something added to it fails.
    for (const Case &c : cases) {
        Outcome r = Qm(c.command + " --help");
        EXPECT_NE(r.out.find("\n" + c.usage + "\n"), std::string::npos) << r.out;
        for (const std::string &line : c.lines)
            EXPECT_NE(r.out.find("\n" + line + "\n"), std::string::npos) << line << "\n" << r.out;
    }
    for (const char *command : {"pack", "list", "test", "extract"}) {
        Outcome help = Qm(std::string(command) + " --help");
        // No notes of the option library in the option lines.
        EXPECT_EQ(help.out.find("Excludes:"), std::string::npos) << help.out;
        // The leading space and the capitals aim at a type name put after an option; the word
        // "text" in a description does not match.
        EXPECT_EQ(help.out.find(" TEXT"), std::string::npos) << help.out;
        // A command alone is answered with its help, as wrong use.
        Outcome bare = Qm(command);
        EXPECT_EQ(bare.exit, 1) << command;
        EXPECT_EQ(bare.out, "") << command;
        // The same text that --help writes to the standard output has to come here on the standard
        // error, byte for byte.
        EXPECT_EQ(bare.err, help.out) << command;
    }
}

TEST_F(Cli, OutputThatCannotBeWrittenIsAFailure) {
    std::string err = Path("err");
    // Every write to /dev/full fails with "no space left". Buffered output may meet that error
    // only when it is flushed, so the program has to settle its exit code after the flush. The
    // message goes to a file because the standard error is still needed.
    int status = system((Qminst + " --help >/dev/full 2>" + err).c_str());
    // WEXITSTATUS has a meaning only after a normal exit, so this has to hold before the next
    // line.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(Slurp(err), "qminst: cannot write the standard output: No space left on device\n");
}

// The option names on the item lines of a help text: "-o,--output OUT" gives -o and --output.
std::set<std::string> OptionNames(const std::string &help) {
    std::set<std::string> names;
    std::istringstream lines(help);
    // Exactly two spaces and then a dash: lines indented deeper, and items such as FILE that are
    // not options, do not match. The group ends at the first space, which leaves the value's name
    // out.
    static const std::regex item(R"(^  (-[^ ]+))");
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, item))
            continue;
        // The flags of one item are joined by commas without spaces, so splitting "-o,--output"
        // gives both names.
        std::istringstream flags(m[1].str());
        for (std::string flag; std::getline(flags, flag, ',');)
            names.insert(flag);
    }
    return names;
}

// The words of a part of the page, roff's font changes and escapes undone.
std::set<std::string> PageWords(std::string roff) {
    // The escape "\," has to go before commas are turned into spaces below, or its backslash would
    // be left behind as a word. With all steps done, "\fB\-o\fR, \fB\-\-output\fR OUT" gives -o,
    // --output and OUT.
    roff = std::regex_replace(roff, std::regex(R"(\\f[BIRP]|\\&|\\/|\\,)"), "");
    roff = std::regex_replace(roff, std::regex(R"(\\-)"), "-");
    std::set<std::string> words;
    // Brackets go too, so that "[--flat]" counts as --flat. Other punctuation stays part of its
    // word.
    std::istringstream in(std::regex_replace(roff, std::regex("[,\\[\\]]"), " "));
    for (std::string word; in >> word;)
        words.insert(word);
    return words;
}

TEST_F(Cli, ManPageHoldsEveryOptionOfEveryCommand) {
    std::string page = Slurp(QMINST_MAN_PAGE);
    // Stops here when the page is missing or empty, since every later search would fail for the
    // same reason.
    ASSERT_NE(page.find("\n.TH QMINST \"1\""), std::string::npos) << "no page at " QMINST_MAN_PAGE;
    std::string top = Qm("--help").out;
    size_t commands = page.find("\n.SH COMMANDS\n");
    ASSERT_NE(commands, std::string::npos) << page;
    // Only the part before COMMANDS counts for the top level, so an option described under a
    // command cannot stand in for one missing here. Looking up whole words also keeps a longer
    // option from passing for a shorter one that it begins with.
    std::set<std::string> topWords = PageWords(page.substr(0, commands));
    for (const std::string &option : OptionNames(top))
        EXPECT_TRUE(topWords.count(option)) << "qminst " << option << " is not in the page";

    for (const std::string &name : CommandNames(top)) {
        std::string heading = "\n.SS \"qminst " + name + "\"\n";
        size_t at = page.find(heading);
        ASSERT_NE(at, std::string::npos) << name;
        // The part ends at the next .SS or .SH, whichever comes first. For the last part find
        // gives npos, and substr then takes the rest of the page.
        size_t end = page.find("\n.S", at + heading.size());
        std::set<std::string> words = PageWords(page.substr(at, end - at));
        std::set<std::string> options = OptionNames(Qm(name + " --help").out);
        // Guards the loop below: if OptionNames found nothing in the help, the loop would pass
        // without checking anything.
        EXPECT_TRUE(options.count("--help")) << name;
        for (const std::string &option : options)
            EXPECT_TRUE(words.count(option))
                << "qminst " << name << " " << option << " is not in its part of the page";
    }
}

// The sections a reader of a man page looks for, in the order of help2man's
// pages: each there once, in this order, with text of its own.
TEST_F(Cli, ManPageHasTheSectionsOfAManPage) {
    std::string page = Slurp(QMINST_MAN_PAGE);
    const char *sections[] = {"NAME",        "SYNOPSIS", "DESCRIPTION", "OPTIONS", "COMMANDS",
                              "EXIT STATUS", "FILES",    "EXAMPLES",    "SEE ALSO"};
    // The first heading passes the order check against 0 because its match begins with a newline,
    // which has at least the .TH line before it.
    size_t last = 0;
    for (const char *name : sections) {
        // A heading with a space is quoted in the page, as in .SH "EXIT STATUS", to be one
        // argument of the macro.
        std::string quoted = strchr(name, ' ') ? "\"" + std::string(name) + "\"" : name;
        std::string heading = "\n.SH " + quoted + "\n";
        size_t at = page.find(heading);
        ASSERT_NE(at, std::string::npos) << name << " is not a section of the page:\n" << page;
        // Searching from one past the match finds only a second heading of the same name.
        EXPECT_EQ(page.find(heading, at + 1), std::string::npos) << name << " twice";
        EXPECT_GT(at, last) << name << " out of order";
        size_t body = at + heading.size();
        // Another .SH directly after the heading means that the section has no text.
        EXPECT_NE(page.compare(body, 4, ".SH "), 0) << name << " is empty";
        last = at;
    }
    // Each exit code of the help is an item of EXIT STATUS.
    size_t status = page.find("\n.SH \"EXIT STATUS\"\n");
    // The loop above has already asserted that this heading exists, so status is a valid position.
    // Starting the search one past it skips the section's own heading.
    std::string part = page.substr(status, page.find("\n.SH ", status + 1) - status);
    // Each code has to be the bold tag of a .TP item, alone on its line; a digit in running text
    // does not count. Code 2 is what `qminst test` gives for a damaged file.
    for (const char *code : {"0", "1", "2"})
        EXPECT_NE(part.find(".TP\n\\fB" + std::string(code) + "\\fR\n"), std::string::npos)
            << "exit code " << code << " is not in EXIT STATUS:\n"
            << part;
}

} // namespace
