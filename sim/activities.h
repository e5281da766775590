// Shared pieces of the seasonal activity and gift endpoint families (female_mage.cpp,
// gift_endpoints.cpp) and the control routes of their state (activities_control.cpp).
#pragma once

#include <functional>

#include <httplib.h>

#include "activities_state.h"
#include "router.h"

namespace kestrix::sim {

// Runs `work` on the account's activity state under the store's lock. A request answered by a
// result_code fault keeps no change: it then works on a copy of the state.
Reply with_activity_account(Exchange& ex, const std::string& qq,
                            const std::function<Reply(ActivitiesState&, ActivityAccount&)>& work);

// Installs GET/POST /__sim/activities, POST /__sim/activities/account/<qq> and
// POST /__sim/activities/settings on the control server.
void install_activities_control(httplib::Server& server);

}  // namespace kestrix::sim
