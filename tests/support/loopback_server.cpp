#include "support/loopback_server.h"

#include <chrono>
#include <stdexcept>

namespace kestrix::test {

void HandlerGate::wait(std::chrono::seconds most) {
  std::unique_lock lock(mutex_);
  opened_.wait_for(lock, most, [this] { return open_; });
}

void HandlerGate::open() {
  {
    std::lock_guard lock(mutex_);
    open_ = true;
  }
  opened_.notify_all();
}

LoopbackServer::LoopbackServer(const std::function<void(httplib::Server&)>& routes,
                               int keep_alive_seconds) {
  if (keep_alive_seconds > 0) {
    server_.set_keep_alive_timeout(keep_alive_seconds);
    server_.set_keep_alive_max_count(1000);
  } else {
    // Every answer closes its connection ("Connection: close"): a client never sends on one the
    // server is dropping, and stop() has no idle connection to wait for.
    server_.set_keep_alive_max_count(1);
  }
  server_.set_tcp_nodelay(true);
  routes(server_);
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("no loopback port for the test server");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() {
  server_.stop();
  thread_.join();
}

std::string LoopbackServer::url(const std::string& path) const {
  return "http://" + host() + path;
}

std::string LoopbackServer::host() const { return "127.0.0.1:" + std::to_string(port_); }

int unused_loopback_port() {
  // A port the system hands out for a socket that is bound, never listens, and is closed again.
  // (httplib.h brings the socket headers of both platforms.)
  const auto fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t length = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
#ifdef _WIN32
  ::closesocket(fd);
#else
  ::close(fd);
#endif
  return ntohs(addr.sin_port);
}

}  // namespace kestrix::test
