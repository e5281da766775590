#include "services.h"

namespace kestrix::sim {

void register_services(Router& router) {
  register_djc_app(router);
  register_ams(router);
  register_djc_sign(router);
  register_djc_roles(router);
  register_djc_tasks(router);
  register_djc_gifts(router);
  register_xinyue(router);
  register_xinyue_teams(router);
  register_xinyue_sailiyam(router);
  register_female_mage(router);
  register_gift_endpoints(router);
  register_pages(router);
  register_notify_receivers(router);
  register_counter_store(router);
  register_login_pages(router);
}

}  // namespace kestrix::sim
