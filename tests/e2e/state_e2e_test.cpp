// The local state as runs really treat it: a run killed at any moment (a closed laptop, a task
// scheduler's time limit) and two copies started at once in one directory. The state files and
// the run history must stay readable and the next run must work.
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <random>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "harness.h"

namespace e2e {
namespace {

// Every state file in `dir` is whole: the JSON ones parse to an object, a device id is a UUID.
// Temporary files of an interrupted write are left for a later write to remove.
void expect_state_files_whole(const fs::path& dir, const std::string& when) {
  static const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
  for (const char* folder : {".db", ".cached"}) {
    if (!fs::exists(dir / folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(dir / folder)) {
      if (!entry.is_regular_file()) continue;
      const std::string name = entry.path().filename().string();
      if (has(name, ".tmp.") || name == "run.lock") continue;
      const std::string content = read_file(entry.path());
      if (name == "history.sqlite3") {
        // The run history: it opens, and every page of it is whole.
        sqlite3* db = nullptr;
        std::string verdict = "cannot open";
        if (sqlite3_open_v2(entry.path().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
          sqlite3_stmt* stmt = nullptr;
          if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK &&
              sqlite3_step(stmt) == SQLITE_ROW) {
            verdict = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
          } else {
            verdict = sqlite3_errmsg(db);
          }
          sqlite3_finalize(stmt);
        }
        sqlite3_close(db);
        EXPECT_EQ(verdict, "ok") << when << ": " << entry.path();
        continue;
      }
      if (has(name, "history.sqlite3")) continue;  // its WAL and shared-memory files
      if (entry.path().extension() == ".json") {
        const Json doc = Json::parse(content, nullptr, false);
        EXPECT_TRUE(doc.is_object()) << when << ": " << entry.path() << " holds \"" << content << "\"";
      } else if (name.rfind(".sDeviceID.", 0) == 0) {
        EXPECT_TRUE(std::regex_match(content, uuid)) << when << ": " << entry.path() << " holds \""
                                                     << content << "\"";
      }
    }
  }
}

TEST(StateE2e, RunsKilledAtRandomMomentsLeaveEveryStateFileWhole) {
  TempDir dir;
  Sim sim(dir.path());

  // How long a whole run takes here, so that the kills fall all over it.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(run_kestrix(dir.path()).exit_status, 0);
  const auto whole_run = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);

  std::mt19937 random(20261215);
  std::uniform_int_distribution<long> moment(0, whole_run.count());
  for (int round = 0; round < 25; ++round) {
    // Every third round is a day's first run, the one that writes the most.
    if (round % 3 == 0) fs::remove_all(dir.path() / ".db");
    BackgroundRun run(dir.path());
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    run.kill_now();
    expect_state_files_whole(dir.path(), "after kill " + std::to_string(round));
    if (HasFailure()) break;
  }

  const RunResult next = run_kestrix(dir.path());
  EXPECT_EQ(next.exit_status, 0) << next.output;
  EXPECT_FALSE(has(next.output, "无法使用")) << next.output;
  EXPECT_FALSE(has(next.output, "已有一个小助手正在运行")) << next.output;
  EXPECT_FALSE(has(next.output, "已改名为")) << "a killed run left the history damaged:\n" << next.output;
  expect_state_files_whole(dir.path(), "after the next run");
}

TEST(StateE2e, ASecondCopyInTheSameDirectoryLeavesAtOnce) {
  TempDir dir;
  Sim sim(dir.path());
  // The first copy holds the lock for its whole run: its pauses are real here.
  write_file(dir.path() / "config.toml",
             std::regex_replace(read_file(dir.path() / "config.toml"),
                                std::regex("request_wait_time = 0"), "request_wait_time = 0.05"));

  BackgroundRun first(dir.path(), ".e2e-first.txt");
  // The first copy has taken the lock once its log exists.
  for (int i = 0; i < 500 && !fs::exists(dir.path() / "logs"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(first.running()) << "the first copy ended before the second could start";
  const RunResult second = run_kestrix(dir.path(), std::chrono::seconds(30));
  // Unattended, the same refusal has a status of its own, so a scheduler can tell it apart.
  const RunResult unattended_second = run_kestrix(dir.path(), std::chrono::seconds(30), {}, {"--unattended"});
  const bool first_still_running = first.running();
  const RunResult first_result = first.finish();

  ASSERT_TRUE(first_still_running) << "the first copy ended before the second did";
  EXPECT_EQ(second.exit_status, 255) << second.output;
  EXPECT_TRUE(has(second.output, "当前目录中已有一个小助手正在运行")) << second.output;
  EXPECT_EQ(unattended_second.exit_status, 3) << unattended_second.output;
  EXPECT_TRUE(has(unattended_second.output, "当前目录中已有一个小助手正在运行")) << unattended_second.output;
  EXPECT_EQ(first_result.exit_status, 0) << first_result.output;
  EXPECT_EQ(count_of(first_result.log, "今日首次运行"), 1u);

  // The second copy wrote no log of its own and did no work under any account.
  std::size_t logs = 0;
  for (const auto& entry : fs::directory_iterator(dir.path() / "logs")) logs += entry.path().extension() == ".log";
  EXPECT_EQ(logs, 1u);
  EXPECT_FALSE(has(second.output, "第1个账户"));
  expect_state_files_whole(dir.path(), "after both copies");

  // The lock goes with its holder: a run after both works.
  EXPECT_EQ(run_kestrix(dir.path()).exit_status, 0);
}

}  // namespace
}  // namespace e2e
