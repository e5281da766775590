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

// Where a file that the release ships with the program is read from (the deployment settings,
// the public key, the game catalogue, the example configuration; `name` relative, with "/"):
// the working folder's own copy when it has one, else the copy in the program's own folder (an
// unpacked release archive), else the installed copy in <program folder>/../share/kestrix (the
// Linux package puts the program in /usr/bin and these files in /usr/share/kestrix). When none
// exists, `name` itself, so that a message names the file in the working folder.
std::string shipped_file(const std::string& name);

}  // namespace kestrix
