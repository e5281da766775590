// The registration API of the stand-in's endpoints. A service family registers its handlers by
// host setting, method and path; on the DJC gateway path by the `_service` query value; and on
// the AMS flow endpoint by activity id and flow id. The HTTPS side (server.h) finds the handler
// of each request and runs it with the state locked.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

#include <httplib.h>

#include "context.h"
#include "query.h"

namespace kestrix::sim {

// An answer of a service.
struct Reply {
  int status = 200;
  json body;                        // the JSON answer, unless `text` is set
  std::optional<std::string> text;  // a non-JSON answer (pages)
  std::string content_type = "application/json; charset=utf-8";

  static Reply json_reply(json body, int status = 200);
  static Reply page(std::string text, std::string content_type = "text/html; charset=utf-8",
                    int status = 200);
};

// Thrown by checks and handlers to refuse a request: the client gets `reply`, the journal
// records what() as the reason.
class Rejection : public std::runtime_error {
 public:
  Rejection(Reply reply, const std::string& reason)
      : std::runtime_error(reason), reply_(std::move(reply)) {}
  const Reply& reply() const { return reply_; }

 private:
  Reply reply_;
};

class Router;
struct Account;

// An AMS flow request after the AMS endpoint's checks: who sent it and what it carried.
struct AmsCall {
  Account* account = nullptr;
  std::string activity_id;
  std::string flow_id;
  Captures query;  // placeholder values of the address
  Captures body;   // placeholder values of the form body (raw, still form-encoded)
};

// One request being answered.
struct Exchange {
  const httplib::Request& req;
  std::string host_setting;  // the setting whose host the request named
  Pairs query;               // of the target, raw as sent
  SimContext& sim;
  State& state;              // locked while the handler runs
  const Router& router;
  AmsCall* ams = nullptr;    // set for AMS flow handlers

  // A request header ("" when absent).
  std::string header(const std::string& name) const;
};

using Handler = std::function<Reply(Exchange&)>;

class Router {
 public:
  // A handler for one method and path on one host.
  void add(const std::string& host_setting, const std::string& method, const std::string& path,
           Handler handler);
  // A handler for one method and every path below `prefix` on one host (REST objects named in
  // the path); a handler of the exact path comes first, then the longest prefix.
  void add_prefix(const std::string& host_setting, const std::string& method, const std::string& prefix,
                  Handler handler);
  // A handler for one `_service` of the DJC gateway (any method).
  void add_gateway(const std::string& service, Handler handler);
  // A handler for one flow of an AMS activity; flow_id "" takes every flow of that activity
  // that has no handler of its own. Reached through the AMS endpoint after its checks.
  void add_ams_flow(const std::string& activity_id, const std::string& flow_id, Handler handler);

  // The handler of a request; nullptr when none is registered.
  const Handler* find(const std::string& host_setting, const std::string& method,
                      const std::string& path, const Pairs& query) const;
  // nullptr when the activity has no such flow (or no flows at all).
  const Handler* find_ams_flow(const std::string& activity_id, const std::string& flow_id) const;
  // Whether any flow of this activity is served.
  bool has_ams_activity(const std::string& activity_id) const;

 private:
  std::map<std::tuple<std::string, std::string, std::string>, Handler> routes_;
  std::map<std::tuple<std::string, std::string, std::string>, Handler> prefix_routes_;
  std::map<std::string, Handler> gateway_;
  std::map<std::pair<std::string, std::string>, Handler> ams_flows_;
};

}  // namespace kestrix::sim
