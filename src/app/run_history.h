// The run's place in the run history (.db/history.sqlite3): what the run summary noted of each
// enabled account (the overviews' figures, every step's outcome, the credential) is stored at the
// end of every run, and the days before are read back to warn of a reward that silently stopped.
// And `kestrix --history`: the days of each account as a table with a sparkline, or as CSV.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/history.h"

namespace kestrix {

// Stores this run (its end status, and what ended it early, "" for nothing) and logs one WARNING
// per finding of silent breakage, which the run summary lists too. Never throws.
void record_run_history(const Config& cfg, int status, const std::string& failure);

// The history's figures of the accounts over the `days` days up to `today`: per account a head
// line, a table of the days (beans at the end, beans and points gained, failed steps) and a
// sparkline of the bean balance.
std::string history_table(const std::vector<AccountHistory>& accounts, int days);
// The same rows as CSV (RFC 4180, a header line first).
std::string history_csv(const std::vector<AccountHistory>& accounts);

// kestrix --history [DAYS] [--csv]: prints the history of the working folder. 0 when it was
// printed, 1 when there is no history to read.
int show_history(int days, bool csv);

}  // namespace kestrix
