// Injected faults: a test arms one through the control interface, and the next matching
// requests on the HTTPS side get it instead of (or on top of) the service's normal answer.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrix::sim {

using json = nlohmann::ordered_json;

// Kinds of fault and what the request gets:
//   timeout      no answer for `seconds`, then as refuse (the service did nothing)
//   refuse       the connection is closed before the answer's body: the client sees a transport
//                failure that is no time-out (the service did nothing). The status line and
//                headers go out first because an HTTP client that reused a kept-alive
//                connection silently repeats a request whose connection died without a byte.
//   html         an HTML page instead of JSON (HTTP `status`, default 200), service did nothing
//   http500      the service's answer with HTTP status 500
//   drop_member  the service's answer without the dotted `member` (e.g. "data.list")
//   result_code  the service's answer with `member` (default "ret") replaced by `value` (any
//                JSON value, null included); the service keeps no change of state from such a
//                request
struct Fault {
  std::string host = "*";  // host setting name, or "*" for every host
  std::string path;        // substring of the request path ("" matches every path)
  std::string service;     // `_service` query value the request must carry ("" for any)
  // Members of the form body that the request must carry with exactly these values, raw as sent
  // (e.g. {"iFlowId", "512411"}: one flow of an AMS activity, whose address is the same for all).
  // The control document gives them as "body": {"member": "value", ...}, and "flow" as a short
  // form of "body": {"iFlowId": ...}.
  std::vector<std::pair<std::string, std::string>> body;
  std::string kind;
  int count = 1;           // matching requests it still applies to
  double seconds = 5;      // timeout
  std::string member;      // drop_member; result_code (default "ret")
  json value;              // result_code
  int status = 200;        // html
};

// Parses a fault from the control interface; throws std::invalid_argument naming the bad member.
Fault fault_from_json(const json& doc);
json fault_to_json(const Fault& f);

class FaultList {
 public:
  void add(Fault f);
  void clear();
  // The first armed fault that matches the request (`body` is its form body as sent), with one
  // application used up.
  std::optional<Fault> take(const std::string& host_setting, const std::string& path,
                            const std::string& service, const std::string& body);
  json dump() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Fault> faults_;
};

// Removes the member at a dotted path ("data.list"); false when it isn't there.
bool drop_member(json& doc, const std::string& dotted);
// Sets the member at a dotted path, creating objects on the way; false when a step isn't an object.
bool set_member(json& doc, const std::string& dotted, const json& value);

}  // namespace kestrix::sim
