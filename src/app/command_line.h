// The program's command-line options. Without any, the program does the daily run; the options
// are for the user at a console (help, a diagnostic report to send when asking for help).
#pragma once

#include <optional>
#include <string>

namespace kestrix {

// The text of --help: usage and every option.
std::string usage_text();

// Handles the options that do something other than the daily run: --help prints the usage,
// --diagnose writes the diagnostic report (app/diagnose.h) and prints its path; an unknown
// option prints what is wrong and the usage. Returns the process's exit status for those (0, or
// 255 (-1) for a usage error, 1 when the report can't be written); nothing when there are no
// options and the daily run should start.
std::optional<int> handle_command_line(int argc, char** argv);

}  // namespace kestrix
