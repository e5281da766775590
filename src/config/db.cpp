// Local state between runs: the hidden directories, the run-marker database .db/db.json, the
// date keys on the local clock, and the one-time notices shown in warning boxes on Windows.
#include "config/db.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "core/desktop.h"
#include "core/files.h"
#include "core/json.h"
#include "core/log.h"
#include "core/util.h"
#include "core/win32.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kestrix {

namespace fs = std::filesystem;

namespace {

void create_dir(const char* dir) {
  std::error_code ec;
  fs::create_directories(utf8_path(dir), ec);
  if (ec) {
    throw std::runtime_error(fmt::format("无法创建目录 {}：{}", dir, ec.message()));
  }
}

// A db.json that can't be used: which file, what is wrong, and what the user can do.
[[noreturn]] void damaged_db(const std::string& problem) {
  throw std::runtime_error(fmt::format(
      "本地数据文件 {} 无法使用（{}）。可以从备份中恢复该文件，或者删除它后重新运行（将重新创建该文件，"
      "今日首次运行等记录会重置）",
      db_file, problem));
}

// Reads the stored key, records the current one, and says whether they differ.
bool first_run_since_last_record(const char* key, const std::string& current) {
  nlohmann::ordered_json db = load_db();
  std::string last;
  if (auto it = db.find(key); it != db.end() && it->is_string()) last = it->get<std::string>();
  db[key] = current;
  save_db(db);
  KLOG_DEBUG("{}: 上次记录为 {}，本次为 {}", key, last, current);
  return last != current;
}


void show_marker_tip(const char* marker, const std::string& title, const std::string& tips,
                     const std::string& loginfo, int show_count = 1) {
  show_tip_on_first_run(fmt::format("{}/{}", first_run_dir, marker), title, tips, loginfo,
                        show_count);
}

}  // namespace

void init_local_dirs() {
  create_dir(cached_dir);
  create_dir(first_run_dir);
}

void init_db() {
  create_dir(db_dir);
  if (file_exists(db_file)) return;
  using namespace std::chrono;
  nlohmann::ordered_json db = nlohmann::ordered_json::object();
  db["created_at"] = duration<double>(system_clock::now().time_since_epoch()).count();
  save_db(db);
}

nlohmann::ordered_json load_db() {
  std::string content;
  try {
    content = read_outside_file(db_file, TextFormat::json);
  } catch (const FileError& e) {
    damaged_db(e.what());
  }
  nlohmann::ordered_json db;
  try {
    db = nlohmann::ordered_json::parse(content);
  } catch (const nlohmann::json::exception& e) {
    // parse_error, and out_of_range for a number beyond a double's range.
    damaged_db(fmt::format("不是有效的JSON：{}", e.what()));
  }
  if (!db.is_object()) damaged_db("内容应为一个JSON对象");
  return db;
}

void save_db(const nlohmann::ordered_json& db) {
  write_file_atomically(db_file, db.dump(4));
}

bool is_daily_first_run(std::time_t now) {
  return first_run_since_last_record("last_run_at", get_today(now));
}

bool is_weekly_first_run(std::time_t now) {
  return first_run_since_last_record("last_run_at_week", get_week(now));
}

bool is_daily_first_run() { return is_daily_first_run(std::time(nullptr)); }

bool is_weekly_first_run() { return is_weekly_first_run(std::time(nullptr)); }

std::tm get_now() { return local_tm(std::time(nullptr)); }

std::string get_today(std::time_t now) { return format_tm(local_tm(now), "%Y%m%d"); }

std::vector<std::string> get_last_n_days(int n, std::time_t now) {
  const std::tm today = local_tm(now);
  std::vector<std::string> days;
  for (int i = 1; i <= n; ++i) {
    // Step back by calendar days at noon, so a daylight-saving change can't skip or repeat one.
    std::tm day = today;
    day.tm_mday -= i;
    day.tm_hour = 12;
    day.tm_min = 0;
    day.tm_sec = 0;
    day.tm_isdst = -1;
    std::mktime(&day);
    days.push_back(format_tm(day, "%Y%m%d"));
  }
  return days;
}

std::string get_week(std::time_t now) { return format_tm(local_tm(now), "%Y-week-%W"); }

void show_tip_on_first_run(const std::string& filename, const std::string& title,
                           const std::string& tips, const std::string& loginfo,
                           int show_count) {
  if (file_exists(filename)) return;
  // The notices are message boxes of the Windows program; elsewhere they are left out entirely.
  if (!desktop()->is_windows()) return;

  KLOG_INFO("{}", loginfo);
  for (int i = 1; i <= show_count; ++i) {
    const std::string caption =
        show_count == 1 ? title : fmt::format("第{}/{}次提示 {}", i, show_count, title);
    desktop()->message_box(tips, caption, MessageBoxStyle::Warning);
  }
  // Only after the last box: a program closed while a box is open shows the notice again.
  write_file_atomically(filename, "ok");
}

void show_tip_on_first_run_promot() {
  const std::string tips =
      "如果觉得好用的话，可否帮忙宣传一下哈(*^▽^*)\n"
      "或者扫描二维码打赏一下也是极好的φ(>ω<*)";
  show_marker_tip("promot", "宣传", tips, "首次运行弹出宣传弹窗");
}

void show_tip_on_first_run_any() {
  const std::string tips =
      "# 『重要』与个人隐私有关的skey相关说明\n"
      "1. skey是腾讯系应用的通用鉴权票据，个中风险，请自行搜索《腾讯skey》了解后再权衡是否使用\n"
      "2. skey会过期，根据作者的测试，目前大约一天后过期。本程序提供以下几种方式来更新skey：\n"
      "    2.1 手动更新：skey过期后，需要自行在网页中登录后将skey复制到配置文件中\n"
      "    2.2 扫码登录：每次skey过期时，会打开一个网页，扫码登录后即可自动更新\n"
      "    2.3 自动登录：在配置文件中设置一次账号和密码后，skey过期时将自动登录并更新\n"
      "3. 本程序仅会使用skey进行必要的查询、签到、领取和兑换等操作，不会将其发送给任何无关的网站\n"
      "4. 如果你对上述内容有所顾虑，觉得有风险，请停止使用本程序";
  show_marker_tip("init", "使用须知", tips, "首次运行，弹出使用须知");
}

void show_tip_on_first_run_document() {
  const std::string tips =
      "遇到问题时，请先查看现有的相关资料，确实找不到答案后再提问。\n"
      "查看时建议用关键词搜索相关内容（如Ctrl+F），无需从头到尾全部看完：\n"
      "1. 使用教程/使用文档.docx\n"
      "2. 使用教程/kestrix使用视频教程.url\n"
      "3. config.toml以及config.toml.example中各个配置项说明";
  show_marker_tip("document", "引导查看相关教程", tips, "首次运行弹出提示查看教程", 3);
}

void show_tip_on_first_run_use_old_config() {
  const std::string tips =
      "如果是从旧版本升级过来的，无需重新配置，只需将旧版本目录中的config.toml复制到新版本目录中，"
      "覆盖新版本的config.toml即可。\n"
      "新版本新增的配置项将使用默认值，如需调整，请查看更新日志，或对比新旧版本的配置文件。\n"
      "更多说明请查看 使用教程/使用文档.docx 的背景知识章节中关于继承存档的部分";
  show_marker_tip("use_old_config", "继承配置", tips, "首次运行弹出提示继承以前配置");
}

void show_tip_on_first_run_auto_login_mode() {
  const std::string tips =
      "自动登录需要将账号和密码以明文形式保存在本地的配置文件中。\n"
      "弊端：\n"
      "    1. 需要填写账号和密码\n"
      "    2. 账号和密码有泄露的可能\n"
      "    3. 账号和密码可能被他人看到\n"
      "好处：\n"
      "    1. 一劳永逸，之后再也不需要任何手动操作\n"
      "若对此有任何疑虑，强烈建议换回需要手动操作的登录模式（如扫码登录）";
  show_marker_tip("auto_login_mode", "自动登录须知", tips, "首次运行自动登录模式，弹出利弊分析",
                  3);
}

}  // namespace kestrix
