// qminst: writes installer files and reads them without running them.
#include "commands.h"
#include "installer_file.h"
#include "port.h"

#include <cstdio>

static const char *ExitCodeHelp = "Exit codes: 0 success; 1 wrong use, or bad input files given to "
                                  "pack; 2 a damaged or foreign installer file.";

int main(int argc, char **argv) {
    port::UseUtf8Console();
    CLI::App app{"qminst: pack, list, test and extract screen-saver installer files"};
    app.footer(ExitCodeHelp);
    app.require_subcommand(1);
    AddPackCommand(app);
    AddListCommand(app);
    AddTestCommand(app);
    AddExtractCommand(app);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        app.exit(e);
        return ExitUsage;
    } catch (const ToolFailure &e) {
        fprintf(stderr, "qminst: %s\n", e.what());
        return e.code;
    }
    return ExitOk;
}
