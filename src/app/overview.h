// The account overview: one table row per enabled account, shown at start and at the end.
#pragma once

#include <string>

#include "config/config.h"

namespace kestrix {

// Prints the overview table under the head line `ctx`.
void show_accounts_status(Config& cfg, const std::string& ctx);

}  // namespace kestrix
