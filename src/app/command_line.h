// The program's command-line options. Without any, the program does the daily run; the options
// are for the user at a console (help, a diagnostic report to send when asking for help).
#pragma once

#include <optional>
#include <string>

namespace kestrix {

// The text of --help: usage and every option.
std::string usage_text();

// Handles the command line: --help prints the usage, --diagnose writes the diagnostic report
// (app/diagnose.h) and prints its path, --check checks the files of the run (app/check.h); an
// unknown option prints what is wrong and the usage.
// --dir chooses the folder of the configuration and state (without it, the program's own folder
// when the current one has no config.toml), --unattended turns unattended mode on
// (core/unattended.h), --schedule HH:MM and --unschedule register or remove the folder's daily
// run (app/schedule.h), --history [DAYS] [--csv] prints the run history (app/run_history.h).
// Returns the process's exit status when the program is to end here (0, or
// 255 (-1) for a usage error, a folder that can't be used or a check that found a problem, 1
// when the report can't be written, no scheduler was found or there is no history to read); nothing when the daily run should
// start.
std::optional<int> handle_command_line(int argc, char** argv);

// The line that says the program's own folder is used instead of the current one ("" when it
// is not); start-up logs it once the log is open.
std::string& working_folder_note();

}  // namespace kestrix
