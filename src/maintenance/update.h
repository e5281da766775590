// The update check at the end of a run: the newest version on the changelog page, the download
// links on the readme page, and the offer to update.
#pragma once

#include <string>

#include "config/config.h"

namespace kestrix {

// Runs the check; never fails (every failure is logged).
void check_update_on_start(const CommonConfig& common);

// A download address for files the user must fetch: a netdisk link from the readme page, or the
// deployment's netdisk share page when that fails.
std::string get_netdisk_addr(const CommonConfig& common);

}  // namespace kestrix
