// The DJC app's list of the roles an account has bound (app.role.bind_list). Roles that a
// scenario binds later appear once the list has been asked for often enough, as when the user
// binds them in the app while the program waits.
#include "checks.h"
#include "djc_state.h"
#include "services.h"

namespace kestrix::sim {

namespace {

using checks::Shape;

Reply bind_list(Exchange& ex) {
  auto r = checks::djc_app_request(ex, Shape::gateway, "query_bind_role_list");
  DjcAccountState& djc = r.account.djc;
  ++djc.bind_list_queries;
  if (!djc.roles_bound_later.empty() && djc.bind_list_queries > djc.bind_after_queries) {
    for (json& role : djc.roles_bound_later) djc.roles.push_back(std::move(role));
    djc.roles_bound_later.clear();
  }
  return Reply::json_reply({{"ret", 0}, {"msg", "ok"}, {"data", djc.roles}});
}

}  // namespace

void register_djc_roles(Router& router) {
  router.add_gateway(catalogue::service_of(catalogue::entry("query_bind_role_list")), bind_list);
}

}  // namespace kestrix::sim
