// `kestrix --check`: reads every file that the daily run would read in the working folder, the way
// the run reads it, and says what is wrong with each or that all is well. The configuration with
// its overlay, deployment.toml (and its extra CA file), the game catalogue, the public key of the
// signature, db.json, the enabled accounts' skey caches and the fixed teams' id files.
//
// A check sends no request, counts no usage, checks no update, takes no run lock, opens no log
// file and writes nothing: the configuration is loaded in its check-only mode (config/config.h).
// Its messages go to the console through the logger; every WARNING or ERROR among them is a
// problem.
#pragma once

namespace kestrix {

// Runs the check in the working folder; the process's exit status: 0 when all is well, 255 (-1)
// when something is wrong.
int check_working_folder();

}  // namespace kestrix
