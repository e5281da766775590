#include "core/socket_wait.h"

#include <poll.h>

namespace kestrix::http {

bool wait_for_sockets(std::vector<SocketWatch>& sockets, std::chrono::milliseconds limit) {
  std::vector<pollfd> fds;
  fds.reserve(sockets.size());
  for (const SocketWatch& watch : sockets) {
    short events = 0;
    if (watch.read) events |= POLLIN;
    if (watch.write) events |= POLLOUT;
    // A socket that libcurl watches for nothing is left out (poll skips a negative descriptor).
    fds.push_back({events != 0 ? watch.socket : -1, events, 0});
  }
  const int count = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), static_cast<int>(limit.count()));
  if (count <= 0) {
    for (SocketWatch& watch : sockets) watch.ready = 0;
    return false;
  }
  bool any = false;
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    const short revents = fds[i].revents;
    int ready = 0;
    // A peer that closed its end makes the socket readable: the read finds the end.
    if ((revents & (POLLIN | POLLHUP)) != 0) ready |= CURL_CSELECT_IN;
    if ((revents & POLLOUT) != 0) ready |= CURL_CSELECT_OUT;
    if ((revents & (POLLERR | POLLNVAL)) != 0) ready |= CURL_CSELECT_ERR;
    sockets[i].ready = ready;
    any = any || ready != 0;
  }
  return any;
}

}  // namespace kestrix::http
