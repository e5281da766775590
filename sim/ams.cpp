// The AMS flow endpoint "/ams/ame/amesvr" on ams_comm_host and ams_act_host. Every flow request
// is checked as the AMS service checks it, then handed to the flow's registered handler; a flow
// that no activity served here has (an unknown activity id included) is refused as the service
// refuses an unknown flow. The DJC sign-in activity comes with its own address and body templates.
#include "ams.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include <fmt/format.h>

#include "catalogue.h"
#include "checks.h"
#include "hosts.h"
#include "services.h"
#include "state.h"

namespace kestrix::sim {

namespace {

using checks::Shape;

// The activities whose settings the client takes from its catalogue.
struct KnownActivity {
  std::string id;
  std::string host_setting;
  std::string sServiceType;
  std::string sServiceDepartment;
  std::string page_host_setting;  // eas_url: "http://" + this host + page_path
  std::string page_path;
};

const std::vector<KnownActivity>& known_activities() {
  static const std::vector<KnownActivity> table = {
      {"166962", "ams_act_host", "xinyue", "xinyue", "xinyue_site_host", "/act/a20181101rights/"},
      {"339263", "ams_act_host", "tgclub", "xinyue", "xinyue_site_host", "/act/a20201023sailiyam/"},
      {"336524", "ams_comm_host", "bb", "group_k", "dnf_helper_site_host",
       "/act/dnf/mageawaken/index1/"},
  };
  return table;
}

// Null means only that the table has no row: the host, service and page comparisons are then
// skipped, and the router lookup in amesvr decides. The pointer goes into a static table and stays
// good.
const KnownActivity* known_activity(const std::string& id) {
  for (const auto& a : known_activities())
    if (a.id == id) return &a;
  return nullptr;
}

bool digits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool alnum6(const std::string& s) {
  return s.size() == 6 && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c); });
}

// "AMS-MILO-{iActivityId}-{iFlowId}-{uin}-{milliseconds}-{rand6}".
void check_milo_tag(const std::string& tag, const AmsCall& call, const std::string& uin) {
  // Activity 166962, flow 5 and a uin of o1 give "AMS-MILO-166962-5-o1-". The parts come from the
  // request being checked, so a tag made for another flow or account is refused.
  std::string head = fmt::format("AMS-MILO-{}-{}-{}-", call.activity_id, call.flow_id, uin);
  if (!tag.starts_with(head)) reject_bad_parameter("sMiloTag " + tag + " does not begin with " + head);
  std::string rest = tag.substr(head.size());
  // The first hyphen after the head parts the time from the random text. "1700000000000-aB3dE9"
  // passes as 13 digits and six letters or digits; a further hyphen would fail the second test.
  std::size_t dash = rest.find('-');
  if (dash == std::string::npos || !digits(rest.substr(0, dash)) || !alnum6(rest.substr(dash + 1)))
    reject_bad_parameter("sMiloTag " + tag + " does not end in milliseconds and six random characters");
  long long ms = std::stoll(rest.substr(0, dash));
  // Accepts a stamp from 24 hours back to 300000 ms, five minutes, ahead of this machine's clock,
  // which leaves room for clocks that differ.
  if (ms < checks::now_millis() - 24LL * 3600 * 1000 || ms > checks::now_millis() + 300000)
    reject_bad_parameter("sMiloTag " + tag + " carries no current time");
}

// eas_url is form-encoded ("http%3A%2F%2F...") and names the activity's page when it is known.
void check_eas_url(Exchange& ex, const std::string& raw, const KnownActivity* activity) {
  // The raw text is tested before decoding, since afterwards an encoded and a plain address look
  // alike. Case matters in the prefix, so "http%3a%2f%2f" is refused.
  if (raw.find_first_of(":/") != std::string::npos || !raw.starts_with("http%3A%2F%2F"))
    reject_bad_parameter("eas_url " + raw + " is not a form-encoded http address");
  if (!activity) return;
  std::string want = "http://" + ex.sim.settings.host_value(activity->page_host_setting) + activity->page_path;
  if (form_decode(raw) != want) reject_bad_parameter("eas_url " + form_decode(raw) + " is not " + want);
}

// Expects call.account and call.activity_id to be set, and fills in query, body and flow_id. Both
// templates are fitted first because the later checks read the captured values; the sMiloTag check
// needs the flow id for its expected head.
void check_flow_request(Exchange& ex, AmsCall& call, const std::string& device) {
  Account& account = *call.account;
  call.query = checks::query_fits(ex, Shape::ams, catalogue::entry("amesvr"));
  call.body = checks::body_fits(ex, Shape::ams, catalogue::amesvr_raw_data, "amesvr_raw_data");
  checks::common_values(ex, Shape::ams, account, device, call.query);
  checks::common_values(ex, Shape::ams, account, device, call.body);
  // The handler is looked up by the address's activity id, so a body naming another activity or
  // service must not get through.
  for (const char* key : {"iActivityId", "sServiceType", "sServiceDepartment"})
    if (call.query[key] != call.body[key])
      reject_bad_parameter(fmt::format("{} of the address ({}) and of the body ({}) differ", key,
                                       call.query[key], call.body[key]));
  call.flow_id = call.body["iFlowId"];
  if (!digits(call.flow_id)) reject_bad_parameter("iFlowId \"" + call.flow_id + "\" is not a number");
  const KnownActivity* activity = known_activity(call.activity_id);
  if (activity) {
    // The endpoint is registered on both AMS hosts, so a known activity has to be tied to its own
    // host here.
    if (ex.host_setting != activity->host_setting)
      reject_bad_parameter(fmt::format("activity {} is served on {}, not {}", call.activity_id,
                                       host_name(activity->host_setting), host_name(ex.host_setting)));
    if (call.query["sServiceType"] != activity->sServiceType ||
        call.query["sServiceDepartment"] != activity->sServiceDepartment)
      reject_bad_parameter("sServiceType/sServiceDepartment don't belong to activity " + call.activity_id);
  }
  check_eas_url(ex, call.body["eas_url"], activity);
  check_milo_tag(call.query["sMiloTag"], call, account.uin);
}

// Runs instead of check_flow_request for the sign-in activity, with the sign entry's templates and
// without the eas_url and sMiloTag checks.
void check_sign_request(Exchange& ex, AmsCall& call, const std::string& device) {
  if (ex.host_setting != "ams_comm_host")
    reject_bad_parameter("the DJC sign-in is served on " + host_name("ams_comm_host"));
  call.query = checks::query_fits(ex, Shape::ams, catalogue::entry("sign"));
  call.body = checks::body_fits(ex, Shape::ams, catalogue::sign_raw_data, "sign_raw_data");
  checks::common_values(ex, Shape::ams, *call.account, device, call.query);
  checks::common_values(ex, Shape::ams, *call.account, device, call.body);
  call.flow_id = call.body["iFlowId"];
  if (!digits(call.flow_id)) reject_bad_parameter("iFlowId \"" + call.flow_id + "\" is not a number");
}

Reply amesvr(Exchange& ex) {
  AmsCall call;
  call.account = &checks::logged_in_account(ex, Shape::ams);
  std::string device = checks::app_device_id(ex, Shape::ams);
  call.activity_id = find_value(ex.query, "iActivityId").value_or("");
  if (call.activity_id == catalogue::kSignActivityId) check_sign_request(ex, call, device);
  else check_flow_request(ex, call, device);
  // Recorded only once the request checks have passed, yet before the flow lookup, so a
  // well-formed request for an unknown flow still leaves its device on the account.
  call.account->device_ids.insert(device);
  const Handler* handler = ex.router.find_ams_flow(call.activity_id, call.flow_id);
  if (!handler) {
    reject_unknown_flow(call.activity_id, call.flow_id,
                        ex.router.has_ams_activity(call.activity_id)
                            ? "unknown flow: activity " + call.activity_id + " has no flow " + call.flow_id
                            : "unknown activity " + call.activity_id + " (flow " + call.flow_id + ")");
  }
  // call is a local, so ex.ams is good only while the handler runs; body_value reads the request
  // through it.
  ex.ams = &call;
  return (*handler)(ex);
}

}  // namespace

void reject_bad_parameter(const std::string& what) {
  checks::reject(Shape::ams, checks::kBadParameters, "请求参数有误：" + what, "bad parameter: " + what);
}

std::string body_value(const Exchange& ex, const std::string& key) {
  // ex.ams must already be set, so this works inside a flow handler and not in the checks before
  // it. The value is not form-decoded.
  auto it = ex.ams->body.find(key);
  return it == ex.ams->body.end() ? "" : it->second;
}

void reject_unknown_flow(const std::string& activity_id, const std::string& flow_id,
                         const std::string& reason) {
  throw Rejection(ams_refusal(kUnknownFlow, "流程不存在：" + activity_id + "-" + flow_id), reason);
}

Reply ams_success(const std::string& sMsg, json modRet) {
  return Reply::json_reply({{"ret", "0"},
                            {"msg", ""},
                            {"flowRet", {{"iRet", "0"}, {"sMsg", sMsg}}},
                            {"modRet", std::move(modRet)}});
}

// Returns an ordinary reply for a handler to pass on, while reject_unknown_flow wraps such a reply
// in a thrown Rejection. There is no modRet member here.
Reply ams_refusal(const std::string& code, const std::string& sMsg) {
  return Reply::json_reply({{"ret", code}, {"msg", sMsg}, {"flowRet", {{"iRet", code}, {"sMsg", sMsg}}}});
}

void register_ams(Router& router) {
  // The catalogue entry has no host of its own, so its method and path are registered once for
  // each AMS host.
  const auto& e = catalogue::entry("amesvr");
  router.add("ams_comm_host", e.method, e.path, amesvr);
  router.add("ams_act_host", e.method, e.path, amesvr);
}

}  // namespace kestrix::sim
