// The usage counters' store on plain HTTP on loopback, for the tests of the counters: the
// records of one class in memory, equality and "^" regex conditions, counting, creation and
// increments, with the application id and key checked, and every request kept.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <httplib.h>

#include "core/json.h"
#include "maintenance/counter_store.h"
#include "support/loopback_server.h"

namespace kestrix::test {

class FakeCounterStore {
 public:
  static constexpr const char* kAppId = "AbCdEfGhIjKlMnOpQrStUvWx-gzGzoHsz";
  static constexpr const char* kAppKey = "0123456789abcdefghijKLMN";

  struct Recorded {
    std::string method;
    std::string target;  // path and query as sent
    std::string body;
  };
  // normal: answers as the store does; html: a proxy's error page; silent: no answer until the
  // store goes.
  enum class Mode { normal, html, silent };

  FakeCounterStore() = default;
  // Ends a silent answer before the server stops, which waits for it.
  ~FakeCounterStore();
  FakeCounterStore(const FakeCounterStore&) = delete;
  FakeCounterStore& operator=(const FakeCounterStore&) = delete;

  std::string base() const { return server_.url(); }
  // A client of this store with the application's id, `key` and a time-out in seconds.
  std::shared_ptr<const CounterStore> client(const std::string& key = kAppKey, double timeout = 5) const;

  void set_mode(Mode mode);
  void add(const std::string& name, const std::string& period, std::int64_t count);
  // The counts of the records with this name and period (one entry per record).
  std::vector<std::int64_t> counts(const std::string& name, const std::string& period);
  std::size_t records();
  std::vector<Recorded> requests();
  // The increments asked (PUT requests).
  std::size_t increments();

 private:
  using Operation = void (FakeCounterStore::*)(const httplib::Request&, httplib::Response&);

  void answer(const httplib::Request& req, httplib::Response& res, Operation operation);
  void find(const httplib::Request& req, httplib::Response& res);
  void create(const httplib::Request& req, httplib::Response& res);
  void increment(const httplib::Request& req, httplib::Response& res);

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  Mode mode_ = Mode::normal;
  std::vector<Json> objects_;
  std::vector<Recorded> requests_;
  // Last, so that it stops before the members its handlers use go.
  LoopbackServer server_{[this](httplib::Server& s) {
    s.Get("/1.1/classes/CounterClass", [this](const auto& req, auto& res) { answer(req, res, &FakeCounterStore::find); });
    s.Post("/1.1/classes/CounterClass",
           [this](const auto& req, auto& res) { answer(req, res, &FakeCounterStore::create); });
    s.Put(R"(/1.1/classes/CounterClass/(\w+))",
          [this](const auto& req, auto& res) { answer(req, res, &FakeCounterStore::increment); });
  }};
};

}  // namespace kestrix::test
