// The control routes of the activities' state, and the state's lock for the endpoint handlers.
#include <stdexcept>
#include <string>

#include "activities.h"
#include "context.h"
#include "control.h"
#include "family_store.h"

namespace kestrix::sim {

namespace {

// Changes the state with the request's JSON body (change_family_state), answering {"ok": true}.
void change_state(const httplib::Request& req, httplib::Response& res,
                  const std::function<void(ActivitiesState&, const json&)>& change) {
  change_family_state(req, res, activities_store(), [&change](ActivitiesState& s, const json& doc) {
    change(s, doc);
    return json{{"ok", true}};
  });
}

}  // namespace

Reply with_activity_account(Exchange& ex, const std::string& qq,
                            const std::function<Reply(ActivitiesState&, ActivityAccount&)>& work) {
  return with_family_state(ex, activities_store(),
                           [&](ActivitiesState& state) { return work(state, state.account(qq)); });
}

void install_activities_control(httplib::Server& server) {
  server.Get("/__sim/activities", [](const httplib::Request&, httplib::Response& res) {
    ActivitiesStore& store = activities_store();
    std::lock_guard lock(store.mutex);
    answer(res, record_json(store.state));
  });
  server.Post("/__sim/activities", [](const httplib::Request& req, httplib::Response& res) {
    change_state(req, res, [](ActivitiesState& s, const json& doc) { s = record_from_json<ActivitiesState>(doc); });
  });
  server.Post(R"(/__sim/activities/account/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    std::string qq = req.matches[1];
    change_state(req, res, [&qq](ActivitiesState& s, const json& doc) {
      patch_record(s.account(qq), doc);
    });
  });
  server.Post("/__sim/activities/settings", [](const httplib::Request& req, httplib::Response& res) {
    change_state(req, res, [](ActivitiesState& s, const json& doc) { patch_record(s.settings, doc); });
  });
}

}  // namespace kestrix::sim
