// The folder a run works in: the configuration and every state file are found relative to it.
// A scheduler starts the program in a folder of its own choosing, so the folder can be given
// (`--dir`), and the program's own folder is used when the current one has no configuration.
#pragma once

#include <string>

namespace kestrix {

// The running program's own file (UTF-8, absolute); "" when it can't be told.
std::string program_file();

// The folder that holds the running program (UTF-8, absolute); "" when it can't be told.
std::string program_folder();

// Makes `dir` the working folder. Throws FileError naming the folder when it can't.
void change_working_folder(const std::string& dir);

// The working folder, absolute (UTF-8); "" when it can't be told.
std::string working_folder();

}  // namespace kestrix
