#include "control.h"

#include <stdexcept>

#include "activities.h"
#include "login_pages.h"
#include "sim_log.h"
#include "xinyue_control.h"

namespace kestrix::sim {

void answer(httplib::Response& res, const json& body, int status) {
  res.status = status;
  res.set_content(body.dump(2), "application/json; charset=utf-8");
}

namespace {

void fail(httplib::Response& res, int status, const std::string& error) {
  answer(res, {{"ok", false}, {"error", error}}, status);
}

// Parses the body as JSON; answers 400 and returns nullopt when it isn't.
std::optional<json> body_json(const httplib::Request& req, httplib::Response& res) {
  try {
    return json::parse(req.body);
  } catch (const json::exception& e) {
    fail(res, 400, std::string("body is not JSON: ") + e.what());
    return std::nullopt;
  }
}

void post_scenario(SimContext& sim, const httplib::Request& req, httplib::Response& res) {
  auto doc = body_json(req, res);
  if (!doc) return;
  try {
    // Built before the lock is taken: a bad document throws here with the running state untouched,
    // and the mutex is held only for the move.
    State fresh = state_from_json(*doc);
    std::lock_guard lock(sim.store.mutex);
    sim.store.state = std::move(fresh);
  } catch (const std::exception& e) {
    return fail(res, 400, e.what());
  }
  answer(res, {{"ok", true}});
}

void post_account(SimContext& sim, const httplib::Request& req, httplib::Response& res) {
  auto doc = body_json(req, res);
  if (!doc) return;
  std::lock_guard lock(sim.store.mutex);
  Account* account = find_account(sim.store.state, req.matches[1]);
  if (!account) return fail(res, 404, "no account " + std::string(req.matches[1]));
  Account patched = *account;
  try {
    patch_record(patched, *doc);
  } catch (const std::exception& e) {
    return fail(res, 400, e.what());
  }
  *account = std::move(patched);
  answer(res, {{"ok", true}});
}

void post_fault(SimContext& sim, const httplib::Request& req, httplib::Response& res) {
  auto doc = body_json(req, res);
  if (!doc) return;
  try {
    sim.faults.add(fault_from_json(*doc));
  } catch (const std::exception& e) {
    return fail(res, 400, e.what());
  }
  answer(res, {{"ok", true}, {"faults", sim.faults.dump()}});
}

}  // namespace

void install_control(httplib::Server& server, SimContext& sim, std::function<void()> request_shutdown) {
  server.Post("/__sim/scenario", [&sim](const auto& req, auto& res) { post_scenario(sim, req, res); });
  server.Post(R"(/__sim/account/(\d+))", [&sim](const auto& req, auto& res) { post_account(sim, req, res); });
  server.Get("/__sim/state", [&sim](const auto&, auto& res) {
    std::lock_guard lock(sim.store.mutex);
    answer(res, record_json(sim.store.state));
  });
  server.Post("/__sim/fault", [&sim](const auto& req, auto& res) { post_fault(sim, req, res); });
  server.Get("/__sim/faults", [&sim](const auto&, auto& res) { answer(res, sim.faults.dump()); });
  server.Delete("/__sim/faults", [&sim](const auto&, auto& res) {
    sim.faults.clear();
    answer(res, {{"ok", true}});
  });
  server.Get("/__sim/journal", [&sim](const auto&, auto& res) { answer(res, sim.journal.dump()); });
  server.Delete("/__sim/journal", [&sim](const auto&, auto& res) {
    sim.journal.clear();
    answer(res, {{"ok", true}});
  });
  install_login_control(server, sim);
  install_activities_control(server);
  install_xinyue_control(server);
  server.Post("/__sim/shutdown", [request_shutdown](const auto&, auto& res) {
    answer(res, {{"ok", true}});
    request_shutdown();
  });
  server.set_error_handler([](const auto& req, auto& res) {
    if (!res.body.empty()) return;
    if (res.status == 404) fail(res, 404, "no control route " + req.method + " " + req.path);
    else fail(res, res.status, "request refused (a POST needs a body, \"{}\" will do)");
  });
}

}  // namespace kestrix::sim
