// The files module with the names the program really uses: account names in Chinese inside file
// names and folders. Runs on Linux and, in kestrix_windows_tests.exe, on Windows, where every
// path crosses to the system as UTF-16.
#include "core/files.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "support/scratch_dir.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;

// A fresh scratch directory and its UTF-8 text.
class FilesTest : public ::testing::Test {
 protected:
  test::ScratchDir root_{"kestrix_files_test"};
  std::string dir_ = root_.text();
};

TEST_F(FilesTest, ChineseNamesRoundTrip) {
  const std::string folder = dir_ + "/.cached/账号一的目录";
  const std::string file = folder + "/.sDeviceID.账号一.txt";
  create_directories(folder);
  write_file_atomically(file, "设备 0123");

  EXPECT_TRUE(file_exists(file));
  EXPECT_TRUE(is_regular_file(file));
  EXPECT_FALSE(is_regular_file(folder));
  EXPECT_EQ(read_whole_file(file), "设备 0123");
  EXPECT_EQ(list_directory(folder), std::vector<std::string>{".sDeviceID.账号一.txt"});
  // The name reached the file system as these characters, not as bytes of some code page.
  EXPECT_TRUE(fs::exists(root_ / fs::path(u8".cached") / fs::path(u8"账号一的目录") /
                         fs::path(u8".sDeviceID.账号一.txt")));

  EXPECT_TRUE(remove_file(file));
  EXPECT_FALSE(remove_file(file));
  EXPECT_FALSE(file_exists(file));
}

TEST_F(FilesTest, AtomicWriteReplacesWholeAndLeavesNoTemporaryFile) {
  const std::string file = dir_ + "/.saved_skey.账号二.json";
  write_file_atomically(file, std::string(4096, 'a'));
  write_file_atomically(file, "second");

  EXPECT_EQ(read_whole_file(file), "second");
  EXPECT_EQ(list_directory(dir_), std::vector<std::string>{".saved_skey.账号二.json"});
}

// A replace that can't happen (a folder with something in it is in the file's place) leaves the
// folder and what it holds, and no temporary file.
TEST_F(FilesTest, AFailedReplaceKeepsWhatWasThere) {
  const std::string blocked = dir_ + "/blocked";
  create_directories(blocked);
  write_file_atomically(blocked + "/inside.txt", "keep");
  EXPECT_THROW(write_file_atomically(blocked, "new"), FileError);
  EXPECT_EQ(read_whole_file(blocked + "/inside.txt"), "keep");
  EXPECT_EQ(list_directory(dir_), std::vector<std::string>{"blocked"});
}

#ifndef _WIN32
// A writer that truncated the file and wrote it again would let a reader that holds the file see
// the new content, or a part of it. (Windows refuses to replace a file that another program holds
// open without sharing its deletion: the write fails and the file stays as it was.)
TEST_F(FilesTest, AReaderHoldingTheOldFileSeesItWhole) {
  const std::string file = dir_ + "/db.json";
  const std::string old_content = "{\"created_at\": 1, \"last_run_at\": \"20261214\"}";
  write_file_atomically(file, old_content);

  std::ifstream held(utf8_path(file), std::ios::binary);
  ASSERT_TRUE(held);
  write_file_atomically(file, std::string(100000, 'n'));
  const std::string seen{std::istreambuf_iterator<char>(held), std::istreambuf_iterator<char>()};
  EXPECT_EQ(seen, old_content);
  EXPECT_EQ(read_whole_file(file), std::string(100000, 'n'));
}

// The disk fills up (here: a file size limit) in the middle of a write: the old file stays whole.
TEST_F(FilesTest, AWriteThatRunsOutOfSpaceLeavesTheOldFile) {
  const std::string file = dir_ + "/.teamid.1.json";
  write_file_atomically(file, "{\"fixed_teamid\": \"1\"}");

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 4096;
  const auto previous_handler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool failed = false;
  try {
    write_file_atomically(file, std::string(1 << 20, 'x'));
  } catch (const FileError&) {
    failed = true;
  }
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous_handler);

  EXPECT_TRUE(failed);
  EXPECT_EQ(read_whole_file(file), "{\"fixed_teamid\": \"1\"}");
  EXPECT_EQ(list_directory(dir_), std::vector<std::string>{".teamid.1.json"});
}
#endif

// Messages name the file by its full path, in the system's own spelling (backslashes on Windows).
TEST_F(FilesTest, FailuresNameThePath) {
  const std::string missing = dir_ + "/没有这个目录/文件.txt";
  const std::string shown = full_path(missing);
  EXPECT_TRUE(std::filesystem::path(utf8_path(shown)).is_absolute()) << shown;
  EXPECT_NE(shown.find("文件.txt"), std::string::npos) << shown;
  try {
    read_whole_file(missing);
    FAIL() << "no FileError";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find(shown), std::string::npos) << e.what();
  }
  try {
    write_file_atomically(missing, "x");
    FAIL() << "no FileError";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find(shown), std::string::npos) << e.what();
  }
  EXPECT_TRUE(list_directory(dir_ + "/没有这个目录").empty());
}

}  // namespace
}  // namespace kestrix
