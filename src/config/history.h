// The run history: every run's results per account in a local SQLite database
// (.db/history.sqlite3), so that a reward that quietly stops arriving shows up in a few days
// rather than weeks later. One row per run, one per enabled account of the run (DJC beans and
// club points before and after, the credential's state) and one per step that ran with its
// result. The history never stops a run: a database that can't be opened or is damaged is set
// aside under a dated name with one warning and a new one is started.
//
// The reading side works on plain rows: the days of an account (beans and points gained, steps
// that failed), the balance's sparkline, and the warnings of silent breakage.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace kestrix {

inline constexpr const char* history_file = ".db/history.sqlite3";

// The credential's state after the run: a request confirmed it, a login renewed it, or it had
// expired and could not be renewed ("" when the run never got to it).
enum class CredentialState { unknown, confirmed, renewed, not_renewable };
// What one step came to: the reward claimed (the service took the request), already claimed
// before, refused with the service's code, or failed with no usable answer.
enum class StepKind { claimed, already_claimed, refused, failed };

// The texts the database keeps, and their readers (nullopt for a text no version wrote).
std::string_view credential_state_text(CredentialState state);
std::optional<CredentialState> parse_credential_state(std::string_view text);
std::string_view step_kind_text(StepKind kind);
std::optional<StepKind> parse_step_kind(std::string_view text);

struct Figures {
  std::int64_t beans = 0;   // DJC bean balance
  std::int64_t allin = 0;   // DJC beans ever earned
  std::int64_t points = 0;  // club achievement points
  bool operator==(const Figures&) const = default;
};

struct StepRecord {
  std::string label;
  StepKind result = StepKind::claimed;
  std::string code;
  std::string message;
};

struct AccountRecord {
  std::string name;
  std::optional<Figures> before;
  std::optional<Figures> after;
  CredentialState credential = CredentialState::unknown;
  std::vector<StepRecord> steps;
};

struct RunRecord {
  std::time_t started_at = 0;
  std::time_t ended_at = 0;
  std::string version;
  int status = 0;       // the program's exit status
  std::string failure;  // what ended the run early ("" for a normal end)
  std::vector<AccountRecord> accounts;
};

// An account's part of one stored run.
struct StoredRow {
  std::string day;  // "%Y-%m-%d", local date of the run's start
  std::time_t started_at = 0;
  AccountRecord account;
};

// The moment the history takes as now. The environment variable KESTRIX_HISTORY_NOW (seconds
// since 1970) sets it for the end-to-end tests, which play a week of runs in a minute.
std::time_t history_now();
// The local date of `t` as the history keys its days ("%Y-%m-%d"), and the date `days` before.
std::string history_day(std::time_t t);
std::string history_day_before(std::time_t t, int days);

class HistoryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The open database. Every statement is prepared with bound parameters.
class HistoryStore {
 public:
  // For a run: opens `path` (created when missing, WAL mode, schema brought up to date). A file
  // that can't be opened or is damaged is renamed "<path>.damaged-<date>-<time>" with one WARNING
  // and a new database is started. Null, after one WARNING, when no database can be had (a
  // folder that can't be written, a database of a newer version of the program).
  static std::unique_ptr<HistoryStore> open_for_run(const std::string& path, std::time_t now);
  // For --history: opens an existing database read-only; throws HistoryError when it can't.
  static std::unique_ptr<HistoryStore> open_for_reading(const std::string& path);

  ~HistoryStore();
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  // Stores the run in one transaction; throws HistoryError when it fails (nothing is stored).
  void record(const RunRecord& run);
  // Every account row of the runs that started on `from_day` or later, oldest run first, each
  // with its steps in the order they ran; or only the rows of `account`.
  std::vector<StoredRow> rows_since(const std::string& from_day) const;
  std::vector<StoredRow> rows_since(const std::string& from_day, const std::string& account) const;
  // The names of the accounts in those rows, in the order the rows first name them.
  std::vector<std::string> accounts_since(const std::string& from_day) const;

 private:
  friend std::unique_ptr<HistoryStore> record_run(const std::string& path, const RunRecord& run);
  explicit HistoryStore(sqlite3* db) : db_(db) {}
  sqlite3* db_;
  // The statements that read one account's rows (of a type private to history.cpp), prepared on
  // first use and kept for the next account: a run reads its accounts one after another.
  mutable std::shared_ptr<void> account_reader_;
};

// The schema version that this program writes (PRAGMA user_version).
inline constexpr int history_schema_version = 1;

// Records the run at `path` (open_for_run) and gives the database it is in, for reading back
// the rows that the warnings look at; when the database gives trouble while the run is written,
// it is set aside once and the run written into a new one. Never throws: trouble is a WARNING,
// and there is then no database (null).
std::unique_ptr<HistoryStore> record_run(const std::string& path, const RunRecord& run);

// ---- reading the rows -------------------------------------------------------------------------

// One step's result on one day: claimed when any run of the day claimed it, else the last
// result met.
struct DayStep {
  std::string label;
  StepKind result = StepKind::claimed;
  std::string code;
};

// One account's day.
struct AccountDay {
  std::string day;
  int runs = 0;
  std::optional<Figures> first_before;  // before the day's first run that has figures
  std::optional<Figures> last_after;    // after the day's last run that has figures
  std::int64_t beans_gained = 0;        // beans earned (allin) over the day's runs
  std::int64_t points_gained = 0;       // club points over the day's runs
  std::vector<DayStep> steps;           // in the order first met
  // Labels of the steps that were refused or failed and not claimed in any run of the day.
  std::vector<std::string> failed_steps() const;
  // The bean balance at the end of the day (the start when the day has no end figures).
  std::optional<std::int64_t> balance() const;
};

struct AccountHistory {
  std::string name;
  std::vector<AccountDay> days;  // oldest first, only days with a run
};

// The rows grouped by account (in the order first met) and day.
std::vector<AccountHistory> group_by_account(const std::vector<StoredRow>& rows);

// "▁▂▃▄▅▆▇█", one character a value, scaled from the smallest to the largest; all the same give
// the lowest bar.
std::string sparkline(const std::vector<std::int64_t>& values);

// The warnings of silent breakage for an account whose last day is `today`:
// - a step claimed on most of the last 7 days that ran it, and not claimed (already claimed,
//   refused or failed) on each of the last 2 of them, today being the last;
// - beans and points that have not moved over the last 3 days of runs.
// None while the account's history covers fewer than `warning_min_days` days.
inline constexpr int warning_min_days = 4;
std::vector<std::string> silent_breakage_warnings(const AccountHistory& history, const std::string& today);

}  // namespace kestrix
