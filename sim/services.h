// The service families of the stand-in. Each registers its endpoints on the router; a new
// family adds its function here and to register_services().
#pragma once

#include "router.h"

namespace kestrix::sim {

// DJC app gateway and cgi endpoints on djc_app_host (djc_app.cpp).
void register_djc_app(Router& router);
// The AMS flow endpoint on ams_comm_host and ams_act_host, with its checks and the generic
// flow answer (ams.cpp).
void register_ams(Router& router);
// The flows of the DJC sign-in activity on the AMS endpoint (djc_sign.cpp).
void register_djc_sign(Router& router);
// The project's readme and changelog pages (pages.cpp).
void register_pages(Router& router);
// The push services that receive the run summary (notify_receivers.cpp).
void register_notify_receivers(Router& router);
// The counter store's REST interface on counter_service_host (counter_store.cpp).
void register_counter_store(Router& router);
// The QQ login pages on dnf_site_host and the vuserid page on video_site_host (login_pages.cpp).
void register_login_pages(Router& router);
// The DJC app's bind list (djc_roles.cpp), daily tasks and bean shop (djc_tasks.cpp), gift
// packages and wishes (djc_gifts.cpp).
void register_djc_roles(Router& router);
void register_djc_tasks(Router& router);
void register_djc_gifts(Router& router);
// The XinYue club's privilege area (xinyue.cpp), its teams (xinyue_teams.cpp) and the
// Sailiyam work activity (xinyue_sailiyam.cpp).
void register_xinyue(Router& router);
void register_xinyue_teams(Router& router);
void register_xinyue_sailiyam(Router& router);
// The female-mage awakening activity on the AMS endpoint (female_mage.cpp); the black-diamond,
// credit and video gift endpoints and the black-diamond page (gift_endpoints.cpp).
void register_female_mage(Router& router);
void register_gift_endpoints(Router& router);

// Every family above.
void register_services(Router& router);

}  // namespace kestrix::sim
