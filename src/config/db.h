// Local state between runs: the hidden directories, the run-marker database .db/db.json, the
// date keys on the local clock, and the one-time notices shown in message boxes.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kestrix {

inline constexpr const char* cached_dir = ".cached";
inline constexpr const char* first_run_dir = ".first_run";
inline constexpr const char* db_dir = ".db";
inline constexpr const char* db_file = ".db/db.json";

// Creates .cached and .first_run when missing (before the logger exists).
void init_local_dirs();
// Creates .db and, when missing, db.json holding only created_at (after the logger exists).
void init_db();

// db.json parsed; throws when it is not valid JSON.
nlohmann::ordered_json load_db();
// Writes db.json whole (four-space indent, non-ASCII as is), replacing the old file atomically.
void save_db(const nlohmann::ordered_json& db);

// True on the first call of a day (week); every call records the current day (week).
bool is_daily_first_run();
bool is_weekly_first_run();
// The same tests at a given moment (tests fix the clock with these).
bool is_daily_first_run(std::time_t now);
bool is_weekly_first_run(std::time_t now);

// Date keys, local clock. `now` lets tests fix the moment.
std::tm get_now();
std::string get_today(std::time_t now = std::time(nullptr));          // "%Y%m%d"
std::vector<std::string> get_last_n_days(int n, std::time_t now = std::time(nullptr));
std::string get_week(std::time_t now = std::time(nullptr));           // "%Y-week-%W"

// Shows a notice `show_count` times in warning boxes (Windows only), then writes "ok" to the
// marker file; does nothing when the marker exists.
void show_tip_on_first_run(const std::string& filename, const std::string& title,
                           const std::string& tips, const std::string& loginfo,
                           int show_count = 1);

void show_tip_on_first_run_promot();
void show_tip_on_first_run_any();
void show_tip_on_first_run_document();
void show_tip_on_first_run_use_old_config();
void show_tip_on_first_run_auto_login_mode();

}  // namespace kestrix
