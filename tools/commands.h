// The subcommands of qminst; each registers itself on the application.
#ifndef QMINST_TOOLS_COMMANDS_H
#define QMINST_TOOLS_COMMANDS_H

#include <CLI/CLI.hpp>

void AddPackCommand(CLI::App &app);
void AddListCommand(CLI::App &app);
void AddTestCommand(CLI::App &app);
void AddExtractCommand(CLI::App &app);

#endif
