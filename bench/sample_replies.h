// Replies the size and shape the services send, shared by the benchmarks that read them.
#pragma once

#include <string>

namespace kestrix::bench {

// A list reply of forty entries with percent-encoded names, which the log line decodes.
inline std::string gift_list_reply() {
  std::string reply = R"({"ret": 0, "msg": "ok", "data": {"sys_code": 0, "list": [)";
  for (int i = 0; i < 40; ++i) {
    reply += (i ? ", " : "") + std::string(R"({"iId": )") + std::to_string(i) +
             R"(, "sName": "%E7%A4%BC%E5%8C%85+)" + std::to_string(i) + R"(", "dtTime": "2020-11-18 09:05:03"})";
  }
  return reply + "]}}";
}

}  // namespace kestrix::bench
