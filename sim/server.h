// The HTTPS side of the stand-in: one handler for every host, path and method, which journals
// the request, applies an armed fault, finds the registered endpoint and answers.
#pragma once

#include <httplib.h>

#include "context.h"
#include "router.h"

namespace kestrix::sim {

// Installs the dispatch on the server (every method, every path).
void install_dispatch(httplib::Server& server, SimContext& sim, const Router& router);

}  // namespace kestrix::sim
