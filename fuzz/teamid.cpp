// The team id file of a fixed club team, .db/.teamid.{id}.json, as load_teamid reads it when an
// account joins its fixed team.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "fuzz_support.h"
#include "xinyue/teams.h"

using namespace kestrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::InScratchDir in_scratch;
  fuzz::write_file(teamid_file("1"), fuzz::input(data, size));
  // A damaged file is taken as no file (with a warning), never an error; what comes back goes
  // into a request body, so it is empty or digits.
  const std::string id = load_teamid("1");
  for (const char c : id) {
    if (c < '0' || c > '9') throw std::logic_error("load_teamid returned a team id that isn't digits");
  }
  return 0;
}
