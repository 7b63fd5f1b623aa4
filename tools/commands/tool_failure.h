// How a command ends: the exit codes every command shares and the failure
// that carries one to main with its message.
#ifndef QMINST_TOOLS_TOOL_FAILURE_H
#define QMINST_TOOLS_TOOL_FAILURE_H

#include <stdexcept>
#include <string>

// Exit codes of every subcommand, as the help's "Exit codes" line gives them
// (and the man page's EXIT STATUS and the README's table after it). Two
// names share code 1: the help gives it to wrong use and to a file that
// cannot be read or written alike.
enum ExitCode {
    ExitOk = 0,
    ExitUsage = 1, // wrong use; bad input files given to pack
    // A file that cannot be opened, read or written (the system's reason in
    // the message), standard output included; also running out of memory,
    // for which the help has no code of its own.
    ExitIo = 1,
    ExitDamaged = 2 // a damaged or foreign installer file
};

// Thrown by the commands; main prints the message and exits with the code.
struct ToolFailure : std::runtime_error {
    int code;
    ToolFailure(int c, const std::string &message) : std::runtime_error(message), code(c) {}
};

#endif
