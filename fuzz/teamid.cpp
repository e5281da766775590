// The team id file of a fixed club team, .db/.teamid.{id}.json, as load_teamid reads it when an
// account joins its fixed team.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "core/json.h"
#include "fuzz_support.h"
#include "xinyue/teams.h"

using namespace kestrix;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::scratch_dir();
  fuzz::quiet_console();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::InScratchDir in_scratch;
  fuzz::write_file(teamid_file("1"), fuzz::input(data, size));
  try {
    (void)load_teamid("1");
  } catch (const nlohmann::json::exception&) {
    // Not JSON, or no remote_teamid text: the joining step logs it and the run goes on.
  } catch (const std::runtime_error&) {
    // The file can't be read (FileError).
  }
  return 0;
}
