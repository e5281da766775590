// The local state database .db/db.json as the run reads it: load_db (the guarded read, the JSON,
// the object check), then the daily and weekly run markers that read a stored key and write
// the database back, at a fixed moment.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <stdexcept>

#include "config/db.h"
#include "core/json.h"
#include "fuzz_support.h"

using namespace kestrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::InScratchDir in_scratch;
  // 2020-11-18 09:05:03 UTC, a Wednesday.
  constexpr std::time_t kNow = 1605690303;
  fuzz::empty_dir(".db");
  fuzz::write_file(db_file, fuzz::input(data, size));
  try {
    (void)load_db();
    (void)is_daily_first_run(kNow);
    (void)is_weekly_first_run(kNow);
  } catch (const std::runtime_error&) {
    // A damaged database: the message says how to recover (FileError on a write is one too).
  }
  return 0;
}
