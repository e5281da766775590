// The control routes of the activities' state, and the state's lock for the endpoint handlers.
#include <stdexcept>
#include <string>

#include "activities.h"
#include "context.h"
#include "control.h"

namespace kestrix::sim {

namespace {

// Runs `change` on a copy of the state with the request's JSON body under the store's lock and
// keeps the copy when it went through; a bad body gets 400 and changes nothing.
void change_state(const httplib::Request& req, httplib::Response& res,
                  const std::function<void(ActivitiesState&, const json&)>& change) {
  json doc = json::parse(req.body, nullptr, false);
  if (doc.is_discarded()) return answer(res, {{"ok", false}, {"error", "body is not JSON"}}, 400);
  ActivitiesStore& store = activities_store();
  std::lock_guard lock(store.mutex);
  ActivitiesState copy = store.state;
  try {
    change(copy, doc);
  } catch (const std::exception& e) {
    return answer(res, {{"ok", false}, {"error", e.what()}}, 400);
  }
  store.state = std::move(copy);
  answer(res, {{"ok", true}});
}

}  // namespace

Reply with_activity_account(Exchange& ex, const std::string& qq,
                            const std::function<Reply(ActivitiesState&, ActivityAccount&)>& work) {
  ActivitiesStore& store = activities_store();
  std::lock_guard lock(store.mutex);
  bool scratch = &ex.state != &ex.sim.store.state;
  ActivitiesState copy;
  if (scratch) copy = store.state;
  ActivitiesState& state = scratch ? copy : store.state;
  return work(state, state.account(qq));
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
