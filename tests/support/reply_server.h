// A loopback server standing in for a service in a unit test: it answers every GET and POST, on
// any path, with the current reply, and keeps every request it was sent, in order.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <httplib.h>

#include "support/loopback_server.h"

namespace kestrix::test {

class ReplyServer {
 public:
  // `keep_alive_seconds` as for LoopbackServer: above 0 only for a test of connection reuse.
  explicit ReplyServer(std::string reply = R"({"ret": 0, "msg": "ok"})",
                       std::string content_type = "application/json", int keep_alive_seconds = 0);

  // Replaces the reply of the requests to come.
  void answer(std::string reply);

  // "http://127.0.0.1:<port>" followed by `path`, and "127.0.0.1:<port>".
  std::string url(const std::string& path = "") const { return server_.url(path); }
  std::string host() const { return server_.host(); }

  std::vector<httplib::Request> requests();
  int count();
  // The last request (an empty one before any came).
  httplib::Request last();

 private:
  void serve(const httplib::Request& req, httplib::Response& res);

  std::mutex mutex_;
  std::string reply_;
  const std::string content_type_;
  std::vector<httplib::Request> requests_;
  // Last, so that it stops before the members its handlers use go.
  LoopbackServer server_;
};

}  // namespace kestrix::test
