#include "core/socket_wait.h"

#include <winsock2.h>

#include <algorithm>

namespace kestrix::http {

// select(), as libcurl waits itself on Windows: WSAPoll does not report a connection that failed.
bool wait_for_sockets(std::vector<SocketWatch>& sockets, std::chrono::milliseconds limit) {
  fd_set readable;
  fd_set writable;
  fd_set failed;
  FD_ZERO(&readable);
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  // A transfer has one or two sockets; an fd_set holds FD_SETSIZE (64).
  const std::size_t watched = std::min<std::size_t>(sockets.size(), FD_SETSIZE);
  bool any_asked = false;
  for (std::size_t i = 0; i < watched; ++i) {
    const SocketWatch& watch = sockets[i];
    if (watch.read) FD_SET(watch.socket, &readable);
    if (watch.write) FD_SET(watch.socket, &writable);
    if (watch.read || watch.write) {
      FD_SET(watch.socket, &failed);
      any_asked = true;
    }
  }
  for (SocketWatch& watch : sockets) watch.ready = 0;
  if (!any_asked) {
    // select() with no socket fails at once on Windows: sleep out the time instead.
    Sleep(static_cast<DWORD>(limit.count()));
    return false;
  }
  const long millis = static_cast<long>(limit.count());
  timeval timeout{millis / 1000, (millis % 1000) * 1000};
  if (select(0, &readable, &writable, &failed, &timeout) <= 0) return false;
  bool any = false;
  for (std::size_t i = 0; i < watched; ++i) {
    SocketWatch& watch = sockets[i];
    if (FD_ISSET(watch.socket, &readable)) watch.ready |= CURL_CSELECT_IN;
    if (FD_ISSET(watch.socket, &writable)) watch.ready |= CURL_CSELECT_OUT;
    if (FD_ISSET(watch.socket, &failed)) watch.ready |= CURL_CSELECT_ERR;
    any = any || watch.ready != 0;
  }
  return any;
}

}  // namespace kestrix::http
