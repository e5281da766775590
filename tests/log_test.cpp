#include "core/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/util.h"

namespace kestrix::log {
namespace {

namespace fs = std::filesystem;

// 2020-11-18 09:05:03 local time as a time_t.
std::time_t sample_time() {
  std::tm tm{};
  tm.tm_year = 2020 - 1900;
  tm.tm_mon = 10;
  tm.tm_mday = 18;
  tm.tm_hour = 9;
  tm.tm_min = 5;
  tm.tm_sec = 3;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// One entry logged at 2020-11-18 09:05:03,042 from function `function` at `line`, formatted.
std::string format_entry(spdlog::formatter& formatter, spdlog::level::level_enum level,
                         std::string_view text, int line = 12,
                         const char* function = "do_work") {
  spdlog::details::log_msg msg(spdlog::source_loc{"x.cpp", line, function}, kLoggerName, level,
                               text);
  msg.time = std::chrono::system_clock::from_time_t(sample_time()) + std::chrono::milliseconds(42);
  spdlog::memory_buf_t out;
  formatter.format(msg, out);
  return std::string(out.data(), out.size());
}

struct LayoutCase {
  spdlog::level::level_enum level;
  std::string text;
  int line;
  std::string expected;
};

TEST(LogLayout, FileLineShowsTimeNamePlaceAndFiveColumnLevel) {
  const std::vector<LayoutCase> cases = {
      {spdlog::level::debug, "d", 12, "2020-11-18 09:05:03,042 [kestrix] do_work:12 DEBUG: d\n"},
      {spdlog::level::info, "i", 7, "2020-11-18 09:05:03,042 [kestrix] do_work:7 INFO : i\n"},
      {spdlog::level::warn, "w", 12, "2020-11-18 09:05:03,042 [kestrix] do_work:12 WARNI: w\n"},
      {spdlog::level::err, "e", 1234, "2020-11-18 09:05:03,042 [kestrix] do_work:1234 ERROR: e\n"},
      {spdlog::level::critical, "c", 12, "2020-11-18 09:05:03,042 [kestrix] do_work:12 CRITI: c\n"},
      // Colour codes embedded by the caller are kept in the file as they are.
      {spdlog::level::info, "\033[01;33m黄色", 12,
       "2020-11-18 09:05:03,042 [kestrix] do_work:12 INFO : \033[01;33m黄色\n"},
  };
  const auto formatter = make_file_formatter();
  for (const auto& c : cases) {
    EXPECT_EQ(format_entry(*formatter, c.level, c.text, c.line), c.expected) << c.text;
  }
}

TEST(LogLayout, ConsoleLineIsColouredAndEndsWithOneReset) {
  const std::string purple = "\033[35m";
  const std::string head = purple + "2020-11-18 09:05:03,042 " + purple + "[kestrix] " + purple;
  const std::vector<LayoutCase> cases = {
      {spdlog::level::warn, "w", 12, head + "do_work:12  \033[33mWARNI: w\033[0m\n"},
      {spdlog::level::info, "i", 7, head + "do_work:7   \033[32mINFO : i\033[0m\n"},
      {spdlog::level::debug, "d", 123, head + "do_work:123 \033[36mDEBUG: d\033[0m\n"},
      {spdlog::level::err, "e", 1234, head + "do_work:1234 \033[31mERROR: e\033[0m\n"},
      {spdlog::level::critical, "c", 5, head + "do_work:5   \033[31mCRITI: c\033[0m\n"},
      // A message with a colour of its own shows in it.
      {spdlog::level::info, "\033[01;36m青", 5, head + "do_work:5   \033[32mINFO : \033[01;36m青\033[0m\n"},
      // A line that already ends with the reset code gets no second one.
      {spdlog::level::info, "x\033[0m", 5, head + "do_work:5   \033[32mINFO : x\033[0m\n"},
  };
  const auto formatter = make_console_formatter();
  for (const auto& c : cases) {
    EXPECT_EQ(format_entry(*formatter, c.level, c.text, c.line), c.expected) << c.text;
  }
}

TEST(LogFileName, CarriesLoggerProcessAndStartTime) {
  EXPECT_EQ(log_file_name("logs", sample_time()), "logs/kestrix_MainProcess_2020_11_18_09_05_03.log");
  EXPECT_EQ(log_file_name("a/b", sample_time()), "a/b/kestrix_MainProcess_2020_11_18_09_05_03.log");
}

TEST(DescribeException, GivesTypeAndMessage) {
  EXPECT_EQ(describe_exception(std::runtime_error("超时")), "std::runtime_error: 超时");
  EXPECT_EQ(describe_exception(std::out_of_range("key")), "std::out_of_range: key");
}

TEST(LogInitDeathTest, UncreatableDirectoryEndsTheProcessWithMinusOne) {
  const fs::path dir = fs::temp_directory_path() / ("kestrix_log_fail_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "file") << "x";
  const std::string blocked = (dir / "file" / "logs").string();
  // Standard output joins standard error in the child so that the message can be matched.
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        init(blocked);
      },
      testing::ExitedWithCode(255), "创建日志目录logs失败，请确认是否限制了基础的运行权限");
  fs::remove_all(dir);
}

// Sends standard error to a file while alive.
class CapturedStderr {
 public:
  explicit CapturedStderr(const fs::path& file) : path_(file) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~CapturedStderr() { restore(); }
  std::string release() {
    restore();
    std::ifstream in(path_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  fs::path path_;
  int saved_ = -1;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class InitializedLog : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kestrix_log_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    init((dir_ / "logs").string());
  }
  void TearDown() override {
    set_console_level(spdlog::level::info);
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(InitializedLog, ConsoleLevelErrorKeepsInfoAndWarningInTheFileOnly) {
  ASSERT_TRUE(fs::exists(log_file_path()));
  EXPECT_EQ(fs::path(log_file_path()).parent_path(), dir_ / "logs");

  CapturedStderr console(dir_ / "console.txt");
  set_console_level(spdlog::level::err);
  KLOG_DEBUG("debug-only-in-file");
  KLOG_INFO("info-only-in-file");
  show_head_line("head-only-in-file");
  KLOG_ERROR("error-everywhere");
  const std::string shown = console.release();
  const std::string file = read_file(log_file_path());

  EXPECT_EQ(shown.find("only-in-file"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\033[31mERROR: error-everywhere\033[0m"), std::string::npos) << shown;
  for (const char* expected : {"DEBUG: debug-only-in-file", "INFO : info-only-in-file",
                               "WARNI: +", "ERROR: error-everywhere"}) {
    EXPECT_NE(file.find(expected), std::string::npos) << expected;
  }
  EXPECT_NE(file.find("TestBody:"), std::string::npos) << "the logging function is named";
}

TEST_F(InitializedLog, EntriesFromSeveralThreadsReachTheFileWhole) {
  set_console_level(spdlog::level::err);
  const std::string payload(300, 'z');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &payload] {
      for (int i = 0; i < 200; ++i) KLOG_DEBUG("thread {} entry {} {}", t, i, payload);
    });
  }
  for (auto& thread : threads) thread.join();

  std::istringstream file(read_file(log_file_path()));
  const std::regex whole(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[kestrix\] \S+:\d+ DEBUG: thread \d entry \d+ z{300})");
  int entries = 0;
  for (std::string line; std::getline(file, line);) {
    if (line.find("thread ") == std::string::npos) continue;
    EXPECT_TRUE(std::regex_match(line, whole)) << line;
    ++entries;
  }
  EXPECT_EQ(entries, 800);
}

}  // namespace
}  // namespace kestrix::log
