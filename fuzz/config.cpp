// config.toml with its overlay config.toml.local, through load_config as the program reads them
// at start-up: the encoding checks, the guarded read, toml++, the records and their checks, the
// device-id files and the derived signature. An input holding the file separator stands for
// both files (the overlay after it); without one there is no overlay.
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "config/config.h"
#include "config/deployment.h"
#include "core/exit.h"
#include "fuzz_support.h"

using namespace kestrix;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::scratch_dir();
  std::filesystem::copy_file(fuzz::resources_dir() / "public_key.der", fuzz::scratch_dir() / "public_key.der",
                             std::filesystem::copy_options::overwrite_existing);
  load_deployment((fuzz::resources_dir() / "deployment.toml").string());
  fuzz::quiet_console();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::InScratchDir in_scratch;
  const auto [main_file, overlay] = fuzz::split_files(fuzz::input(data, size));
  fuzz::empty_dir(".cached");
  fuzz::write_file("config.toml", main_file);
  std::filesystem::remove("config.toml.local");
  if (overlay) fuzz::write_file("config.toml.local", *overlay);

  config() = Config();
  // Each input's unknown keys are looked up afresh, and the record of reported keys stays small.
  forget_reported_unknown_keys();
  try {
    load_config("config.toml", "config.toml.local");
  } catch (const ExitRequest&) {
    // A configuration the program refuses: it has said why and asks to end with -1.
  }
  // A log_level in the file changes the console's level; keep the fuzzer's output clean.
  fuzz::quiet_console();
  return 0;
}
