/*
 * Builds replies and keeps the tables in which a request's handler is looked up. Registering again
 * under the same key replaces the earlier handler. The general lookup covers gateway, exact and
 * prefix routes, while AMS flows have lookups of their own. Lookups hand out pointers into the
 * maps, so a handler must not be used after its router is gone.
 */
#include "router.h"

#include "catalogue.h"

namespace kestrix::sim {

// Leaves `text` unset, which is what makes the sender serialise `body`.
Reply Reply::json_reply(json body, int status) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Reply Reply::page(std::string text, std::string content_type, int status) {
  Reply r;
  r.status = status;
  r.text = std::move(text);
  r.content_type = std::move(content_type);
  return r;
}

std::string Exchange::header(const std::string& name) const {
  return req.get_header_value(name.c_str());
}

void Router::add(const std::string& host_setting, const std::string& method,
                 const std::string& path, Handler handler) {
  routes_[{host_setting, method, path}] = std::move(handler);
}

void Router::add_prefix(const std::string& host_setting, const std::string& method,
                        const std::string& prefix, Handler handler) {
  prefix_routes_[{host_setting, method, prefix}] = std::move(handler);
}

void Router::add_gateway(const std::string& service, Handler handler) {
  gateway_[service] = std::move(handler);
}

void Router::add_ams_flow(const std::string& activity_id, const std::string& flow_id,
                          Handler handler) {
  ams_flows_[{activity_id, flow_id}] = std::move(handler);
}

const Handler* Router::find(const std::string& host_setting, const std::string& method,
                            const std::string& path, const Pairs& query) const {
  if (host_setting == "djc_app_host" && path == catalogue::kGatewayPath) {
    // The gateway path is answered from this table alone, with no fallback to the other routes. A
    // request without `_service` is looked up under the empty name.
    auto it = gateway_.find(find_value(query, "_service").value_or(""));
    return it == gateway_.end() ? nullptr : &it->second;
  }
  if (auto it = routes_.find({host_setting, method, path}); it != routes_.end()) return &it->second;
  const Handler* longest = nullptr;
  std::size_t longest_size = 0;
  for (const auto& [key, handler] : prefix_routes_) {
    const auto& [host, route_method, prefix] = key;
    // Keeps the longest match: with "/a/" and "/a/b/" registered, "/a/b/c" goes to the second.
    if (host == host_setting && route_method == method && path.starts_with(prefix) &&
        prefix.size() >= longest_size) {
      longest = &handler;
      longest_size = prefix.size();
    }
  }
  return longest;
}

const Handler* Router::find_ams_flow(const std::string& activity_id,
                                     const std::string& flow_id) const {
  if (auto it = ams_flows_.find({activity_id, flow_id}); it != ams_flows_.end()) return &it->second;
  if (auto it = ams_flows_.find({activity_id, ""}); it != ams_flows_.end()) return &it->second;
  return nullptr;
}

bool Router::has_ams_activity(const std::string& activity_id) const {
  // An empty flow id sorts before all others, so this lands on the activity's first entry if there
  // is one. Otherwise it lands on a later activity or the end, hence the id comparison.
  auto it = ams_flows_.lower_bound({activity_id, ""});
  return it != ams_flows_.end() && it->first.first == activity_id;
}

}  // namespace kestrix::sim
