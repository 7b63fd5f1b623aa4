// qminst extract: writes an installer file's entries where the installer would.
#include "commands.h"
#include "installer_file.h"

void AddExtractCommand(CLI::App &app) {
    auto path = std::make_shared<std::string>();
    CLI::App *cmd = app.add_subcommand("extract", "Write the entries of an installer file");
    cmd->add_option("file", *path, "Installer file")->required();
    cmd->callback([path] { throw ToolFailure(ExitUsage, "extract is not available yet"); });
}
