// The usage counters, the usage report and the update check through the real program against
// the stand-in: the four increases of the day's first run and none on the second, the report
// with the store reachable, unreachable and silent, the program ending while a counter still
// waits on a silent store, the update offered, not needed, and failing on broken pages, the check
// turned off, and the download address that the browser login opens.
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/http_client.h"
#include "harness.h"
#include "maintenance/usage_count.h"

namespace e2e {
namespace {

constexpr const char* kMaintenanceSkey = "@Mnt123456";

// One account with every daily step off: a short run that still walks every phase. The update
// check reads the stand-in's pages unless `common_extra` names others.
std::string config_toml(const std::string& pages, const std::string& common_extra = "") {
  std::string common = common_extra;
  if (common.find("readme_page") == std::string::npos) common += "readme_page = \"" + pages + "/README.html\"\n";
  if (common.find("changelog_page") == std::string::npos) {
    common += "changelog_page = \"" + pages + "/CHANGELOG.html\"\n";
  }
  return "[common]\nshow_support_pic = false\n" + common +
         "[common.retry]\nrequest_wait_time = 0\nretry_wait_time = 0.1\nmax_retry_count = 2\n"
         "\n[[account_configs]]\nname = \"账号一\"\nlogin_mode = \"by_hand\"\n"
         "[account_configs.function_switches]\nget_djc = false\nget_xinyue = false\n"
         "get_xinyue_sailiyam = false\nget_heizuan_gift = false\nget_credit_xinyue_gift = false\n"
         "get_dnf_female_mage_awaken = false\nget_qq_video = false\n"
         "[account_configs.account_info]\nuin = \"o0100000001\"\nskey = \"" + std::string(kMaintenanceSkey) + "\"\n";
}

// A value of deployment.toml as the stand-in wrote it.
std::string deployment_value(const fs::path& dir, const std::string& key) {
  std::istringstream in(read_file(dir / "deployment.toml"));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + " = \"", 0) == 0) return line.substr(key.size() + 4, line.size() - key.size() - 5);
  }
  ADD_FAILURE() << "no " << key << " in deployment.toml";
  return "";
}

// Replaces one value of deployment.toml.
void set_deployment_value(const fs::path& dir, const std::string& key, const std::string& value) {
  std::istringstream in(read_file(dir / "deployment.toml"));
  std::string text;
  for (std::string line; std::getline(in, line);) {
    text += line.rfind(key + " = ", 0) == 0 ? key + " = \"" + value + "\"" : line;
    text += "\n";
  }
  write_file(dir / "deployment.toml", text);
}

// A loopback port that nobody listens on.
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// The counter names of this machine, as the program makes them.
std::vector<std::string> counter_names() {
  return {kestrix::this_version_global_usage_counter_name(), kestrix::global_usage_counter_name,
          kestrix::this_version_my_usage_counter_name(), kestrix::my_usage_counter_name()};
}

class MaintenanceRun : public ::testing::Test {
 protected:
  MaintenanceRun() : sim_(dir_.path()) {
    sim_.load_scenario({{"accounts", Json::array({{{"qq", kQQ}, {"name", "账号一"}, {"skey", kMaintenanceSkey}}})}});
    write_file(dir_.path() / "config.toml", config_toml(pages()));
    // Records the addresses the program opens instead of starting a browser.
    write_file(dir_.path() / "bin" / "xdg-open", "#!/bin/sh\necho \"$@\" >> \"" +
                                                     (dir_.path() / "opened.txt").string() + "\"\n");
    fs::permissions(dir_.path() / "bin" / "xdg-open", fs::perms::owner_all);
    kestrix::http::set_extra_ca_file((dir_.path() / "sim-ca.pem").string());
  }

  RunResult run() {
    const std::string path = (dir_.path() / "bin").string() + ":" + std::getenv("PATH");
    return run_kestrix(dir_.path(), std::chrono::seconds(120), {"PATH=" + path});
  }
  void set_common(const std::string& extra) { write_file(dir_.path() / "config.toml", config_toml(pages(), extra)); }
  std::string pages() const { return "https://" + sim_.info()["hosts"]["pages"].get<std::string>(); }
  // The web addresses opened, one a line (the weekly support picture left out).
  std::string opened() const {
    if (!fs::exists(dir_.path() / "opened.txt")) return "";
    std::istringstream in(read_file(dir_.path() / "opened.txt"));
    std::string addresses;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("http", 0) == 0) addresses += line + "\n";
    }
    return addresses;
  }

  // Every object of the store's counter class, read over its REST interface.
  Json store_objects() {
    kestrix::http::Request request;
    request.url = sim_.info()["hosts"]["counter_service_host"].get<std::string>() +
                  "/1.1/classes/CounterClass?limit=1000";
    request.headers = {{"X-LC-Id", deployment_value(dir_.path(), "counter_app_id")},
                       {"X-LC-Key", deployment_value(dir_.path(), "counter_app_key")}};
    const auto response = kestrix::http::perform(request);
    EXPECT_EQ(response.status, 200) << response.body;
    return Json::parse(response.body).at("results");
  }
  // The counts of the records of a name and period, one entry per record.
  std::vector<std::int64_t> counts(const std::string& name, const std::string& period) {
    std::vector<std::int64_t> found;
    for (const Json& o : store_objects()) {
      if (o["name"] == name && o["time_period"] == period) found.push_back(o["count"].get<std::int64_t>());
    }
    return found;
  }
  // Waits until the store holds every counter of this machine at `expected` in both periods,
  // or a while has passed; the increases run in the background of the program.
  void wait_for_counts(std::int64_t expected) {
    for (int i = 0; i < 100; ++i) {
      bool all = true;
      for (const auto& name : counter_names()) {
        all = all && counts(name, "all") == std::vector<std::int64_t>{expected} &&
              counts(name, kestrix::time_periods()[1]) == std::vector<std::int64_t>{expected};
      }
      if (all) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  std::vector<Json> counter_requests(const std::string& method = "") {
    std::vector<Json> found;
    for (const Json& r : journal_requests(sim_.journal(), "/1.1/classes/", "counter.localhost")) {
      if (method.empty() || r["method"] == method) found.push_back(r);
    }
    return found;
  }

  TempDir dir_;
  Sim sim_;
};

// The report's rows as logged: the head row, then the five rows, each split at its blanks.
std::vector<std::vector<std::string>> report_rows(const std::string& log) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(log);
  bool in_report = false;
  for (std::string line; std::getline(in, line) && rows.size() < 6;) {
    if (line.find("计数对象") != std::string::npos) in_report = true;
    if (!in_report) continue;
    const std::size_t text = line.find("INFO : ");
    if (text == std::string::npos) continue;
    std::string cells = std::regex_replace(line.substr(text + 7), std::regex("\x1b\\[[0-9;]*m"), "");
    std::istringstream words(cells);
    rows.emplace_back();
    for (std::string word; words >> word;) rows.back().push_back(word);
  }
  return rows;
}

// Checks that the report in `log` has its five counter rows, each of 17 cells with 0 in every
// one from `first_cell` on (cell 0 is the label).
void expect_zeros_from(const std::string& log, std::size_t first_cell) {
  const auto rows = report_rows(log);
  ASSERT_EQ(rows.size(), 6u) << log;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 17u) << "row " << i;
    for (std::size_t cell = first_cell; cell < rows[i].size(); ++cell) {
      EXPECT_EQ(rows[i][cell], "0") << rows[i][0] << ", cell " << cell;
    }
  }
}

// ---- usage counters and report -----------------------------------------------------------------

TEST_F(MaintenanceRun, FirstRunOfTheDayIncreasesFourCountersAndTheSecondNone) {
  const RunResult first = run();
  ASSERT_EQ(first.exit_status, 0) << first.output;
  EXPECT_NE(first.output.find("今日首次运行，尝试上报使用统计~"), std::string::npos);
  wait_for_counts(1);
  for (const auto& name : counter_names()) {
    EXPECT_EQ(counts(name, "all"), std::vector<std::int64_t>{1}) << name;
    EXPECT_EQ(counts(name, kestrix::time_periods()[1]), std::vector<std::int64_t>{1}) << name;
    EXPECT_NE(first.log.find("DEBUG: update counter " + name), std::string::npos) << name;
  }
  const auto increases = counter_requests("PUT");
  EXPECT_EQ(increases.size(), 8u);
  for (const Json& r : counter_requests()) EXPECT_EQ(r["rejected"], "") << r.dump();
  // The store's key travels in its header only.
  const std::string key = deployment_value(dir_.path(), "counter_app_key");
  EXPECT_EQ(first.log.find(key), std::string::npos);
  EXPECT_EQ(first.output.find(key), std::string::npos);

  // The second run of the day sends nothing; with the report on, it shows the counts and only
  // reads: no record is created or changed.
  set_common("_show_usage = true\n");
  const std::size_t records = store_objects().size();
  const std::size_t requests_before = counter_requests().size();
  const RunResult second = run();
  ASSERT_EQ(second.exit_status, 0) << second.output;
  EXPECT_NE(second.output.find("今日已运行过，不再尝试上报使用统计"), std::string::npos);
  EXPECT_EQ(counter_requests("PUT").size(), 8u);
  const auto report_requests = counter_requests();
  EXPECT_EQ(report_requests.size() - requests_before, 80u);
  for (std::size_t i = requests_before; i < report_requests.size(); ++i) {
    EXPECT_EQ(report_requests[i]["method"], "GET") << report_requests[i].dump();
  }
  EXPECT_EQ(store_objects().size(), records);
  // The periods were fixed at start-up, before the first-run check.
  const std::size_t periods_line = second.log.find("DEBUG: 使用统计的计数周期为all, " + kestrix::time_periods()[1]);
  EXPECT_NE(periods_line, std::string::npos) << second.log;
  EXPECT_LT(periods_line, second.log.find("今日已运行过，不再尝试上报使用统计"));
  EXPECT_NE(second.output.find("从2020-10-26至今小助手使用情况概览"), std::string::npos);
  const auto rows = report_rows(second.log);
  ASSERT_EQ(rows.size(), 6u) << second.log;
  EXPECT_EQ(rows[0].size(), 17u);
  EXPECT_EQ(rows[0][1], "累积");
  EXPECT_EQ(rows[0][2], "今日");
  const std::vector<std::string> labels = {"本机使用次数", "当前版本总计使用数", "所有版本总计使用数",
                                           "当前版本活跃用户数", "所有版本活跃用户数"};
  for (std::size_t i = 1; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 17u);
    EXPECT_EQ(rows[i][0], labels[i - 1]);
    EXPECT_EQ(rows[i][1], "1") << labels[i - 1];  // all time
    EXPECT_EQ(rows[i][2], "1") << labels[i - 1];  // today
  }
  // Yesterday and before: nothing counted, and no machine was active.
  expect_zeros_from(second.log, 3);
  EXPECT_LT(second.output.find("从2020-10-26至今小助手使用情况概览"), second.output.find("全部账号操作已经成功完成"));
}

TEST_F(MaintenanceRun, AnUnreachableStoreGivesAReportOfZerosAndTheRunGoesOn) {
  set_deployment_value(dir_.path(), "counter_service_host",
                       fmt::format("https://counter.localhost:{}", closed_port()));
  set_common("_show_usage = true\ncheck_update_on_start = false\n");
  const RunResult result = run();
  ASSERT_EQ(result.exit_status, 0) << result.output;
  expect_zeros_from(result.log, 1);
  // Failures reach the log file at debug level only.
  EXPECT_NE(result.log.find("DEBUG: get_count failed name=" + kestrix::my_usage_counter_name() + ", time_period=all e="),
            std::string::npos);
  EXPECT_EQ(result.output.find("get_count failed"), std::string::npos);
  EXPECT_NE(result.output.find("启动时检查更新被禁用，若需启用请在config.toml中设置"), std::string::npos);
}

TEST_F(MaintenanceRun, ASilentStoreHoldsTheReportUpForOneTimeOut) {
  // Every counter request gets no answer for a minute; the client gives up after its time-out.
  sim_.fault({{"host", "counter_service_host"}, {"kind", "timeout"}, {"seconds", 60}, {"count", 100}});
  set_common("_show_usage = true\ncheck_update_on_start = false\n");
  const RunResult result = run();
  ASSERT_EQ(result.exit_status, 0) << result.output;
  expect_zeros_from(result.log, 1);
  // The four increases asked once each, the report once: its other 79 cells didn't ask again.
  EXPECT_EQ(counter_requests().size(), 5u);
  EXPECT_EQ(count_of(result.log, "skipped, the counter store was unreachable earlier in this report"), 79u);
}

TEST_F(MaintenanceRun, TheProgramEndsWhileCountersStillWaitOnASilentStore) {
  sim_.fault({{"host", "counter_service_host"}, {"kind", "timeout"}, {"seconds", 60}, {"count", 100}});
  set_common("check_update_on_start = false\n");
  const RunResult result = run();
  ASSERT_EQ(result.exit_status, 0) << result.output;
  EXPECT_NE(result.output.find("全部账号操作已经成功完成"), std::string::npos);
  // The four lookups reached the store and were still unanswered when the program ended: no
  // increase got through, and no thread lived to log its failure.
  EXPECT_EQ(counter_requests("GET").size(), 4u);
  EXPECT_EQ(counter_requests("PUT").size(), 0u);
  EXPECT_EQ(result.log.find("failedexc_info"), std::string::npos) << result.log;
}

// ---- update check -----------------------------------------------------------------------------

TEST_F(MaintenanceRun, ANewerVersionIsOfferedAndItsDownloadOpened) {
  Json state = sim_.get("/__sim/state");
  state["latest_version"] = "4.3.1";
  sim_.load_scenario(state);
  const RunResult result = run();
  ASSERT_EQ(result.exit_status, 0) << result.output;
  EXPECT_NE(result.output.find("当前版本为4.3.0，已有最新版本4.3.1，更新内容为1. 新增道聚城签到与聚豆领取\n2. 修复若干问题"),
            std::string::npos)
      << result.output;
  // Not on Windows: the update is taken without asking, and the chosen pair is one of the page's.
  const std::smatch chosen = [&] {
    std::smatch m;
    std::regex_search(result.output, m, std::regex("蓝奏云网盘提取码为： (a1b2|c3d4)"));
    return m;
  }();
  ASSERT_FALSE(chosen.empty()) << result.output;
  const std::string link = pages() + (chosen[1] == "a1b2" ? "/download/a" : "/download/b");
  EXPECT_EQ(opened(), link + "\n");
  EXPECT_NE(result.log.find("selected=(" + link + ", " + chosen[1].str() + ")"), std::string::npos);
  EXPECT_NE(result.log.find("netdisk_address_matches=["), std::string::npos);
  EXPECT_EQ(result.output.find("你需要更新吗"), std::string::npos);
}

TEST_F(MaintenanceRun, TheSameVersionNeedsNoUpdate) {
  const RunResult result = run();
  ASSERT_EQ(result.exit_status, 0) << result.output;
  EXPECT_NE(result.output.find("当前版本4.3.0已是最新版本，无需更新"), std::string::npos) << result.output;
  EXPECT_EQ(opened(), "");
  const Json journal = sim_.journal();
  const auto changelog = journal_requests(journal, "/CHANGELOG.html", "pages.localhost");
  const auto readme = journal_requests(journal, "/README.html", "pages.localhost");
  ASSERT_EQ(changelog.size(), 1u);
  ASSERT_EQ(readme.size(), 1u);
}

TEST_F(MaintenanceRun, PagesInAnotherCharsetAreReadAsDeclared) {
  Json state = sim_.get("/__sim/state");
  state["latest_version"] = "4.3.1";
  sim_.load_scenario(state);
  set_common("readme_page = \"" + pages() + "/README-gbk.html\"\nchangelog_page = \"" + pages() +
             "/CHANGELOG-gbk.html\"\n");
  const RunResult result = run();
  ASSERT_EQ(result.exit_status, 0) << result.output;
  EXPECT_NE(result.output.find("已有最新版本4.3.1，更新内容为1. 新增道聚城签到与聚豆领取\n2. 修复若干问题"),
            std::string::npos)
      << result.output;
  EXPECT_NE(opened().find(pages() + "/download/"), std::string::npos);
}

TEST_F(MaintenanceRun, BrokenPagesEndTheCheckWithItsErrorAndTheRunGoesOn) {
  struct Case {
    std::string readme, changelog;
    bool silent;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"/README-nolinks.html", "/CHANGELOG.html", false, "说明页面中没有找到网盘下载链接和提取码"},
      {"/README.html", "/CHANGELOG-badversion.html", false, "版本号\"4.3.0.\"中的\"\"不是十进制整数"},
      {"/README.html", "/CHANGELOG.html", true, "访问" + pages() + "/CHANGELOG.html失败：Operation timed out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    if (c.silent) sim_.fault({{"host", "pages"}, {"kind", "timeout"}, {"seconds", 30}});
    set_common("readme_page = \"" + pages() + c.readme + "\"\nchangelog_page = \"" + pages() + c.changelog + "\"\n");
    const RunResult result = run();
    EXPECT_EQ(result.exit_status, 0) << result.output;
    EXPECT_NE(result.output.find("更新版本失败, 错误为" + c.error), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("请按任意键继续"), std::string::npos);
    EXPECT_EQ(opened(), "");
  }
}

TEST_F(MaintenanceRun, TurnedOffTheCheckFetchesNothing) {
  set_common("check_update_on_start = false\n");
  const RunResult result = run();
  ASSERT_EQ(result.exit_status, 0) << result.output;
  EXPECT_NE(result.output.find("启动时检查更新被禁用，若需启用请在config.toml中设置"), std::string::npos);
  EXPECT_TRUE(journal_requests(sim_.journal(), "/", "pages.localhost").empty());
}

}  // namespace
}  // namespace e2e
