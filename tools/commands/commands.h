// The subcommands of qminst; each registers itself on the application.
#ifndef QMINST_TOOLS_COMMANDS_H
#define QMINST_TOOLS_COMMANDS_H

#include "ordered_work.h"

#include <CLI/CLI.hpp>

#include <string>

void AddPackCommand(CLI::App &app);
void AddListCommand(CLI::App &app);
void AddTestCommand(CLI::App &app);
void AddExtractCommand(CLI::App &app);

// Accepts a whole number from LOW to HIGH (decimal digits only, so no sign,
// blank or fraction slips through a conversion). It adds nothing to the help
// line: the option's description states the range, as "LOW–HIGH".
inline CLI::Validator NumberFrom(unsigned long low, unsigned long high) {
    std::string range = std::to_string(low) + "–" + std::to_string(high);
    return CLI::Validator(
        [low, high, range](std::string &text) -> std::string {
            bool digits = !text.empty() && text.size() <= 10 &&
                          text.find_first_not_of("0123456789") == std::string::npos;
            unsigned long long value = digits ? std::stoull(text) : 0;
            if (!digits || value < low || value > high)
                return "\"" + text + "\" is not a whole number in " + range;
            return "";
        },
        "");
}

// Adds -j,--jobs N to CMD, N from 1 to MOST (JOBS keeps its value when the
// option is not given). WHAT says what runs on the N threads.
inline CLI::Option *AddJobsOption(CLI::App *cmd, unsigned &jobs, const std::string &what,
                                  unsigned most = MAX_JOBS) {
    return cmd
        ->add_option("-j,--jobs", jobs,
                     what + " (1–" + std::to_string(most) + ", default: one per hardware thread)")
        ->type_name("N")
        ->check(NumberFrom(1, most));
}

#endif
