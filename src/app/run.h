// The run driver: start-up, the fixed sequence of phases that walks the configured accounts
// through the daily work, the top-level handler and the final console pause.
#pragma once

#include <string>

#include "config/config.h"

namespace kestrix {

// Brings the program up: local directories, logger, deployment settings, db.json, game
// catalogue. A failure here ends the process at once (no final pause).
void startup();

// Runs main_sequence inside the top-level handler, then the final console pause; returns the
// process's exit status (0 normal end, 2 a normal end that left accounts out for needing a
// person, the requested status of an exit, 1 after a failure).
int run_program();

// The whole sequence of phases, in order.
void main_sequence();

// Logs the accounts left out of this run for needing a person, each with what to do; true when
// there was one (the run's status is then 2).
bool report_skipped_accounts();

// True when at least one account has `enable` set.
bool has_any_account_in_normal_run(const Config& cfg);

// Phases.
void check_djc_role_binding();
void check_all_skey_and_pskey(Config& cfg);
void try_join_xinyue_team(Config& cfg);
void run(Config& cfg);
void try_take_xinyue_team_award(Config& cfg);
void try_xinyue_sailiyam_start_work(Config& cfg);
void show_support_pic(Config& cfg);
void temp_code(Config& cfg);
void check_update(Config& cfg);

}  // namespace kestrix
