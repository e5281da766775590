// A service's reply as every request of the program reads it: Network::process_result (UTF-8
// repair, JSON, the success rule, the log line) and the reply's text form pretty_json.
#include <cstddef>
#include <cstdint>

#include "core/http_client.h"
#include "core/json.h"
#include "fuzz_support.h"
#include "service/network.h"

using namespace kestrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const Json reply = Network::process_result("fuzz", fuzz::response(fuzz::input(data, size)), true);
    (void)Network::pretty_json(reply);
  } catch (const ReplyError&) {
    // Not JSON, or a member of the success rule that isn't an integer: the documented refusal.
  }
  return 0;
}
