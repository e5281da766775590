#include "core/log.h"

#include <fcntl.h>
#include <sys/stat.h>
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

#include "core/redact.h"
#include "core/util.h"
#include "support/captured_stderr.h"
#include "support/local_time.h"
#include "support/log_capture.h"
#include "support/probes.h"
#include "support/scratch_dir.h"

namespace kestrix::log {
namespace {

using test::read_file;

namespace fs = std::filesystem;

// 2020-11-18 09:05:03 local time as a time_t.
std::time_t sample_time() { return test::local_time(2020, 11, 18, 9, 5, 3); }

// One entry logged at 2020-11-18 09:05:03,042 from function `function` at `line`, laid out.
std::string format_entry(Layout layout, Level level, std::string_view text, int line = 12,
                         std::string_view function = "do_work") {
  // The entry goes straight to format_line, so neither init nor the console level has a part in
  // the layout tests.
  Entry entry;
  entry.level = level;
  entry.text = text;
  entry.function = function;
  entry.line = line;
  entry.time = sample_time();
  // 42 has to come out as ",042": the milliseconds are padded to three digits.
  entry.milliseconds = 42;
  return format_line(layout, entry);
}

// One row for both layout tables: what varies in the entry, and the whole line expected for it,
// newline included.
struct LayoutCase {
  Level level;
  std::string text;
  int line;
  std::string expected;
};

// The level name always fills five columns: INFO gets a blank, while WARNING and CRITICAL are cut
// to WARNI and CRITI. The line number is not padded in the file, so 7 and 1234 take one and four
// columns.
TEST(LogLayout, FileLineShowsTimeNamePlaceAndFiveColumnLevel) {
  const std::vector<LayoutCase> cases = {
      {Level::debug, "d", 12, "2020-11-18 09:05:03,042 [kestrix] do_work:12 DEBUG: d\n"},
      {Level::info, "i", 7, "2020-11-18 09:05:03,042 [kestrix] do_work:7 INFO : i\n"},
      {Level::warning, "w", 12, "2020-11-18 09:05:03,042 [kestrix] do_work:12 WARNI: w\n"},
      {Level::error, "e", 1234, "2020-11-18 09:05:03,042 [kestrix] do_work:1234 ERROR: e\n"},
      {Level::critical, "c", 12, "2020-11-18 09:05:03,042 [kestrix] do_work:12 CRITI: c\n"},
      // Colour codes embedded by the caller are kept in the file as they are.
      {Level::info, "\033[01;33m黄色", 12,
       "2020-11-18 09:05:03,042 [kestrix] do_work:12 INFO : \033[01;33m黄色\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_entry(Layout::file, c.level, c.text, c.line), c.expected) << c.text;
  }
}

// On the console the line number is padded to three columns and followed by one blank: 7 is
// followed by three blanks, 12 by two, 123 by one. 1234 is wider than the field and is kept whole.
// The level's colour starts after that.
TEST(LogLayout, ConsoleLineIsColouredAndEndsWithOneReset) {
  const std::string purple = "\033[35m";
  // The colour code is repeated before the time, the logger name and the place, and the comparison
  // is byte for byte, so the expected head needs it three times.
  const std::string head = purple + "2020-11-18 09:05:03,042 " + purple + "[kestrix] " + purple;
  const std::vector<LayoutCase> cases = {
      {Level::warning, "w", 12, head + "do_work:12  \033[33mWARNI: w\033[0m\n"},
      {Level::info, "i", 7, head + "do_work:7   \033[32mINFO : i\033[0m\n"},
      {Level::debug, "d", 123, head + "do_work:123 \033[36mDEBUG: d\033[0m\n"},
      {Level::error, "e", 1234, head + "do_work:1234 \033[31mERROR: e\033[0m\n"},
      {Level::critical, "c", 5, head + "do_work:5   \033[31mCRITI: c\033[0m\n"},
      // A message with a colour of its own shows in it.
      {Level::info, "\033[01;36m青", 5, head + "do_work:5   \033[32mINFO : \033[01;36m青\033[0m\n"},
      // A line that already ends with the reset code gets no second one.
      {Level::info, "x\033[0m", 5, head + "do_work:5   \033[32mINFO : x\033[0m\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_entry(Layout::console, c.level, c.text, c.line), c.expected) << c.text;
  }
}

// The rows step on by a second, then by a day, and then go back to the first time. A formatter
// that reused the text of an earlier second would fail here, and the last row also catches one
// that refreshes it only when time moves forward.
TEST(LogLayout, EachEntryShowsItsOwnSecond) {
  Entry entry;
  entry.text = "t";
  entry.function = "f";
  entry.line = 1;
  const std::vector<std::pair<std::time_t, std::string>> cases = {
      {sample_time(), "2020-11-18 09:05:03,007"},
      {sample_time() + 1, "2020-11-18 09:05:04,007"},
      {sample_time() + 86400, "2020-11-19 09:05:03,007"},
      {sample_time(), "2020-11-18 09:05:03,007"},
  };
  for (const auto& [time, shown] : cases) {
    entry.time = time;
    entry.milliseconds = 7;
    // The level is not set above, so the INFO in the expected line also pins the default level of
    // an Entry.
    EXPECT_EQ(format_line(Layout::file, entry), shown + " [kestrix] f:1 INFO : t\n");
  }
}

// The name is made from the folder and the local start time down to the second, so two starts in
// the same folder within one second get the same name.
TEST(LogFileName, CarriesLoggerProcessAndStartTime) {
  EXPECT_EQ(log_file_name("logs", sample_time()), "logs/kestrix_MainProcess_2020_11_18_09_05_03.log");
  EXPECT_EQ(log_file_name("a/b", sample_time()), "a/b/kestrix_MainProcess_2020_11_18_09_05_03.log");
}

TEST(DescribeException, GivesTypeAndMessage) {
  EXPECT_EQ(describe_exception(std::runtime_error("超时")), "std::runtime_error: 超时");
  EXPECT_EQ(describe_exception(std::out_of_range("key")), "std::out_of_range: key");
}

// The inputs are full signatures, from which return type, scopes, parameter lists and the "[with
// ...]" part must go. Searching for the last or first parenthesis is not enough: "void f(void
// (*)(int))" has brackets inside its parameters, "operator()" has them in its name, and template
// arguments bring commas and blanks of their own.
TEST(FunctionName, NamesTheNearestNamedFunction) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"do_work", "do_work"},  // already bare
      {"", ""},
      {"int main()", "main"},
      {"void kestrix::log::init(const std::string&)", "init"},
      {"bool kestrix::{anonymous}::Checker::passes(int) const", "passes"},
      {"std::vector<int> kx::Box<T>::get(const T&) const [with T = int]", "get"},
      {"void f(void (*)(int))", "f"},
      {"kx::S::S()", "S"},
      {"void kx::F::operator()(int) const", "operator()"},
      // A lambda is placed in the function around it, however deeply nested.
      {"kestrix::run(kestrix::Config&)::<lambda(const string&)>", "run"},
      {"kx::Box<int>::get(const int&) const::<lambda(int)>::<lambda()>", "get"},
      {"kx::tf<std::pair<int, int> >(std::pair<int, int>)::<lambda()>", "tf"},
      {"kx::S::~S()::<lambda()>", "~S"},
      {"main()::<lambda(auto:11)> [with auto:11 = int]", "main"},
  };
  for (const auto& [compiler_name, expected] : cases) {
    EXPECT_EQ(function_name(compiler_name), expected) << compiler_name;
  }
}

// A named function around the lambdas gives the test a name to expect that differs from the
// TestBody of the test itself. The second lambda sits two levels deep and is called on the spot.
void log_from_lambdas() {
  const auto log_once = [](int n) { KLOG_INFO("from a lambda {}", n); };
  log_once(1);
  [] { [] { KLOG_WARNING("from a nested lambda"); }(); }();
}

TEST(LogPlace, EntriesFromLambdasNameTheFunctionAroundThem) {
  test::LogCapture capture;
  log_from_lambdas();
  const auto entries = capture.entries();
  // Stops the test on a wrong count, since the lines below index both entries.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].text, "from a lambda 1");
  EXPECT_EQ(entries[0].function, "log_from_lambdas");
  EXPECT_EQ(entries[1].function, "log_from_lambdas");
  EXPECT_EQ(entries[1].level, Level::warning);
}

// With one argument the braces are plain text, so "{} stays {{" comes out unchanged. With more
// arguments the first is a format string: {:>3} turns 7 into two blanks and a 7. KLOG_EXCEPTION
// formats its message the same way, adds type and text of the exception on a second line and logs
// at error level.
TEST(LogMacros, OneArgumentIsTheTextAsItIs) {
  test::LogCapture capture;
  KLOG_INFO(std::string("{} stays {{"));
  KLOG_INFO("{} and {:>3}", "x", 7);
  KLOG_EXCEPTION(std::runtime_error("超时"), "请求{}失败", "领取");
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{"{} stays {{", "x and   7",
                                                       "请求领取失败\nstd::runtime_error: 超时"}));
  EXPECT_EQ(capture.entries().at(2).level, Level::error);
}

// An exit code of -1 reaches the parent as its low eight bits, hence 255. GoogleTest runs suites
// whose name ends in DeathTest before the others, so the child is made before other tests here
// start threads.
TEST(LogInitDeathTest, UncreatableDirectoryEndsTheProcessWithMinusOne) {
  const test::ScratchDir dir("kestrix_log_fail");
  // A regular file stands where the log path needs a folder, so creating "file/logs" fails
  // whatever rights the user has.
  std::ofstream(dir / "file") << "x";
  const std::string blocked = (dir / "file" / "logs").string();
  // Standard output joins standard error in the child so that the message can be matched.
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        init(blocked);
      },
      testing::ExitedWithCode(255), "创建日志目录logs失败，请确认是否限制了基础的运行权限");
}

// GoogleTest builds a new fixture for each test, so each one gets its own scratch folder and init
// moves the log there.
class InitializedLog : public testing::Test {
 protected:
  // The console goes into a file here; its layout is checked with the colours a terminal gets.
  void SetUp() override {
    set_console_colours(true);
    init((dir_ / "logs").string());
  }
  void TearDown() override {
    // Both settings outlive the fixture. Without this a test that raised the level to error would
    // silence the console for the tests after it.
    set_console_level(Level::info);
    set_console_colours(std::nullopt);
  }
  // As a member it is made before SetUp and destroyed after TearDown, so the folder is there for
  // the whole test body.
  test::ScratchDir dir_{"kestrix_log_test"};
};

TEST_F(InitializedLog, ConsoleLevelErrorKeepsInfoAndWarningInTheFileOnly) {
  ASSERT_TRUE(fs::exists(log_file_path()));
  EXPECT_EQ(fs::path(log_file_path()).parent_path(), dir_ / "logs");

  test::CapturedStderr console(dir_ / "console.txt");
  set_console_level(Level::error);
  KLOG_DEBUG("debug-only-in-file");
  KLOG_INFO("info-only-in-file");
  // No level is passed here; the file check below expects the frame, which starts with "+", at
  // warning level.
  show_head_line("head-only-in-file");
  KLOG_ERROR("error-everywhere");
  const std::string shown = console.release();
  const std::string file = read_file(log_file_path());

  // The three quiet messages share the ending "only-in-file", so a single search covers them.
  EXPECT_EQ(shown.find("only-in-file"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\033[31mERROR: error-everywhere\033[0m"), std::string::npos) << shown;
  for (const char* expected : {"DEBUG: debug-only-in-file", "INFO : info-only-in-file",
                               "WARNI: +", "ERROR: error-everywhere"}) {
    EXPECT_NE(file.find(expected), std::string::npos) << expected;
  }
  // TestBody is the method that the TEST_F macro puts the body into.
  EXPECT_NE(file.find("TestBody:"), std::string::npos) << "the logging function is named";
}

TEST_F(InitializedLog, EntriesFromSeveralThreadsReachTheFileWhole) {
  // Keeps the 800 debug entries off the console.
  set_console_level(Level::error);
  const std::string payload(300, 'z');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is copied because the loop changes it while the threads run. payload may be a reference,
    // since the threads are joined before it goes.
    threads.emplace_back([t, &payload] {
      for (int i = 0; i < 200; ++i) KLOG_DEBUG("thread {} entry {} {}", t, i, payload);
    });
  }
  for (auto& thread : threads) thread.join();

  std::istringstream file(read_file(log_file_path()));
  // The lambda's entries name the test's own function.
  const std::regex whole(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[kestrix\] TestBody:\d+ DEBUG: thread \d entry \d+ z{300})");
  int entries = 0;
  for (std::string line; std::getline(file, line);) {
    // Lines without the word, such as any written by init, are skipped. A torn piece that still
    // has the word fails the match, and an entry swallowed by another lowers the count from 4 *
    // 200.
    if (line.find("thread ") == std::string::npos) continue;
    EXPECT_TRUE(std::regex_match(line, whole)) << line;
    ++entries;
  }
  EXPECT_EQ(entries, 800);
}

// The log names QQ numbers and tokens: the folder and the file are the owner's only, also when
// the folder was made earlier with the usual 0755.
TEST(LogFiles, FolderAndFileAreTheOwnersOnly) {
  test::ScratchDir dir{"kestrix_log_mode_test"};
  const fs::path logs = dir / "logs";
  fs::create_directories(logs);
  // create_directories is subject to the umask, so the mode is set outright to make the starting
  // point certain.
  fs::permissions(logs, fs::perms(0755), fs::perm_options::replace);
  init(logs.string());
  struct stat info {};
  ASSERT_EQ(::stat(logs.c_str(), &info), 0);
  // st_mode also holds the file type, which the mask takes off.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(log_file_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  KLOG_DEBUG("still written");
  EXPECT_NE(read_file(log_file_path()).find("DEBUG: still written"), std::string::npos);

  // Neither the folder nor its parents exist yet, and this second init must also move
  // log_file_path to the new file.
  const fs::path fresh = dir / "a" / "b" / "logs";
  init(fresh.string());
  ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(log_file_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A reply whose text carries a line break and terminal escape sequences can neither forge a log
// line nor drive the terminal: both outputs show them escaped, in the line's usual layout. The
// program's own colours and line breaks stay.
TEST_F(InitializedLog, OutsideTextIsEscapedInBothOutputsAndTheProgramsLayoutStays) {
  // After the line break comes a complete imitation of a log line, then a window title, a
  // clear-screen code and a colour.
  const std::string reply =
      "ok\n2026-01-01 00:00:00,000 [kestrix] fake:1 ERROR: forged\x1b]0;title\x07\x1b[2J\x1b[31mred";
  test::CapturedStderr console(dir_ / "console.txt");
  // Only the reply is wrapped in outside(): the tab of the format string must stay a real tab,
  // while the reply's line break and even its colour code are escaped.
  KLOG_INFO("{}\t{}", "2.2 签到", outside(reply));
  KLOG_INFO("{}第一行\n第二行\t{}", color("fg_bold_red"), color("fg_bold_yellow"));
  KLOG_WARNING("raw \x1b]0;t\x07 and \r and \x1b[2J from an unmarked message");
  const std::string shown = console.release();
  const std::string file = read_file(log_file_path());

  // The doubled backslashes stand for visible text: a backslash and an n in place of the line
  // break.
  const std::string escaped =
      "2.2 签到\tok\\n2026-01-01 00:00:00,000 [kestrix] fake:1 ERROR: forged\\x1b]0;title\\x07\\x1b[2J\\x1b[31mred";
  for (const std::string* out : {&shown, &file}) {
    EXPECT_NE(out->find(escaped), std::string::npos) << *out;
    EXPECT_EQ(out->find("\x1b]"), std::string::npos) << *out;
    EXPECT_EQ(out->find("\x1b[2J"), std::string::npos) << *out;
    EXPECT_EQ(out->find('\x07'), std::string::npos) << *out;
    EXPECT_EQ(out->find('\r'), std::string::npos) << *out;
    EXPECT_EQ(out->find("\n2026-01-01 00:00:00,000 [kestrix] fake"), std::string::npos) << *out;
    EXPECT_NE(out->find("raw \\x1b]0;t\\x07 and \\r and \\x1b[2J from"), std::string::npos) << *out;
    EXPECT_NE(out->find(color("fg_bold_red") + "第一行\n第二行\t" + color("fg_bold_yellow")), std::string::npos)
        << *out;
  }
}

// A secret of the run is masked wherever a line carries it, on the console and in the file,
// however it got into the line (a reply that echoes it, a quoted URL).
TEST_F(InitializedLog, SecretsOfTheRunAreMaskedInEveryLine) {
  add_secret("@EchoedSkey42");
  add_secret("pw");  // too short to mask everywhere
  test::CapturedStderr console(dir_ / "console.txt");
  // A single argument is not formatted, so the doubled braces are logged doubled; the check below
  // looks only at the echo member.
  KLOG_INFO("判断skey是否过期\t{{\"ret\": 0, \"echo\": \"@EchoedSkey42\"}}");
  KLOG_INFO("https://x/y?a=1&k=@EchoedSkey42&pw=1");
  const std::string shown = console.release();
  const std::string file = read_file(log_file_path());
  for (const std::string* out : {&shown, &file}) {
    EXPECT_EQ(out->find("@EchoedSkey42"), std::string::npos) << *out;
    // The mask is taken from mask_secret, so its exact form is not fixed here.
    EXPECT_NE(out->find("\"echo\": \"" + ::kestrix::mask_secret("@EchoedSkey42") + "\""), std::string::npos) << *out;
    // "pw" was added as a secret as well, but masking so short a text would spoil ordinary words,
    // so it stays.
    EXPECT_NE(out->find("&pw=1"), std::string::npos) << *out;
  }
}

}  // namespace
}  // namespace kestrix::log
