// The counter store. Objects live in memory per class, in creation order, for the whole run of
// the stand-in (a scenario doesn't reset them). Answers and error objects have the store's
// shapes: {"results": [...]} (with "count" when asked), 201 {"objectId", "createdAt"}, 200
// {"updatedAt", "objectId"}, and {"code", "error"} with an HTTP status of 400 or more.
#include "services.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "hosts.h"
#include "query.h"

namespace kestrix::sim {

namespace {

constexpr const char* kClassesPath = "/1.1/classes/";
constexpr int kDefaultLimit = 100;
constexpr int kMaxLimit = 1000;

// The mutex guards the whole map; a handler holds it from its first look at a class until it has
// finished reading or changing the objects.
struct Objects {
  std::mutex mutex;
  std::map<std::string, std::vector<json>> by_class;  // class name -> objects, creation order
};

Objects& objects() {
  static Objects instance;
  return instance;
}

Reply store_error(int status, int code, const std::string& error) {
  return Reply::json_reply({{"code", code}, {"error", error}}, status);
}

// Leaves the handler by throwing, so callers need no return after it. `error` goes to the client,
// `reason` to the journal.
[[noreturn]] void refuse(int status, int code, const std::string& error, const std::string& reason) {
  throw Rejection(store_error(status, code, error), reason);
}

// "2020-11-18T09:05:03.042Z", as the store writes its times.
std::string iso_now() {
  const auto now = std::chrono::system_clock::now();
  // The remainder is the part within the current second, and {:03d} pads it: 42 becomes "042".
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03d}Z", fmt::gmtime(std::chrono::system_clock::to_time_t(now)), ms);
}

// 24 hexadecimal digits, like the store's object ids.
std::string new_object_id() {
  static std::mt19937_64 generator{std::random_device{}()};
  // Each half keeps 48 bits, which {:012x} writes as exactly 12 digits, leading zeros included.
  return fmt::format("{:012x}{:012x}", generator() & 0xFFFFFFFFFFFFULL, generator() & 0xFFFFFFFFFFFFULL);
}

// Each handler calls this first, so a request with wrong credentials gets 401 whatever its path or
// body holds.
void check_credentials(const Exchange& ex) {
  if (ex.header("X-LC-Id") != ex.sim.settings.counter_app_id ||
      ex.header("X-LC-Key") != ex.sim.settings.counter_app_key) {
    refuse(401, 401, "Unauthorized.", "X-LC-Id or X-LC-Key is not the application's");
  }
}

json body_object(const Exchange& ex) {
  // A prefix test, so "application/json; charset=utf-8" passes too.
  if (ex.header("Content-Type").rfind("application/json", 0) != 0) {
    refuse(400, 107, "Malformed json object. A json dictionary is expected.", "Content-Type is not application/json");
  }
  // With exceptions off, malformed text yields a discarded value, which is_object() rejects just
  // like an array or a number.
  json body = json::parse(ex.req.body, nullptr, false);
  if (!body.is_object()) {
    refuse(400, 107, "Malformed json object. A json dictionary is expected.", "the body is not a JSON object");
  }
  return body;
}

// "/1.1/classes/CounterClass/<id>" -> class name and object id ("" when the path has none).
std::pair<std::string, std::string> class_and_id(const std::string& path) {
  // Relies on the path starting with kClassesPath, as the registered prefixes ensure. For
  // "/1.1/classes/Foo/abc" the rest is "Foo/abc", giving "Foo" and "abc"; without a slash
  // substr(0, npos) takes the whole rest as the class.
  const std::string rest = path.substr(std::string(kClassesPath).size());
  const auto slash = rest.find('/');
  std::string class_name = form_decode(rest.substr(0, slash));
  std::string id = slash == std::string::npos ? "" : form_decode(rest.substr(slash + 1));
  if (class_name.empty() || id.find('/') != std::string::npos) refuse(404, 404, "Not Found", "no such class path");
  return {class_name, id};
}

// One condition of a where object: {"$regex": pattern}, {"$gt": number} or a value that must be
// equal.
bool meets(const json& object, const std::string& field, const json& condition) {
  // The operators in one condition are joined by "and": the first that fails ends the test. An
  // empty condition object {} has none and is met even when the field is missing.
  const auto value = object.find(field);
  if (!condition.is_object()) return value != object.end() && *value == condition;
  for (const auto& [op, operand] : condition.items()) {
    if (op == "$gt" && operand.is_number()) {
      // A missing or non-numeric value doesn't match, but is no error. The bound itself is
      // excluded: with {"$gt": 3}, 4 matches and 3 doesn't.
      if (value == object.end() || !value->is_number() || !(*value > operand)) return false;
      continue;
    }
    if (op != "$regex" || !operand.is_string()) refuse(400, 102, "Unsupported query operator " + op, "unsupported operator " + op);
    std::regex pattern;
    try {
      pattern = std::regex(operand.get<std::string>());
    } catch (const std::regex_error& e) {
      refuse(400, 102, "Invalid regular expression", std::string("invalid $regex: ") + e.what());
    }
    // regex_search finds the pattern anywhere in the text, so a match of the whole value needs ^
    // and $ in the pattern.
    if (value == object.end() || !value->is_string() || !std::regex_search(value->get<std::string>(), pattern)) {
      return false;
    }
  }
  return true;
}

int limit_of(const Pairs& query) {
  const auto text = find_value(query, "limit");
  if (!text) return kDefaultLimit;
  // stoi throws on text that doesn't start with a number or doesn't fit an int. The empty catch
  // lets both fall through to the refusal that 1001 or -1 gets; 0 is a valid limit.
  try {
    const int limit = std::stoi(*text);
    if (limit >= 0 && limit <= kMaxLimit) return limit;
  } catch (const std::exception&) {
  }
  refuse(400, 107, "Invalid limit", "limit is not a number from 0 to 1000");
}

Reply find_objects(Exchange& ex) {
  check_credentials(ex);
  const auto [class_name, id] = class_and_id(ex.req.path);
  if (!id.empty()) refuse(404, 404, "Not Found", "a single object is not served");
  json where = json::object();
  if (auto text = find_value(ex.query, "where")) {
    where = json::parse(form_decode(*text), nullptr, false);
    if (!where.is_object()) refuse(400, 107, "Invalid where: a JSON object is expected.", "where is not a JSON object");
  }
  const int limit = limit_of(ex.query);

  std::lock_guard lock(objects().mutex);
  json results = json::array();
  std::int64_t matched = 0;
  // operator[] adds an empty list for a class not seen before, so querying it gives empty results
  // and not an error.
  for (const json& object : objects().by_class[class_name]) {
    bool ok = true;
    for (const auto& [field, condition] : where.items()) ok = ok && meets(object, field, condition);
    if (!ok) continue;
    ++matched;
    // Counting goes on after the page is full: 250 matches with limit 100 give 100 results and a
    // count of 250, and limit 0 with count=1 gives the count alone.
    if (static_cast<int>(results.size()) < limit) results.push_back(object);
  }
  json answer = {{"results", results}};
  if (find_value(ex.query, "count").value_or("") == "1") answer["count"] = matched;
  return Reply::json_reply(answer);
}

Reply create_object(Exchange& ex) {
  check_credentials(ex);
  const auto [class_name, id] = class_and_id(ex.req.path);
  if (!id.empty()) refuse(404, 404, "Not Found", "POST names an object");
  json object = body_object(ex);
  const std::string now = iso_now();
  // Set after the client's members are in place, so these three fields hold the store's values
  // even if the body names them.
  object["objectId"] = new_object_id();
  object["createdAt"] = now;
  object["updatedAt"] = now;
  std::lock_guard lock(objects().mutex);
  objects().by_class[class_name].push_back(object);
  return Reply::json_reply({{"objectId", object["objectId"]}, {"createdAt", now}}, 201);
}

// Applies one member of an update: {"__op": "Increment", "amount": n} adds to the stored value.
void apply_update(json& object, const std::string& field, const json& update) {
  // A plain value, or an object without "__op", replaces the field whole.
  if (!update.is_object() || !update.contains("__op")) {
    object[field] = update;
    return;
  }
  // A missing amount becomes null, which isn't an integer and is refused below.
  const json amount = update.value("amount", json());
  if (update["__op"] != "Increment" || !amount.is_number_integer()) {
    refuse(400, 107, "Unsupported operation on " + field, "unsupported __op on " + field);
  }
  // operator[] creates a missing field as null, which then counts as 0: the first Increment by 1
  // stores 1. The reference writes straight into `object`.
  json& stored = object[field];
  if (stored.is_null()) stored = 0;
  if (!stored.is_number_integer()) refuse(400, 111, "Invalid value type for field '" + field + "'.", "Increment on a non-number");
  stored = stored.get<std::int64_t>() + amount.get<std::int64_t>();
}

Reply update_object(Exchange& ex) {
  check_credentials(ex);
  const auto [class_name, id] = class_and_id(ex.req.path);
  const json update = body_object(ex);
  std::lock_guard lock(objects().mutex);
  for (json& object : objects().by_class[class_name]) {
    if (object.value("objectId", "") != id) continue;
    // Members are applied to a copy because apply_update can refuse any of them; if the second of
    // two is refused, the first must not stay in the stored object.
    json changed = object;
    for (const auto& [field, value] : update.items()) apply_update(changed, field, value);
    // Comes after the client's members, so an updatedAt in the body doesn't win.
    changed["updatedAt"] = iso_now();
    object = std::move(changed);
    return Reply::json_reply({{"updatedAt", object["updatedAt"]}, {"objectId", id}});
  }
  refuse(404, 101, "Object not found.", "no object " + id);
}

}  // namespace

void register_counter_store(Router& router) {
  const std::string host(kCounterSetting);
  router.add_prefix(host, "GET", kClassesPath, find_objects);
  router.add_prefix(host, "POST", kClassesPath, create_object);
  router.add_prefix(host, "PUT", kClassesPath, update_object);
}

}  // namespace kestrix::sim
