#include "config/history.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/files.h"
#include "core/log.h"
#include "core/util.h"

namespace kestrix {

namespace {

// A failure of SQLite with its result code, so that a damaged file can be told from a busy one.
class SqliteError : public HistoryError {
 public:
  SqliteError(int code, const std::string& what) : HistoryError(what), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// A database written by a newer version of the program: left as it is.
class NewerSchemaError : public HistoryError {
 public:
  using HistoryError::HistoryError;
};

// With a handle, the text is that connection's latest error, so this must run before another call
// on the handle and before it is closed. Without one, only the general text for the code is known.
// The text is copied into the exception, which may outlive the handle.
[[noreturn]] void fail(sqlite3* db, int code, std::string_view doing) {
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  throw SqliteError(code, fmt::format("{}: {}", doing, message != nullptr ? message : sqlite3_errstr(code)));
}

// A prepared statement; values are only ever bound, never written into the SQL.
class Statement {
 public:
  // When prepare fails, the constructor throws and the destructor doesn't run; SQLite leaves stmt_
  // null then, so nothing is left to finalize. Only the first statement in sql is compiled, so a
  // string with several has to go through exec.
  Statement(sqlite3* db, const char* sql) : db_(db) {
    const int rc = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
    if (rc != SQLITE_OK) fail(db, rc, "prepare");
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void bind(int index, std::int64_t value) { check(sqlite3_bind_int64(stmt_, index, value)); }
  void bind(int index, std::string_view value) {
    check(sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT));
  }
  void bind(int index, const std::optional<std::int64_t>& value) {
    if (value) {
      bind(index, *value);
    } else {
      check(sqlite3_bind_null(stmt_, index));
    }
  }
  // True for a row, false when done.
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(db_, rc, "step");
  }
  void run() {
    while (step()) {
    }
    reset();
  }
  // Ready to be bound and stepped again.
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::optional<std::int64_t> maybe_integer(int column) const {
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
    return integer(column);
  }
  std::string text(int column) const {
    const auto* data = sqlite3_column_text(stmt_, column);
    if (data == nullptr) return "";
    return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
  }

 private:
  void check(int rc) const {
    if (rc != SQLITE_OK) fail(db_, rc, "bind");
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Runs one or more SQL statements whose rows don't matter, such as a whole migration. The error
// text belongs to SQLite, so it is copied before sqlite3_free and the throw.
void exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    const std::string text = message != nullptr ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    throw SqliteError(rc, text);
  }
}

// Closes the handle unless released.
struct DbGuard {
  sqlite3* db = nullptr;
  ~DbGuard() {
    if (db != nullptr) sqlite3_close_v2(db);
  }
  // Hands the handle to the caller and leaves null behind, so the destructor closes nothing.
  sqlite3* release() { return std::exchange(db, nullptr); }
};

// Each step brings the schema from the version before it to its own; a database is walked
// forward from its user_version, each step in a transaction of its own.
constexpr const char* kMigrations[] = {
    // 1: runs, their accounts and the accounts' steps.
    "CREATE TABLE runs ("
    "  id INTEGER PRIMARY KEY,"
    "  started_at INTEGER NOT NULL,"
    "  ended_at INTEGER NOT NULL,"
    "  day TEXT NOT NULL,"
    "  version TEXT NOT NULL,"
    "  status INTEGER NOT NULL,"
    "  failure TEXT NOT NULL);"
    "CREATE INDEX runs_by_day ON runs(day);"
    "CREATE TABLE accounts ("
    "  run_id INTEGER NOT NULL REFERENCES runs(id),"
    "  name TEXT NOT NULL,"
    "  beans_before INTEGER, allin_before INTEGER, points_before INTEGER,"
    "  beans_after INTEGER, allin_after INTEGER, points_after INTEGER,"
    "  credential TEXT NOT NULL,"
    "  PRIMARY KEY (run_id, name));"
    "CREATE TABLE steps ("
    "  run_id INTEGER NOT NULL REFERENCES runs(id),"
    "  account TEXT NOT NULL,"
    "  seq INTEGER NOT NULL,"
    "  label TEXT NOT NULL,"
    "  result TEXT NOT NULL,"
    "  code TEXT NOT NULL,"
    "  message TEXT NOT NULL,"
    "  PRIMARY KEY (run_id, account, seq));",
};
// Adding a migration without raising history_schema_version, or the reverse, stops the build;
// migrate would otherwise index past the array or skip a step.
static_assert(std::size(kMigrations) == history_schema_version);

// SQLite gives a new database the version 0, so a file just created goes through the whole list of
// migrations.
int user_version(sqlite3* db) {
  Statement statement(db, "PRAGMA user_version");
  return statement.step() ? static_cast<int>(statement.integer(0)) : 0;
}

void migrate(sqlite3* db) {
  int version = user_version(db);
  if (version > history_schema_version) {
    throw NewerSchemaError(fmt::format("它由更新版本的小助手创建（数据格式 {}，本版本为 {}）", version,
                                       history_schema_version));
  }
  while (version < history_schema_version) {
    exec(db, "BEGIN IMMEDIATE");
    try {
      // Index v holds the step from version v to v + 1: an empty database at 0 runs kMigrations[0]
      // and is then marked 1. The mark is part of the same transaction, so tables and number
      // change together or not at all.
      exec(db, kMigrations[version]);
      // PRAGMA takes no bound parameter; the number is the program's own.
      exec(db, fmt::format("PRAGMA user_version = {}", version + 1).c_str());
      exec(db, "COMMIT");
    } catch (...) {
      // Called directly rather than through exec, because a failing ROLLBACK would throw and
      // replace the error that is being passed on.
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
    ++version;
  }
}

// Opens and checks the database for writing: a file that isn't a database, or is damaged,
// read-only or unreachable, throws SqliteError.
sqlite3* open_checked(const std::string& path) {
  DbGuard guard;
  const int rc = sqlite3_open_v2(path.c_str(), &guard.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) fail(guard.db, rc, "open");
  sqlite3_extended_result_codes(guard.db, 1);
  sqlite3_busy_timeout(guard.db, 5000);
  if (sqlite3_db_readonly(guard.db, "main") == 1) throw SqliteError(SQLITE_READONLY, "the file is read-only");
  {
    Statement wal(guard.db, "PRAGMA journal_mode = WAL");
    if (!wal.step() || wal.text(0) != "wal") throw SqliteError(SQLITE_CANTOPEN, "WAL mode is not available");
  }
  // Commits in WAL mode survive a killed process; a lost power cut may lose the last one only.
  exec(guard.db, "PRAGMA synchronous = NORMAL");
  // At most 1 MiB of pages kept in memory (SQLite's default is 2 MB): the check below reads the
  // whole file, and a month of runs is a few megabytes, every page of which would otherwise stay
  // cached until the run ends. Pages read again come from the system's file cache.
  exec(guard.db, "PRAGMA cache_size = -1024");
  {
    Statement check(guard.db, "PRAGMA quick_check");
    if (!check.step()) throw SqliteError(SQLITE_CORRUPT, "quick_check gave no answer");
    const std::string verdict = check.text(0);
    if (verdict != "ok") throw SqliteError(SQLITE_CORRUPT, "quick_check: " + verdict);
  }
  migrate(guard.db);
  return guard.release();
}

// Failures after which a new database is the way on: the file is not a database, is damaged, is
// read-only or can't be opened (a folder in its place). A busy or full disk is not among them.
bool damaged(int code) {
  // The low byte is the primary code. SQLITE_IOERR_READ, for example, is 266, and 266 & 0xff is
  // 10, which is SQLITE_IOERR.
  switch (code & 0xff) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR:
    case SQLITE_FORMAT:
    case SQLITE_PERM:
      return true;
    default:
      return false;
  }
}

// Renames the database (with its WAL and shared-memory files) to "<path>.damaged-<date>-<time>",
// or with a number after it when that name is taken. The new name; throws when it can't.
std::string set_aside(const std::string& path, std::time_t now) {
  namespace fs = std::filesystem;
  const std::string stamp = format_tm(local_tm(now), "%Y%m%d-%H%M%S");
  std::string target = fmt::format("{}.damaged-{}", path, stamp);
  std::error_code ec;
  // exists follows links and so misses a dangling one; is_symlink catches it. The first candidate
  // has no number, and the next ones end in -2, -3 and so on.
  for (int n = 2; fs::exists(utf8_path(target), ec) || fs::is_symlink(utf8_path(target), ec); ++n) {
    target = fmt::format("{}.damaged-{}-{}", path, stamp, n);
  }
  // This rename throws on failure, before a companion file has been touched, so the old database
  // is then still complete under its own name.
  fs::rename(utf8_path(path), utf8_path(target));
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    const fs::path companion = utf8_path(path + suffix);
    if (fs::exists(companion, ec) || fs::is_symlink(companion, ec)) {
      fs::rename(companion, utf8_path(target + suffix), ec);
      // A companion that can't be renamed is deleted. Left under the old name, it would be taken
      // for the write-ahead log or journal of the new database.
      if (ec) fs::remove_all(companion, ec);
    }
  }
  return target;
}

// Not empty when something stands at the path, be it a file, a folder or a dangling link.
std::string exists_text(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(utf8_path(path), ec) || std::filesystem::is_symlink(utf8_path(path), ec) ? "y" : "";
}

// Picks one figure for binding. Missing figures become nullopt and are stored as NULL, so "not
// fetched" stays different from 0.
std::optional<std::int64_t> field(const std::optional<Figures>& figures, std::int64_t Figures::*member) {
  if (!figures) return std::nullopt;
  return (*figures).*member;
}

// Reads three neighbouring columns in the order beans, allin, points, which the SELECT in
// rows_since has to keep. If one of them is NULL, the whole set counts as missing.
std::optional<Figures> figures_of(const Statement& row, int first) {
  const auto beans = row.maybe_integer(first);
  const auto allin = row.maybe_integer(first + 1);
  const auto points = row.maybe_integer(first + 2);
  if (!beans || !allin || !points) return std::nullopt;
  return Figures{*beans, *allin, *points};
}

}  // namespace

// These texts are stored in the accounts table and read back by parse_credential_state. Changing
// one makes existing rows come back as unknown.
std::string_view credential_state_text(CredentialState state) {
  switch (state) {
    case CredentialState::confirmed: return "confirmed";
    case CredentialState::renewed: return "renewed";
    case CredentialState::not_renewable: return "not_renewable";
    case CredentialState::unknown: break;
  }
  return "";
}

// Searches through credential_state_text, so both directions share one table. A new state must be
// added to this list too, or its text won't be recognised.
std::optional<CredentialState> parse_credential_state(std::string_view text) {
  for (CredentialState state : {CredentialState::unknown, CredentialState::confirmed, CredentialState::renewed,
                                CredentialState::not_renewable}) {
    if (credential_state_text(state) == text) return state;
  }
  return std::nullopt;
}

std::string_view step_kind_text(StepKind kind) {
  switch (kind) {
    case StepKind::claimed: return "claimed";
    case StepKind::already_claimed: return "already_claimed";
    case StepKind::refused: return "refused";
    case StepKind::failed: return "failed";
  }
  // Reached only with a value outside the enum; it is then stored as a failure.
  return "failed";
}

std::optional<StepKind> parse_step_kind(std::string_view text) {
  for (StepKind kind : {StepKind::claimed, StepKind::already_claimed, StepKind::refused, StepKind::failed}) {
    if (step_kind_text(kind) == text) return kind;
  }
  return std::nullopt;
}

// The current time, unless KESTRIX_HISTORY_NOW holds a positive count of seconds. The whole text
// must be digits: "12x" leaves an unread rest, so it is ignored and the clock is used.
std::time_t history_now() {
  if (const char* text = std::getenv("KESTRIX_HISTORY_NOW"); text != nullptr && *text != '\0') {
    std::int64_t value = 0;
    const char* end = text + std::char_traits<char>::length(text);
    const auto [rest, error] = std::from_chars(text, end, value);
    if (error == std::errc() && rest == end && value > 0) return static_cast<std::time_t>(value);
  }
  return std::time(nullptr);
}

std::string history_day(std::time_t t) { return format_tm(local_tm(t), "%Y-%m-%d"); }

// Steps back by calendar days, not by blocks of 24 hours. mktime accepts a day of the month below
// 1: 5 days before the 3rd gives -2, which it turns into the 29th when the month before has 31
// days.
std::string history_day_before(std::time_t t, int days) {
  std::tm tm = local_tm(t);
  tm.tm_mday -= days;
  tm.tm_hour = 12;  // away from a change of summer time
  tm.tm_isdst = -1;
  return history_day(std::mktime(&tm));
}

// Returns null when this run can't be recorded, with the reason already logged. A database of a
// newer schema is neither changed nor renamed, so the newer program can go on using it.
std::unique_ptr<HistoryStore> HistoryStore::open_for_run(const std::string& path, std::time_t now) {
  try {
    return std::unique_ptr<HistoryStore>(new HistoryStore(open_checked(path)));
  } catch (const NewerSchemaError& e) {
    KLOG_WARNING("运行记录 {} 未更新：{}", path, e.what());
    return nullptr;
  } catch (const SqliteError& e) {
    // Codes such as SQLITE_CANTOPEN also arise when nothing is at the path, for example with a
    // missing folder. There is then nothing to rename, and a second attempt would meet the same
    // obstacle.
    if (!damaged(e.code()) || exists_text(path).empty()) {
      KLOG_WARNING("运行记录 {} 无法打开，本次运行不做记录：{}", path, log::outside(e.what()));
      return nullptr;
    }
    std::string aside;
    try {
      aside = set_aside(path, now);
    } catch (const std::exception& rename_error) {
      KLOG_WARNING("运行记录 {} 已损坏或无法使用（{}），也无法改名保留，本次运行不做记录：{}", path,
                   log::outside(e.what()), log::outside(rename_error.what()));
      return nullptr;
    }
    try {
      // One second attempt, on a path that is now free. If it fails too, the renamed file stays
      // where it is.
      auto store = std::unique_ptr<HistoryStore>(new HistoryStore(open_checked(path)));
      KLOG_WARNING("运行记录 {} 已损坏或无法使用（{}），已改名为 {} 保留，重新开始记录", path,
                   log::outside(e.what()), aside);
      return store;
    } catch (const HistoryError& again) {
      KLOG_WARNING("运行记录 {} 已损坏或无法使用（{}），已改名为 {} 保留，但无法新建，本次运行不做记录：{}", path,
                   log::outside(e.what()), aside, log::outside(again.what()));
      return nullptr;
    }
  }
}

// Doesn't create, check or migrate the database. A missing file is refused before SQLite is
// involved, so the user reads that there are no records yet instead of a technical error.
std::unique_ptr<HistoryStore> HistoryStore::open_for_reading(const std::string& path) {
  if (!is_regular_file(path)) throw HistoryError("还没有运行记录");
  DbGuard guard;
  // Read-only, yet able to read what a WAL file still holds.
  const int rc = sqlite3_open_v2(path.c_str(), &guard.db, SQLITE_OPEN_READONLY, nullptr);
  if (rc != SQLITE_OK) fail(guard.db, rc, "open");
  sqlite3_busy_timeout(guard.db, 5000);
  const int version = user_version(guard.db);
  if (version > history_schema_version) {
    throw HistoryError(fmt::format("它由更新版本的小助手创建（数据格式 {}）", version));
  }
  // Version 0 means that no migration was ever committed, so the tables that rows_since queries
  // don't exist.
  if (version < 1) throw HistoryError("还没有运行记录");
  return std::unique_ptr<HistoryStore>(new HistoryStore(guard.release()));
}

HistoryStore::~HistoryStore() {
  account_reader_.reset();  // its statements are finalized before the database is closed
  sqlite3_close_v2(db_);
}

// Stores the run, its accounts and their steps in one transaction, so readers don't see half a
// run. Account names must differ within a run: (run_id, name) is the primary key, and a repeated
// name undoes the whole record.
void HistoryStore::record(const RunRecord& run) {
  exec(db_, "BEGIN IMMEDIATE");
  try {
    Statement insert_run(db_,
                         "INSERT INTO runs (started_at, ended_at, day, version, status, failure) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    insert_run.bind(1, static_cast<std::int64_t>(run.started_at));
    insert_run.bind(2, static_cast<std::int64_t>(run.ended_at));
    // The day comes from the start, so a run that goes past midnight belongs to the day it began.
    insert_run.bind(3, history_day(run.started_at));
    insert_run.bind(4, run.version);
    insert_run.bind(5, static_cast<std::int64_t>(run.status));
    insert_run.bind(6, run.failure);
    insert_run.run();
    // Has to be read before the account inserts, since each of them changes the last row id of the
    // connection.
    const std::int64_t run_id = sqlite3_last_insert_rowid(db_);

    Statement insert_account(db_,
                             "INSERT INTO accounts (run_id, name, beans_before, allin_before, points_before, "
                             "beans_after, allin_after, points_after, credential) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    Statement insert_step(db_,
                          "INSERT INTO steps (run_id, account, seq, label, result, code, message) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    for (const AccountRecord& account : run.accounts) {
      insert_account.bind(1, run_id);
      insert_account.bind(2, account.name);
      insert_account.bind(3, field(account.before, &Figures::beans));
      insert_account.bind(4, field(account.before, &Figures::allin));
      insert_account.bind(5, field(account.before, &Figures::points));
      insert_account.bind(6, field(account.after, &Figures::beans));
      insert_account.bind(7, field(account.after, &Figures::allin));
      insert_account.bind(8, field(account.after, &Figures::points));
      insert_account.bind(9, credential_state_text(account.credential));
      insert_account.run();
      // Numbering restarts at 1 for each account. It keeps the order of the steps and allows the
      // same label twice in one run.
      std::int64_t seq = 0;
      for (const StepRecord& step : account.steps) {
        insert_step.bind(1, run_id);
        insert_step.bind(2, account.name);
        insert_step.bind(3, ++seq);
        insert_step.bind(4, step.label);
        insert_step.bind(5, step_kind_text(step.result));
        insert_step.bind(6, step.code);
        insert_step.bind(7, step.message);
        insert_step.run();
      }
    }
    exec(db_, "COMMIT");
  } catch (...) {
    // The statements were finalized when the try block was left, so none is still open here. A
    // result is ignored, as SQLite may already have rolled back by itself.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

namespace {

// The account rows of the runs since a day (?1), oldest run first, and their steps; with
// `one_account`, only those of the account ?2. The runs are walked by day first (CROSS JOIN keeps
// that order of the tables), so one account's rows are found through the keys of its runs
// instead of a scan of every step ever stored.
std::string account_rows_sql(bool one_account) {
  return std::string("SELECT r.id, r.day, r.started_at, a.name, a.beans_before, a.allin_before, a.points_before, "
                     "a.beans_after, a.allin_after, a.points_after, a.credential "
                     "FROM runs r CROSS JOIN accounts a ON a.run_id = r.id WHERE r.day >= ?1 ") +
         (one_account ? "AND a.name = ?2 " : "") + "ORDER BY r.started_at, r.id, a.rowid";
}

std::string step_rows_sql(bool one_account) {
  return std::string("SELECT s.run_id, s.account, s.label, s.result, s.code, s.message "
                     "FROM runs r CROSS JOIN steps s ON s.run_id = r.id WHERE r.day >= ?1 ") +
         (one_account ? "AND s.account = ?2 " : "") + "ORDER BY s.run_id, s.account, s.seq";
}

std::vector<StoredRow> read_rows(Statement& accounts, Statement& steps) {
  std::vector<StoredRow> rows;
  std::map<std::pair<std::int64_t, std::string>, std::size_t> row_of;
  while (accounts.step()) {
    StoredRow row;
    row.day = accounts.text(1);
    row.started_at = static_cast<std::time_t>(accounts.integer(2));
    row.account.name = accounts.text(3);
    row.account.before = figures_of(accounts, 4);
    row.account.after = figures_of(accounts, 7);
    row.account.credential = parse_credential_state(accounts.text(10)).value_or(CredentialState::unknown);
    row_of[{accounts.integer(0), row.account.name}] = rows.size();
    rows.push_back(std::move(row));
  }
  while (steps.step()) {
    const auto found = row_of.find({steps.integer(0), steps.text(1)});
    if (found == row_of.end()) continue;
    // A result text that no version of the program writes is left out rather than guessed.
    const auto kind = parse_step_kind(steps.text(3));
    if (!kind) continue;
    rows[found->second].account.steps.push_back({steps.text(2), *kind, steps.text(4), steps.text(5)});
  }
  return rows;
}

// The two statements of rows_since for one account, bound anew for each.
struct AccountStatements {
  explicit AccountStatements(sqlite3* db)
      : accounts(db, account_rows_sql(true).c_str()), steps(db, step_rows_sql(true).c_str()) {}
  Statement accounts;
  Statement steps;
};

}  // namespace

std::vector<StoredRow> HistoryStore::rows_since(const std::string& from_day) const {
  Statement accounts(db_, account_rows_sql(false).c_str());
  accounts.bind(1, from_day);
  Statement steps(db_, step_rows_sql(false).c_str());
  steps.bind(1, from_day);
  return read_rows(accounts, steps);
}

std::vector<StoredRow> HistoryStore::rows_since(const std::string& from_day, const std::string& account) const {
  if (!account_reader_) account_reader_ = std::make_shared<AccountStatements>(db_);
  auto& reader = *static_cast<AccountStatements*>(account_reader_.get());
  Statement& accounts = reader.accounts;
  Statement& steps = reader.steps;
  accounts.reset();
  steps.reset();
  accounts.bind(1, from_day);
  accounts.bind(2, account);
  steps.bind(1, from_day);
  steps.bind(2, account);
  return read_rows(accounts, steps);
}

std::vector<std::string> HistoryStore::accounts_since(const std::string& from_day) const {
  Statement rows(db_, "SELECT a.name FROM runs r CROSS JOIN accounts a ON a.run_id = r.id WHERE r.day >= ?1 "
                      "ORDER BY r.started_at, r.id, a.rowid");
  rows.bind(1, from_day);
  std::vector<std::string> names;
  while (rows.step()) {
    std::string name = rows.text(0);
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  return names;
}

std::unique_ptr<HistoryStore> record_run(const std::string& path, const RunRecord& run) {
  try {
    auto store = HistoryStore::open_for_run(path, run.ended_at);
    if (!store) return nullptr;
    try {
      store->record(run);
    } catch (const SqliteError& e) {
      if (!damaged(e.code())) throw;
      // Damage found only now, while writing: set aside once and write into a new database.
      store.reset();
      const std::string aside = set_aside(path, run.ended_at);
      KLOG_WARNING("运行记录 {} 写入时发现已损坏（{}），已改名为 {} 保留，重新开始记录", path,
                   log::outside(e.what()), aside);
      store = std::unique_ptr<HistoryStore>(new HistoryStore(open_checked(path)));
      store->record(run);
    }
    return store;
  } catch (const std::exception& e) {
    KLOG_WARNING("本次运行未能写入运行记录 {}：{}", path, log::outside(e.what()));
    return nullptr;
  }
}

// ---- reading the rows -------------------------------------------------------------------------

std::vector<std::string> AccountDay::failed_steps() const {
  std::vector<std::string> labels;
  for (const DayStep& step : steps) {
    // already_claimed isn't a failure here, because the reward had been collected before.
    if (step.result == StepKind::refused || step.result == StepKind::failed) labels.push_back(step.label);
  }
  return labels;
}

// Prefers the latest figure after a run and falls back to the day's first figure before one. Empty
// when neither was fetched, which differs from a balance of 0.
std::optional<std::int64_t> AccountDay::balance() const {
  if (last_after) return last_after->beans;
  if (first_before) return first_before->beans;
  return std::nullopt;
}

// Merges all runs of an account on one date into one AccountDay. Accounts keep the order of their
// first appearance, and each account's days are sorted by date.
std::vector<AccountHistory> group_by_account(const std::vector<StoredRow>& rows) {
  std::vector<AccountHistory> accounts;
  for (const StoredRow& row : rows) {
    auto found = std::find_if(accounts.begin(), accounts.end(),
                              [&](const AccountHistory& a) { return a.name == row.account.name; });
    if (found == accounts.end()) {
      accounts.push_back({row.account.name, {}});
      found = accounts.end() - 1;
    }
    std::vector<AccountDay>& days = found->days;
    // Rows come oldest first, so a day is the last one or a new one; a clock set back is
    // still grouped by its date.
    auto day = std::find_if(days.begin(), days.end(), [&](const AccountDay& d) { return d.day == row.day; });
    if (day == days.end()) {
      AccountDay fresh;
      fresh.day = row.day;
      // Inserts before the first later date. With days 1 and 3 present, a row for day 2 goes
      // between them, which keeps days.back() the newest.
      const auto later = std::find_if(days.begin(), days.end(), [&](const AccountDay& d) { return d.day > row.day; });
      day = days.insert(later, std::move(fresh));
    }
    ++day->runs;
    const AccountRecord& account = row.account;
    // As rows come oldest first, the first known "before" of the day stays and the last known
    // "after" wins.
    if (account.before && !day->first_before) day->first_before = account.before;
    if (account.after) day->last_after = account.after;
    if (account.before && account.after) {
      // Gains use allin, the running total, because beans is a balance that spending lowers. Only
      // changes within a run count: 500 to 520 and later 530 to 535 add up to 25, without the 10
      // between the runs.
      day->beans_gained += account.after->allin - account.before->allin;
      day->points_gained += account.after->points - account.before->points;
    }
    for (const StepRecord& step : account.steps) {
      auto met = std::find_if(day->steps.begin(), day->steps.end(),
                              [&](const DayStep& s) { return s.label == step.label; });
      if (met == day->steps.end()) {
        day->steps.push_back({step.label, step.result, step.code});
      } else if (met->result != StepKind::claimed) {
        // A claim is final for the day; before one, the newest result replaces the older. So
        // failed, claimed, already_claimed ends as claimed, while refused, failed ends as failed.
        met->result = step.result;
        met->code = step.code;
      }
    }
  }
  return accounts;
}

// Draws one bar per value, scaled between the smallest and the largest of the list. When all
// values are equal, each gets the lowest bar, which also avoids a division by zero.
std::string sparkline(const std::vector<std::int64_t>& values) {
  static constexpr const char* kBars[] = {"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};
  if (values.empty()) return "";
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  std::string line;
  for (std::int64_t value : values) {
    std::size_t bar = 0;
    if (*high > *low) {
      // In long double: the difference of two int64 values may not fit one.
      const long double share = (static_cast<long double>(value) - static_cast<long double>(*low)) /
                                (static_cast<long double>(*high) - static_cast<long double>(*low));
      // Maps 0..1 to the bars 0..7, rounding to the nearest. For 0, 5 and 10 the shares are 0, 0.5
      // and 1, giving 0.5, 4.0 and 7.5, cut to the bars 0, 4 and 7.
      bar = static_cast<std::size_t>(share * 7.0L + 0.5L);
    }
    line += kBars[std::min<std::size_t>(bar, 7)];
  }
  return line;
}

namespace {

std::string result_phrase(const DayStep& step) {
  switch (step.result) {
    case StepKind::already_claimed: return "提示已经领取过";
    case StepKind::refused: return fmt::format("被拒绝，代码 {}", step.code);
    case StepKind::failed: return "请求失败";
    case StepKind::claimed: break;
  }
  return "已领取";
}

// The pointer leads into day.steps and holds only while that vector is unchanged. Null means that
// the step didn't run that day.
const DayStep* step_of(const AccountDay& day, const std::string& label) {
  for (const DayStep& step : day.steps) {
    if (step.label == label) return &step;
  }
  return nullptr;
}

}  // namespace

// Looks for rewards that stopped without a clear error: steps that used to succeed, and totals
// that no longer grow. Expects the days sorted by date, as group_by_account leaves them.
std::vector<std::string> silent_breakage_warnings(const AccountHistory& history, const std::string& today) {
  std::vector<std::string> warnings;
  const std::vector<AccountDay>& days = history.days;
  // Judges only an account that ran today, so old trouble isn't reported again for one that no
  // longer runs.
  if (days.size() < static_cast<std::size_t>(warning_min_days) || days.back().day != today) return warnings;

  constexpr std::size_t kWindow = 7;
  for (const DayStep& latest : days.back().steps) {
    // The last 7 days that ran this step, newest first.
    std::vector<const DayStep*> window;
    // Days without this step are passed over and don't use up the window, so it may reach back
    // further than seven run days.
    for (auto day = days.rbegin(); day != days.rend() && window.size() < kWindow; ++day) {
      if (const DayStep* step = step_of(*day, latest.label)) window.push_back(step);
    }
    if (window.size() < static_cast<std::size_t>(warning_min_days)) continue;
    // One claim in the two newest days is enough to stay quiet. Reading window[1] relies on
    // warning_min_days being at least 2.
    if (window[0]->result == StepKind::claimed || window[1]->result == StepKind::claimed) continue;
    const auto claimed = std::count_if(window.begin(), window.end(),
                                       [](const DayStep* s) { return s->result == StepKind::claimed; });
    // More than half of the days must have a claim: 4 of 7 gives 8 > 7 and warns, 3 of 7 gives 6
    // and doesn't. As the two newest have none, a window of 4 can't warn, while 3 of 5 can.
    if (static_cast<std::size_t>(claimed) * 2 <= window.size()) continue;
    warnings.push_back(fmt::format(
        "账号({})的步骤【{}】最近{}个运行日中有{}天领到了奖励，但最近两天都没有领到（{}），可能是活动或接口已经变化，请检查",
        history.name, latest.label, window.size(), claimed, result_phrase(*window[0])));
  }

  constexpr std::size_t kFlatDays = 3;
  // The third day from the end, counted in days with a run, not calendar days. The index relies on
  // warning_min_days being at least kFlatDays.
  const AccountDay& first = days[days.size() - kFlatDays];
  const AccountDay& last = days.back();
  // Compares the start of the first of these days with the end of the last, so gains between runs
  // count too. Both totals must stand still, and a missing figure at either end means no warning.
  if (first.first_before && last.last_after && first.first_before->allin == last.last_after->allin &&
      first.first_before->points == last.last_after->points) {
    warnings.push_back(fmt::format(
        "账号({})的聚豆和心悦成就点已经连续{}个运行日没有增加（累计获得聚豆 {}，成就点 {}），可能是领取已经失效，请检查",
        history.name, kFlatDays, last.last_after->allin, last.last_after->points));
  }
  return warnings;
}

}  // namespace kestrix
