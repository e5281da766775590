// The DJC app service on djc_app_host: the bean balance, the app's login events and the
// consecutive-sign-in reward rules.
#include <string>

#include "catalogue.h"
#include "checks.h"
#include "services.h"

namespace kestrix::sim {

namespace {

using checks::Shape;

// The bean balance; decimal texts, as the service sends them.
Reply balance(Exchange& ex) {
  auto r = checks::djc_app_request(ex, Shape::djc, "balance");
  return Reply::json_reply({{"ret", "0"},
                            {"msg", "ok"},
                            {"data",
                             {{"allin", std::to_string(r.account.allin)},
                              {"balance", std::to_string(r.account.balance)}}}});
}

// A gateway service that only acknowledges (the app's login events).
Handler acknowledge(const std::string& entry_name) {
  return [entry_name](Exchange& ex) {
    checks::djc_app_request(ex, Shape::gateway, entry_name);
    return Reply::json_reply({{"ret", 0}, {"msg", "ok"}});
  };
}

Reply sign_reward_rule(Exchange& ex) {
  checks::djc_app_request(ex, Shape::gateway, "sign_reward_rule");
  json rules = json::array();
  for (const auto& rule : ex.state.sign_rules) {
    rules.push_back({{"iCanUse", rule.iCanUse},
                     {"iDays", rule.iDays},
                     {"iFlowId", rule.iFlowId},
                     {"sTitle", "连续签到" + std::to_string(rule.iDays) + "天"},
                     {"iBeans", rule.beans}});
  }
  return Reply::json_reply({{"ret", 0}, {"msg", "ok"}, {"data", rules}});
}

}  // namespace

void register_djc_app(Router& router) {
  const auto& b = catalogue::entry("balance");
  router.add(b.host_setting, b.method, b.path, balance);
  for (const char* name : {"imsdk_login", "user_login_event"})
    router.add_gateway(catalogue::service_of(catalogue::entry(name)), acknowledge(name));
  router.add_gateway(catalogue::service_of(catalogue::entry("sign_reward_rule")), sign_reward_rule);
}

}  // namespace kestrix::sim
