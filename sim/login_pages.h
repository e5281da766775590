// The control route of the stand-in's QQ login pages (login_pages.cpp): a test confirms a QR
// scan for an account with POST /__sim/qr_scan {"qq": "<QQ number>"}; the login frame that is
// waiting for a scan then completes the login of that account.
#pragma once

#include <httplib.h>

#include "context.h"

namespace kestrix::sim {

// Installs POST /__sim/qr_scan on the control server: 404 for an unknown account.
void install_login_control(httplib::Server& server, SimContext& sim);

}  // namespace kestrix::sim
