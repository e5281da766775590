// An HTTP server on a free loopback port for one test, serving on its own thread until it goes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

namespace kestrix::test {

class LoopbackServer {
 public:
  // `routes` sets the handlers up before the server starts listening. With `keep_alive_seconds`
  // above 0 a connection stays open for the next request that long, and stopping waits that long
  // for an idle one: only a test of connection reuse asks for it. Otherwise every answer closes
  // its connection, and the server stops at once.
  explicit LoopbackServer(const std::function<void(httplib::Server&)>& routes,
                          int keep_alive_seconds = 0);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(const std::string& path = "") const;
  // "127.0.0.1:<port>".
  std::string host() const;

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

// Holds the handlers of slow routes (a request that must time out) until the test suite lets
// them go, so that stopping the server does not wait for them: wait() returns when open() is
// called, or after `most` at the latest.
class HandlerGate {
 public:
  void wait(std::chrono::seconds most = std::chrono::seconds(10));
  void open();

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// A port on loopback that nobody listens on (a refused connection).
int unused_loopback_port();

}  // namespace kestrix::test
