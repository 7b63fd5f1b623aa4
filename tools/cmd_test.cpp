// qminst test: checks an installer file without writing anything.
#include "commands.h"
#include "installer_file.h"

void AddTestCommand(CLI::App &app) {
    auto path = std::make_shared<std::string>();
    CLI::App *cmd = app.add_subcommand("test", "Check an installer file without writing");
    cmd->add_option("file", *path, "Installer file")->required();
    cmd->callback([path] { CheckEntriesInside(ReadInstallerFile(*path)); });
}
