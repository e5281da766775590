#include "server.h"

#include "hosts.h"
#include "sim_log.h"

namespace kestrix::sim {

namespace {

// Headers httplib adds to a request itself; they weren't sent by the client.
bool pseudo_header(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

json journal_entry(const httplib::Request& req) {
  json headers = json::object();
  for (const auto& [name, value] : req.headers) {
    if (pseudo_header(name)) continue;
    if (headers.contains(name)) headers[name] = headers[name].get<std::string>() + ", " + value;
    else headers[name] = value;
  }
  return {{"host", req.get_header_value("Host")},
          {"method", req.method},
          {"target", req.target},
          {"headers", headers},
          {"body", req.body},
          // The client's end of the TCP connection: requests with the same one shared it.
          {"connection", req.remote_addr + ":" + std::to_string(req.remote_port)}};
}

std::string html_page() {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>502 Bad Gateway</title></head>"
         "<body><h1>502 Bad Gateway</h1><p>服务暂时不可用，请稍后再试</p></body></html>";
}

// Sends the status line and headers of an answer and then closes the connection before its body.
// Closing without any byte is not enough: an HTTP client that reused a kept-alive connection
// silently repeats a request whose connection died before anything arrived.
void cut_off(httplib::Response& res) {
  res.status = 200;
  res.set_content_provider(
      1024, "application/json; charset=utf-8",
      [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
}

void write_reply(httplib::Response& res, const Reply& reply) {
  res.status = reply.status;
  if (reply.text) res.set_content(*reply.text, reply.content_type.c_str());
  else res.set_content(reply.body.dump(), reply.content_type.c_str());
}

// Runs the handler. A result_code fault's request leaves no change behind: the handler then
// works on a copy of the state.
Reply run_handler(const Handler& handler, Exchange& ex, bool scratch_state, std::string& rejected) {
  try {
    if (!scratch_state) return handler(ex);
    State copy = ex.state;
    Exchange scratch{ex.req, ex.host_setting, ex.query, ex.sim, copy, ex.router, nullptr};
    return handler(scratch);
  } catch (const Rejection& r) {
    rejected = r.what();
    return r.reply();
  } catch (const std::exception& e) {
    rejected = std::string("stand-in failure: ") + e.what();
    SIM_ERROR("{} {}: {}", ex.req.method, ex.req.target, e.what());
    return Reply::json_reply({{"ret", "-1"}, {"msg", std::string("系统繁忙：") + e.what()}}, 500);
  }
}

void apply_post_fault(const Fault& f, Reply& reply) {
  if (f.kind == "http500") reply.status = 500;
  else if (f.kind == "drop_member") drop_member(reply.body, f.member);
  else if (f.kind == "result_code") set_member(reply.body, f.member, f.value);
}

void dispatch(SimContext& sim, const Router& router, const httplib::Request& req,
              httplib::Response& res) {
  std::uint64_t id = sim.journal.begin(journal_entry(req));
  std::string setting = setting_of_host_header(req.get_header_value("Host"));
  Pairs query = split_pairs(query_of_target(req.target));
  std::string service = find_value(query, "_service").value_or("");

  std::optional<Fault> fault;
  if (!setting.empty()) fault = sim.faults.take(setting, req.path, service, req.body);
  std::string fault_kind = fault ? fault->kind : "";
  if (fault && (fault->kind == "timeout" || fault->kind == "refuse")) {
    if (fault->kind == "timeout")
      sim.shutdown.wait_for(std::chrono::milliseconds(static_cast<long long>(fault->seconds * 1000)));
    sim.journal.finish(id, "", fault_kind);
    cut_off(res);
    return;
  }
  if (fault && fault->kind == "html") {
    sim.journal.finish(id, "", fault_kind);
    write_reply(res, Reply::page(html_page(), "text/html; charset=utf-8", fault->status));
    return;
  }

  std::string rejected;
  Reply reply;
  const Handler* handler = setting.empty() ? nullptr : router.find(setting, req.method, req.path, query);
  if (!handler) {
    rejected = setting.empty() ? "unknown host " + req.get_header_value("Host")
                               : "no endpoint " + req.method + " " + req.path;
    reply = Reply::json_reply({{"ret", "-1"}, {"msg", "接口不存在：" + req.path}}, 404);
  } else {
    std::lock_guard lock(sim.store.mutex);
    Exchange ex{req, setting, query, sim, sim.store.state, router, nullptr};
    reply = run_handler(*handler, ex, fault && fault->kind == "result_code", rejected);
  }
  if (fault) apply_post_fault(*fault, reply);
  sim.journal.finish(id, rejected, fault_kind, reply.text ? json() : reply.body);
  write_reply(res, reply);
}

}  // namespace

void install_dispatch(httplib::Server& server, SimContext& sim, const Router& router) {
  auto handler = [&sim, &router](const httplib::Request& req, httplib::Response& res) {
    dispatch(sim, router, req, res);
  };
  const std::string any = ".*";
  server.Get(any, handler);
  server.Post(any, handler);
  server.Put(any, handler);
  server.Delete(any, handler);
  server.Patch(any, handler);
  server.Options(any, handler);
}

}  // namespace kestrix::sim
