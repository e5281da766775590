#include "faults.h"

#include <algorithm>

#include <set>
#include <stdexcept>

#include "query.h"
#include "scenario_reader.h"

namespace kestrix::sim {

namespace {

const std::set<std::string> kKinds = {"timeout", "refuse", "html", "http500", "drop_member",
                                      "result_code"};

std::vector<std::string> split_dotted(const std::string& dotted) {
  // Starting with one empty part keeps back() valid: "data.list" gives {"data", "list"} and ""
  // gives {""}.
  std::vector<std::string> parts(1);
  for (char c : dotted) {
    if (c == '.') parts.emplace_back();
    else parts.back() += c;
  }
  return parts;
}

}  // namespace

Fault fault_from_json(const json& doc) {
  if (!doc.is_object()) throw std::invalid_argument("fault: expected an object");
  Fault f;
  bool has_value = false;
  for (const auto& [k, v] : doc.items()) {
    if (k == "host") f.host = only_text(v, "host");
    else if (k == "path") f.path = only_text(v, "path");
    else if (k == "service") f.service = only_text(v, "service");
    else if (k == "kind") f.kind = only_text(v, "kind");
    else if (k == "flow") f.body.emplace_back("iFlowId", only_text(v, "flow"));
    else if (k == "body") {
      if (!v.is_object() || v.empty()) throw std::invalid_argument("body: expected an object of member texts");
      for (const auto& [member, value] : v.items()) {
        if (member.empty()) throw std::invalid_argument("body: a member needs a name");
        f.body.emplace_back(member, only_text(value, "body member"));
      }
    }
    else if (k == "member") f.member = only_text(v, "member");
    else if (k == "value") {
      f.value = v;
      has_value = true;
    }
    else if (k == "count" && v.is_number_integer()) f.count = v.get<int>();
    else if (k == "seconds" && v.is_number()) f.seconds = v.get<double>();
    else if (k == "status" && v.is_number_integer()) f.status = v.get<int>();
    else throw std::invalid_argument(k + ": unknown member or wrong type");
  }
  if (!kKinds.count(f.kind)) throw std::invalid_argument("kind: unknown fault kind \"" + f.kind + "\"");
  if (f.count < 1) throw std::invalid_argument("count: must be at least 1");
  if (f.seconds < 0) throw std::invalid_argument("seconds: must not be negative");
  if (f.kind == "drop_member" && f.member.empty())
    throw std::invalid_argument("member: drop_member needs the member to drop");
  if (f.kind == "result_code") {
    if (f.member.empty()) f.member = "ret";
    if (!has_value) throw std::invalid_argument("value: result_code needs a value");
  }
  return f;
}

json fault_to_json(const Fault& f) {
  json j = {{"host", f.host}, {"path", f.path}, {"service", f.service}, {"kind", f.kind},
            {"count", f.count}};
  // Left out when empty because fault_from_json rejects an empty body object.
  if (!f.body.empty()) {
    json body = json::object();
    for (const auto& [member, value] : f.body) body[member] = value;
    j["body"] = body;
  }
  if (f.kind == "timeout") j["seconds"] = f.seconds;
  if (f.kind == "html") j["status"] = f.status;
  if (f.kind == "drop_member" || f.kind == "result_code") j["member"] = f.member;
  if (f.kind == "result_code") j["value"] = f.value;
  return j;
}

void FaultList::add(Fault f) {
  std::lock_guard lock(mutex_);
  faults_.push_back(std::move(f));
}

void FaultList::clear() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

std::optional<Fault> FaultList::take(const std::string& host_setting, const std::string& path,
                                     const std::string& service, const std::string& body) {
  std::lock_guard lock(mutex_);
  const Pairs fields = split_pairs(body);
  const auto carries = [&fields](const std::pair<std::string, std::string>& wanted) {
    // An absent member compares unequal even to a wanted "", so the request must really carry it.
    return find_value(fields, wanted.first) == wanted.second;
  };
  // Faults are tried in the order they were armed; a later match waits until the earlier one is
  // used up.
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->host != "*" && it->host != host_setting) continue;
    if (path.find(it->path) == std::string::npos) continue;
    if (!it->service.empty() && it->service != service) continue;
    if (!std::all_of(it->body.begin(), it->body.end(), carries)) continue;
    // Copied before the erase destroys the element. The copy holds the count before this use: with
    // count 2, the first call returns 2 and leaves 1, the second returns 1 and removes the fault.
    Fault applied = *it;
    if (--it->count <= 0) faults_.erase(it);
    return applied;
  }
  return std::nullopt;
}

json FaultList::dump() const {
  std::lock_guard lock(mutex_);
  json out = json::array();
  for (const auto& f : faults_) out.push_back(fault_to_json(f));
  return out;
}

bool drop_member(json& doc, const std::string& dotted) {
  auto parts = split_dotted(dotted);
  json* node = &doc;
  // Stops at the parent of the last part: "data.list" steps into "data", then erases "list" there.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    // contains() comes first because operator[] on a mutable object would insert the missing
    // member.
    if (!node->is_object() || !node->contains(parts[i])) return false;
    node = &(*node)[parts[i]];
  }
  if (!node->is_object() || !node->contains(parts.back())) return false;
  node->erase(parts.back());
  return true;
}

// A false return leaves doc unchanged: once a step has been created, those below it are new
// objects and can't fail. A null root is refused, unlike a null further down.
bool set_member(json& doc, const std::string& dotted, const json& value) {
  auto parts = split_dotted(dotted);
  json* node = &doc;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!node->is_object()) return false;
    node = &(*node)[parts[i]];
    // Covers both a member operator[] has just created and one that was already null.
    if (node->is_null()) *node = json::object();
  }
  if (!node->is_object()) return false;
  (*node)[parts.back()] = value;
  return true;
}

}  // namespace kestrix::sim
