#include "support/fake_counter_store.h"

#include <algorithm>
#include <chrono>
#include <regex>

namespace kestrix::test {

namespace {

bool meets(const Json& object, const Json& where) {
  for (const auto& [field, condition] : where.items()) {
    if (condition.is_object() && condition.contains("$gt")) {
      if (!(object.value(field, Json(0)) > condition.at("$gt"))) return false;
    } else if (condition.is_object()) {
      const std::regex pattern(condition.at("$regex").get<std::string>());
      if (!std::regex_search(object.value(field, ""), pattern)) return false;
    } else if (object.value(field, Json()) != condition) {
      return false;
    }
  }
  return true;
}

}  // namespace

FakeCounterStore::~FakeCounterStore() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
}

std::shared_ptr<const CounterStore> FakeCounterStore::client(const std::string& key, double timeout) const {
  return std::make_shared<const CounterStore>(CounterStoreSettings{base(), kAppId, key, timeout});
}

void FakeCounterStore::set_mode(Mode mode) {
  std::lock_guard lock(mutex_);
  mode_ = mode;
}

void FakeCounterStore::add(const std::string& name, const std::string& period, std::int64_t count) {
  std::lock_guard lock(mutex_);
  objects_.push_back({{"name", name}, {"time_period", period}, {"count", count},
                      {"objectId", "obj" + std::to_string(objects_.size())}});
}

std::vector<std::int64_t> FakeCounterStore::counts(const std::string& name, const std::string& period) {
  std::lock_guard lock(mutex_);
  std::vector<std::int64_t> found;
  for (const Json& o : objects_) {
    if (o["name"] == name && o["time_period"] == period) found.push_back(o["count"].get<std::int64_t>());
  }
  return found;
}

std::size_t FakeCounterStore::records() {
  std::lock_guard lock(mutex_);
  return objects_.size();
}

std::vector<FakeCounterStore::Recorded> FakeCounterStore::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t FakeCounterStore::increments() {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(requests_.begin(), requests_.end(),
                                                [](const Recorded& r) { return r.method == "PUT"; }));
}

void FakeCounterStore::answer(const httplib::Request& req, httplib::Response& res, Operation operation) {
  std::unique_lock lock(mutex_);
  requests_.push_back({req.method, req.target, req.body});
  if (mode_ == Mode::silent) {
    wake_.wait_for(lock, std::chrono::seconds(10), [this] { return stopping_; });
    return;
  }
  if (mode_ == Mode::html) {
    res.set_content("<html>502 Bad Gateway</html>", "text/html");
    return;
  }
  if (req.get_header_value("X-LC-Id") != kAppId || req.get_header_value("X-LC-Key") != kAppKey) {
    res.status = 401;
    res.set_content(R"({"code":401,"error":"Unauthorized."})", "application/json");
    return;
  }
  (this->*operation)(req, res);
}

void FakeCounterStore::find(const httplib::Request& req, httplib::Response& res) {
  const Json where = Json::parse(req.get_param_value("where"));
  Json results = Json::array();
  for (const Json& o : objects_) {
    if (meets(o, where)) results.push_back(o);
  }
  Json answer = {{"results", results}};
  if (req.get_param_value("count") == "1") {
    answer["count"] = results.size();
    if (req.get_param_value("limit") == "0") answer["results"] = Json::array();
  }
  res.set_content(answer.dump(), "application/json");
}

void FakeCounterStore::create(const httplib::Request& req, httplib::Response& res) {
  Json object = Json::parse(req.body);
  object["objectId"] = "obj" + std::to_string(objects_.size());
  objects_.push_back(object);
  res.status = 201;
  res.set_content(Json{{"objectId", object["objectId"]}, {"createdAt", "2020-11-18T09:05:03.042Z"}}.dump(),
                  "application/json");
}

void FakeCounterStore::increment(const httplib::Request& req, httplib::Response& res) {
  const Json update = Json::parse(req.body);
  for (Json& o : objects_) {
    if (o["objectId"] != req.matches[1].str()) continue;
    o["count"] = o["count"].get<std::int64_t>() + update.at("count").at("amount").get<std::int64_t>();
    res.set_content(R"({"updatedAt":"2020-11-18T09:05:04.000Z"})", "application/json");
    return;
  }
  res.status = 404;
  res.set_content(R"({"code":101,"error":"Object not found."})", "application/json");
}

}  // namespace kestrix::test
