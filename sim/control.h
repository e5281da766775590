// The control interface of the stand-in (plain HTTP on loopback, JSON bodies), for tests and
// the demo: scenario, account patches, state dump, faults, journal and shutdown, all under
// "/__sim/".
#pragma once

#include <functional>

#include <httplib.h>

#include "context.h"

namespace kestrix::sim {

// Answers a control request with `body` as indented JSON.
void answer(httplib::Response& res, const json& body, int status = 200);

// Installs the control routes; `request_shutdown` is called after POST /__sim/shutdown answered.
void install_control(httplib::Server& server, SimContext& sim, std::function<void()> request_shutdown);

}  // namespace kestrix::sim
