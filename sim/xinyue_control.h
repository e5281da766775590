// The control routes of the XinYue club (xinyue_state.h): tests read the club's state, replace
// it, patch one member (level, whitelist, points, item cards, Sailiyam binding and work, ...),
// put members into a team, dissolve teams as a new week does, and change the club's settings.
#pragma once

#include <httplib.h>

namespace kestrix::sim {

// Installs GET/POST /__sim/xinyue, POST /__sim/xinyue/member/<qq>, POST /__sim/xinyue/team,
// POST /__sim/xinyue/dissolve and POST /__sim/xinyue/settings on the control server.
void install_xinyue_control(httplib::Server& server);

}  // namespace kestrix::sim
