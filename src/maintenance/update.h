// The update check at the end of a run: the newest version on the changelog page, a download
// link from the readme page, and the offer to update. The same lookup gives the browser login a
// download address.
#pragma once

#include <string>

#include "config/config.h"
#include "maintenance/update_pages.h"

namespace kestrix {

// Time-out of each page request, in seconds; the pages are fetched once, without retry.
inline constexpr double kUpdatePageTimeoutSeconds = 3;

// Fetches the changelog page, then the readme page, of the common settings and reads them.
// Throws on a page that can't be fetched (time-out, transport failure, HTTP error status) and
// on every failure of parse_update_pages.
UpdateInfo get_update_info(const CommonConfig& common);

// Runs the check when the common settings ask for it and offers a newer version: on Windows
// in an OK/Cancel box, elsewhere without asking. Never fails: every failure is logged. Returns
// the newer version found, "" when there is none or the check did not run or failed.
std::string check_update_on_start(const CommonConfig& common);

// The project's netdisk share page, the fallback download address (a deployment setting).
const std::string& netdisk_share_page();

// A download address for files the user must fetch: the netdisk link that get_update_info
// picks, or netdisk_share_page() when that fails for any reason.
std::string get_netdisk_addr(const CommonConfig& common);

}  // namespace kestrix
