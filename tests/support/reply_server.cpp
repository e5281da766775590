#include "support/reply_server.h"

#include <utility>

namespace kestrix::test {

ReplyServer::ReplyServer(std::string reply, std::string content_type, int keep_alive_seconds)
    : reply_(std::move(reply)),
      content_type_(std::move(content_type)),
      server_([this](httplib::Server& s) {
        const auto serve = [this](const httplib::Request& req, httplib::Response& res) { this->serve(req, res); };
        s.Get(".*", serve);
        s.Post(".*", serve);
      }, keep_alive_seconds) {}

void ReplyServer::answer(std::string reply) {
  std::lock_guard lock(mutex_);
  reply_ = std::move(reply);
}

std::vector<httplib::Request> ReplyServer::requests() {
  // The copy is made under the lock, so the caller can walk it while new requests arrive.
  std::lock_guard lock(mutex_);
  return requests_;
}

int ReplyServer::count() {
  std::lock_guard lock(mutex_);
  return static_cast<int>(requests_.size());
}

httplib::Request ReplyServer::last() {
  std::lock_guard lock(mutex_);
  return requests_.empty() ? httplib::Request() : requests_.back();
}

void ReplyServer::serve(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(mutex_);
  // Recorded before the reply is sent, so a client holding its answer finds its request counted.
  requests_.push_back(req);
  res.set_content(reply_, content_type_);
}

}  // namespace kestrix::test
