/*
 * Tests the desktop layer from its plain helpers up to the real POSIX implementation. The helpers
 * for web addresses, argument quoting, process ancestry and window choice are driven by tables.
 * The maximising test then joins ancestry and window choice by installing a TableDesktop as the
 * current desktop and waiting for the handle it reports through a promise. The last tests call the
 * desktop from make_platform_desktop() directly, with the standard descriptors redirected where a
 * call could wait for input. Both the installed desktop and the descriptors are process-wide, so
 * scoped helpers put them back.
 */
#include "core/desktop.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <gtest/gtest.h>

#include "core/maximize_console.h"
#include "support/fake_desktop.h"
#include "support/scratch_dir.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Process and window queries answered from tables; records what was maximised.
class TableDesktop final : public test::FakeDesktop {
 public:
  TableDesktop(long self, std::map<long, long> parents, std::vector<WindowInfo> windows)
      : test::FakeDesktop(true), self_(self), parents_(std::move(parents)), windows_(std::move(windows)) {}

  long current_process_id() override { return self_; }
  long parent_process_id(long pid) override {
    const auto found = parents_.find(pid);
    // A process without an entry throws, which is how a chain of ancestors comes to its end in
    // these tables.
    if (found == parents_.end()) throw std::runtime_error("no such process");
    return found->second;
  }
  std::vector<WindowInfo> top_level_windows() override {
    if (windows_fail) throw std::runtime_error("no desktop");
    return windows_;
  }
  void show_maximized(const WindowInfo& window) override { maximized.set_value(window.handle); }

  bool windows_fail = false;
  // A promise takes one value, so a second show_maximized() on the same object would throw
  // std::future_error. It also carries the handle across threads without further locking.
  std::promise<std::uintptr_t> maximized;

 private:
  long self_;
  std::map<long, long> parents_;
  std::vector<WindowInfo> windows_;
};

TEST(WebAddress, OnlyHttpAndHttpsInAnyCase) {
  for (const char* url : {"http://example.com", "HTTPS://example.com/a?b=1", "hTtP://x"})
    EXPECT_TRUE(is_web_address(url)) << url;
  for (const char* url : {"", "http:", "http:/x", "file:///C:/Windows/system32/calc.exe", "javascript:alert(1)",
                          "ms-settings:", " https://example.com", "https"})
    EXPECT_FALSE(is_web_address(url)) << url;
}

TEST(WindowsArgument, QuotedSoTheRuntimeReadsItBackUnchanged) {
  // What the C runtime's parser makes of each quoted form is the argument itself.
  const std::pair<const char*, const char*> cases[] = {
      {"plain", "plain"},
      {R"(C:\dir\file.txt)", R"(C:\dir\file.txt)"},  // backslashes alone need nothing
      {"", R"("")"},
      {"two words", R"("two words")"},
      {"tab\there", "\"tab\there\""},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a\"b)", R"("a\\\"b")"},                    // a backslash before a quote is doubled
      {R"(C:\my dir\)", R"("C:\my dir\\")"},         // and so is one before the closing quote
      {R"(C:\my dir\\)", R"("C:\my dir\\\\")"},
      {"用户 名", "\"用户 名\""},
  };
  for (const auto& [arg, quoted] : cases) EXPECT_EQ(quote_windows_argument(arg), quoted) << arg;
}

TEST(AncestryChain, EndsAtAMissingProcessOrALoop) {
  struct Case {
    const char* name;
    std::map<long, long> parents;
    std::vector<long> expected;
  };
  // The chain starts with the process itself and runs towards its ancestors. With 10 -> 20 -> 30
  // and no entry for 30, looking up the parent of 30 throws, yet 30 stays in the chain. An id
  // already present ends the chain without being added again, so 4 -> 4 gives a single 4. Id 0 is
  // kept like the others.
  const std::vector<Case> cases = {
      {"missing grandparent is not added", {{10, 20}, {20, 30}}, {10, 20, 30}},
      {"no parent at all", {}, {10}},
      {"process that is its own parent", {{10, 20}, {20, 4}, {4, 4}}, {10, 20, 4}},
      {"parent is an earlier entry", {{10, 20}, {20, 30}, {30, 10}}, {10, 20, 30}},
      {"idle process with id 0", {{10, 0}, {0, 0}}, {10, 0}},
  };
  for (const auto& c : cases) {
    TableDesktop fake(10, c.parents, {});
    EXPECT_EQ(ancestry_chain(fake, 10), c.expected) << c.name;
  }
}

TEST(ChooseConsoleWindow, TakesTheLastWindowOfTheNearestProcess) {
  const std::vector<long> chain{10, 20, 30};
  struct Case {
    const char* name;
    std::vector<WindowInfo> windows;
    std::optional<std::uintptr_t> expected;
  };
  // Each window is a handle followed by its process id. In the first case 10 has no window, so 20
  // is the nearest owner and its handle 2 wins, although the window of 30 is listed earlier. When
  // 20 owns handles 2 and 3, the later one, 3, is taken.
  const std::vector<Case> cases = {
      {"nearest process wins whatever the order", {{1, 30}, {2, 20}, {3, 99}}, 2},
      {"own window first", {{1, 20}, {2, 10}, {3, 30}}, 2},
      {"last window of one process", {{1, 30}, {2, 20}, {3, 20}, {4, 30}}, 3},
      {"no window of the chain", {{1, 99}, {2, 98}}, std::nullopt},
      {"no windows", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto chosen = choose_console_window(chain, c.windows);
    // This has to be an ASSERT: with a handle chosen but none expected, the comparison below would
    // dereference an empty optional.
    ASSERT_EQ(chosen.has_value(), c.expected.has_value()) << c.name;
    if (chosen) {
      EXPECT_EQ(chosen->handle, *c.expected) << c.name;
    }
  }
}

// Installs a desktop for one test and puts the previous one back.
class InstalledDesktop {
 public:
  // set_desktop() returns the desktop it replaces, and holding that here keeps it alive until the
  // destructor installs it again.
  explicit InstalledDesktop(std::unique_ptr<Desktop> fake) : previous_(set_desktop(std::move(fake))) {}
  ~InstalledDesktop() { set_desktop(std::move(previous_)); }

 private:
  std::shared_ptr<Desktop> previous_;
};

TEST(MaximizeConsole, MaximisesTheParentsWindowInTheBackground) {
  auto fake = std::make_unique<TableDesktop>(10, std::map<long, long>{{10, 20}, {20, 20}},
                                            std::vector<WindowInfo>{{7, 99}, {8, 20}, {9, 20}});
  // The future has to be taken before the move below, which leaves fake empty. It shares the
  // promise's state, so it stays usable whatever becomes of the desktop.
  auto maximized = fake->maximized.get_future();
  InstalledDesktop installed(std::move(fake));
  maximize_console();
  // The window is maximised in the background, so the result is awaited with a limit instead of
  // being read at once. The chain is 10, 20; process 20 owns handles 8 and 9, and the last one is
  // expected.
  ASSERT_EQ(maximized.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(maximized.get(), 9u);
}

// Replaces standard input with the read end of a pipe whose write end stays open, so that any
// read would block, and standard output/error with a file, while alive.
class NoTerminal {
 public:
  explicit NoTerminal(const fs::path& output) : output_(output) {
    // Text still buffered belongs to the real output, so it is flushed before the descriptors
    // change.
    std::fflush(stdout);
    std::fflush(stderr);
    saved_in_ = ::dup(0);
    saved_out_ = ::dup(1);
    saved_err_ = ::dup(2);
    EXPECT_EQ(::pipe(pipe_), 0);
    ::dup2(pipe_[0], 0);
    // Descriptors 1 and 2 are both duplicated from this one, so they share a file offset and their
    // output follows on instead of overwriting each other.
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~NoTerminal() { restore(); }
  // Puts everything back (unblocking a stuck reader first) and returns what was written.
  std::string restore() {
    // saved_in_ doubles as the mark that the redirection is still active. It is set to -1 below,
    // so the destructor can call restore() again after the test did, without closing descriptors
    // twice.
    if (saved_in_ >= 0) {
      // Flushed while 1 and 2 still lead to the file, so that buffered output ends up in the
      // returned text.
      std::fflush(stdout);
      std::fflush(stderr);
      [[maybe_unused]] auto written = ::write(pipe_[1], "\n", 1);
      ::dup2(saved_in_, 0);
      ::dup2(saved_out_, 1);
      ::dup2(saved_err_, 2);
      for (int fd : {saved_in_, saved_out_, saved_err_, pipe_[0], pipe_[1]}) ::close(fd);
      saved_in_ = -1;
    }
    std::ifstream in(output_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  fs::path output_;
  int saved_in_ = -1, saved_out_ = -1, saved_err_ = -1;
  int pipe_[2] = {-1, -1};
};

TEST(PosixDesktop, NothingWaitsWithoutATerminal) {
  const test::ScratchDir dir("kestrix_desktop");
  auto desktop = make_platform_desktop();
  NoTerminal no_terminal(dir / "out.txt");
  // The calls run on a thread of their own, so one that waits for input shows up as a timeout
  // below instead of hanging the test.
  auto calls = std::async(std::launch::async, [&desktop] {
    desktop->pause();
    const std::string line = desktop->input_line("请输入skey：");
    const bool ok = desktop->message_box("继续吗", "确认", MessageBoxStyle::OkCancel);
    const bool warned = desktop->message_box("第一行\n第二行", "标题", MessageBoxStyle::Warning);
    return std::tuple(line, ok, warned);
  });
  const bool finished = calls.wait_for(10s) == std::future_status::ready;
  // This comes before the ASSERT because a failing ASSERT leaves the function, and the future from
  // std::async then blocks until its task ends. The newline written by restore() lets a stuck read
  // finish. It also brings back the real output, so the failure message can be seen.
  const std::string shown = no_terminal.restore();
  ASSERT_TRUE(finished) << "a desktop call waited for input without a terminal";
  const auto [line, ok, warned] = calls.get();
  EXPECT_EQ(line, "");
  EXPECT_FALSE(ok) << "OK/Cancel without a terminal answers Cancel";
  EXPECT_TRUE(warned);
  EXPECT_NE(shown.find("请按任意键继续"), std::string::npos) << shown;
  EXPECT_NE(shown.find("请输入skey："), std::string::npos) << shown;
  EXPECT_NE(shown.find(" 标题 "), std::string::npos) << shown;
  EXPECT_NE(shown.find("| 第一行 "), std::string::npos) << "two lines show as two rows\n" << shown;
  EXPECT_NE(shown.find("| 第二行 "), std::string::npos) << shown;
}

TEST(PosixDesktop, StartProgramPassesArgumentsWaitsAndFailsLoudly) {
  const test::ScratchDir dir("kestrix_desktop");
  auto desktop = make_platform_desktop();

  // A shell would split this name at the spaces and the semicolon and expand the $(...), so the
  // file exists under exactly this name only if the argument went straight to the program.
  const fs::path created = dir / "file with spaces; $(no shell)";
  desktop->start_program("/usr/bin/touch", {created.string()}, true);
  EXPECT_TRUE(fs::exists(created)) << "arguments reach the program unchanged and it was awaited";

  const std::string missing = (dir / "no-such-program").string();
  try {
    desktop->start_program(missing, {}, true);
    FAIL() << "a missing program must throw";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
  }
  // Without waiting there is no exit status to look at, so the failure to start must itself reach
  // the caller.
  EXPECT_THROW(desktop->start_program(missing, {}, false), std::runtime_error);
}

TEST(PosixDesktop, ProcessQueriesReadTheSystem) {
  auto desktop = make_platform_desktop();
  EXPECT_EQ(desktop->current_process_id(), static_cast<long>(::getpid()));
  EXPECT_EQ(desktop->parent_process_id(::getpid()), static_cast<long>(::getppid()));
  EXPECT_THROW(desktop->parent_process_id(-5), std::runtime_error);
  // 2147483632 still fits a 32-bit process id but lies far above the ids Linux hands out, so no
  // such process can exist.
  EXPECT_THROW(desktop->parent_process_id(0x7ffffff0), std::runtime_error);
  EXPECT_FALSE(desktop->is_windows());
}

}  // namespace
}  // namespace kestrix
