// qminst: writes installer files and reads them without running them.
#include "commands.h"
#include "display.h"
#include "port.h"
#include "tool_failure.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

const char *ExitCodeHelp =
    "Exit codes: 0 success; 1 wrong use, a file that cannot be read or written, or bad input "
    "files given to pack; 2 a damaged or foreign installer file.";

// The program's name in usage lines and messages, whatever path started it.
const char *ProgramName = "qminst";

// The help of CLI11 without its notes on which options exclude which: the
// descriptions say what an option does, and a wrong mix is refused by name.
class HelpFormatter : public CLI::Formatter {
  public:
    std::string make_option_opts(const CLI::Option *opt) const override {
        std::string text = CLI::Formatter::make_option_opts(opt);
        return text.substr(0, text.find(" " + get_label("Excludes") + ":"));
    }
};

// Every command, parsed or not.
std::vector<CLI::App *> Commands(CLI::App &app) {
    return app.get_subcommands([](const CLI::App *) { return true; });
}

// The command named NAME, or nullptr.
CLI::App *FindCommand(CLI::App &app, const std::string &name) {
    for (CLI::App *sub : Commands(app)) {
        if (sub->get_name() == name)
            return sub;
    }
    return nullptr;
}

// `qminst help [COMMAND]`: the text `--help` prints, of qminst or of COMMAND.
void AddHelpCommand(CLI::App &app) {
    auto topic = std::make_shared<std::string>();
    CLI::App *cmd = app.add_subcommand("help", "Show the help of qminst or of one command");
    cmd->add_option("COMMAND", *topic, "The command whose help to show")->type_name("");
    cmd->callback([&app, topic] {
        std::string text;
        if (topic->empty()) {
            // app.help() would show this command's help: it is the one parsed.
            text = app.get_formatter()->make_help(&app, ProgramName, CLI::AppFormatMode::Normal);
        } else {
            CLI::App *sub = FindCommand(app, *topic);
            if (!sub)
                throw ToolFailure(ExitUsage, "unknown command \"" + ShownText(*topic) + "\"");
            text = sub->help(ProgramName);
        }
        fputs(text.c_str(), stdout);
    });
}

// The first word of the command line that no command or option took, as a
// message naming it (its control characters escaped); empty when every word was taken. CLI11 checks
// required options before it looks for such words, so a misspelt option would otherwise be reported
// as a missing one.
std::string UnknownWord(const CLI::App &app) {
    std::vector<const CLI::App *> parsers = {&app};
    for (const CLI::App *sub : app.get_subcommands())
        parsers.push_back(sub);
    for (const CLI::App *parser : parsers) {
        std::vector<std::string> left = parser->remaining();
        if (left.empty())
            continue;
        const std::string &word = left.front();
        bool top = parser == &app;
        std::string what = word[0] == '-' ? "unknown option"
                           : top          ? "unknown command"
                                          : "unexpected argument";
        return (top ? "" : parser->get_name() + ": ") + what + " \"" + ShownText(word) + "\"";
    }
    return "";
}

// A parser error as one line: which command, then what is wrong.
std::string UsageError(const CLI::App &app, const CLI::ParseError &e) {
    std::string unknown = UnknownWord(app);
    if (!unknown.empty())
        return unknown;
    std::vector<CLI::App *> parsed = app.get_subcommands();
    return parsed.empty() ? e.what() : parsed.front()->get_name() + ": " + e.what();
}

int Run(int argc, char **argv) {
    CLI::App app{"qminst: pack, list, test and extract screen-saver installer files", ProgramName};
    app.set_version_flag("--version", std::string(ProgramName) + " " QMINST_VERSION,
                         "Print the version and exit");
    app.footer(ExitCodeHelp);
    // Shared by every command's help, so set before the commands are added.
    app.formatter(std::make_shared<HelpFormatter>());
    app.get_formatter()->label("SUBCOMMAND", "COMMAND");
    app.get_formatter()->label("Positionals", "Arguments");
    app.require_subcommand(0, 1);
    AddPackCommand(app);
    AddListCommand(app);
    AddTestCommand(app);
    AddExtractCommand(app);
    AddHelpCommand(app);
    for (CLI::App *sub : Commands(app))
        sub->group("Commands"); // the heading of their list in the help
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success &e) { // --help, --version
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        // A command alone ("qminst pack") is a question: its help answers it.
        CLI::App *bare = argc == 2 ? FindCommand(app, argv[1]) : nullptr;
        if (bare && bare->get_name() != "help") {
            fputs(bare->help(ProgramName).c_str(), stderr);
            return ExitUsage;
        }
        fprintf(stderr, "%s: %s\n", ProgramName, UsageError(app, e).c_str());
        return ExitUsage;
    }
    if (app.get_subcommands().empty()) {
        std::vector<CLI::App *> commands = Commands(app);
        std::string names;
        for (size_t i = 0; i < commands.size(); i++)
            names += (i == 0                    ? ""
                      : i + 1 < commands.size() ? ", "
                                                : " or ") +
                     commands[i]->get_name();
        fprintf(stderr, "%s: a command is required: %s\n", ProgramName, names.c_str());
        return ExitUsage;
    }
    return ExitOk;
}

} // namespace

int main(int argc, char **argv) {
    port::UseUtf8Console();
    int code;
    // Every failure ends as one line and exit 1 or 2, never as an abort.
    try {
        code = Run(argc, argv);
    } catch (const ToolFailure &e) {
        fflush(stdout);
        // Names in a message are the user's: a line break or an escape
        // sequence in one neither splits the line nor reaches the terminal.
        fprintf(stderr, "%s: %s\n", ProgramName, ShownText(e.what()).c_str());
        code = e.code;
    } catch (const std::bad_alloc &) {
        fprintf(stderr, "%s: out of memory\n", ProgramName);
        code = ExitIo;
    } catch (const std::exception &e) {
        fprintf(stderr, "%s: %s\n", ProgramName, ShownText(e.what()).c_str());
        code = ExitUsage;
    } catch (...) {
        fprintf(stderr, "%s: failed for a reason it cannot name\n", ProgramName);
        code = ExitUsage;
    }
    // Output that did not reach its file (a full disk, a closed pipe) is a failure.
    if (fflush(stdout) != 0 || ferror(stdout)) {
        if (code == ExitOk)
            fprintf(stderr, "%s: cannot write the standard output: %s\n", ProgramName,
                    strerror(errno));
        return code == ExitOk ? ExitIo : code;
    }
    return code;
}
