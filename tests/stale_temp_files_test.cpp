// A write of a file removes the temporary files that interrupted writes of the same file left:
// those of a process that is gone, and old ones whatever their process. Nothing else is touched.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/files.h"
#include "support/scratch_dir.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;

// The id of a process that has ended.
long ended_process() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

TEST(StaleTempFiles, AWriteRemovesOnlyTheStaleTempFilesOfItsOwnFile) {
  const test::ScratchDir dir("kestrix_stale_temp");
  const std::string dead = std::to_string(ended_process());
  const std::string alive = std::to_string(::getpid());
  auto touch = [&](const std::string& name) { std::ofstream(dir / name) << "partial"; };

  const std::vector<std::string> stale = {
      "db.json.tmp." + dead + ".0.0123abcd",
      "db.json.tmp." + alive + ".7.89ABCDEF",  // made old below
  };
  const std::vector<std::string> kept = {
      "db.json.tmp." + alive + ".8.00000000",    // a write of a live process, maybe in progress
      "other.json.tmp." + dead + ".0.0123abcd",  // another file's
      "db.json.tmp." + dead + ".0.0123abcg",     // not the pattern
      "db.json.tmp." + dead + ".0.0123abcd.bak",
      "db.json.tmp." + dead + ".x.0123abcd",
      "db.json.tmp.." + dead + ".0123abcd",
      "xdb.json.tmp." + dead + ".0.0123abcd",
  };
  for (const auto& name : stale) touch(name);
  for (const auto& name : kept) touch(name);
  fs::create_directory(dir / ("db.json.tmp." + dead + ".1.0123abcd"));
  fs::last_write_time(dir / stale[1], fs::file_time_type::clock::now() - kStaleTempFileAge - std::chrono::minutes(1));

  write_file_atomically((dir / "db.json").string(), "{}");

  EXPECT_EQ(read_whole_file((dir / "db.json").string()), "{}");
  for (const auto& name : stale) EXPECT_FALSE(fs::exists(dir / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
  EXPECT_TRUE(fs::is_directory(dir / ("db.json.tmp." + dead + ".1.0123abcd")));
}

}  // namespace
}  // namespace kestrix
