// Waiting for a transfer's sockets: what libcurl's multi interface asks to be watched, and a wait
// on them that the platform provides (poll on POSIX, select on Windows).
#pragma once

#include <chrono>
#include <vector>

#include <curl/curl.h>

namespace kestrix::http {

struct SocketWatch {
  curl_socket_t socket = CURL_SOCKET_BAD;
  bool read = false;
  bool write = false;
  int ready = 0;  // after a wait: CURL_CSELECT_IN, CURL_CSELECT_OUT and CURL_CSELECT_ERR bits
};

// Waits until one of the sockets is ready as asked, or until `limit` has passed, and sets each
// one's `ready`. Returns whether any is ready. An interrupted wait returns early with none ready;
// a socket the system refuses to watch is reported ready with CURL_CSELECT_ERR, so that libcurl
// looks at it and fails the transfer rather than the wait going on.
bool wait_for_sockets(std::vector<SocketWatch>& sockets, std::chrono::milliseconds limit);

}  // namespace kestrix::http
