// The summary of a run pushed to the user (config.toml's [notify]) for runs nobody watches: when
// and on which machine it ran, the accounts that need a person first with what to do, per account
// the DJC beans and club points of the overviews before and after the work, the steps whose
// replies the services refused, the run history's warnings of rewards that silently stopped, the failure that ended the run and the account it hit, each
// credential's age and last confirmation and whether it was renewed or could not be, and a newer
// version when the update check found one. No secret of the configuration ever stands in it.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "app/overview.h"
#include "config/config.h"
#include "core/unattended.h"
#include "service/credential_health.h"
#include "service/network.h"
#include "service/notify.h"

namespace kestrix {

// What the run driver notes while it runs.
// A row of an overview: the first one of an account is its state before the work, the last one
// its state after.
void note_overview_row(const OverviewRow& row);
// The account whose step runs now ("" between accounts): a failure is put down to it.
void note_current_account(const std::string& name);
// The outcome of a step of the current account (the network's step observer): those the service
// refused (already claimed or not) are listed in the account's block by their log label, once
// however often met; every one goes into the run history. Outside an account it is not noted.
void note_step(const StepOutcome& outcome);
// The moment the run started (the history's clock).
void note_run_started(std::time_t when);
// A warning of the run history (a reward that silently stopped): listed in the summary, and a
// problem for notify_on = "problems".
void note_history_warning(const std::string& warning);

// What was noted of one account: the overview rows before and after the work, and its steps'
// outcomes in the order they ran.
struct NotedAccount {
  std::optional<OverviewRow> before;
  std::optional<OverviewRow> after;
  std::vector<StepOutcome> steps;
};
// The notes of the account `name` (empty when nothing was noted), and the run's start.
NotedAccount noted_account(const std::string& name);
std::time_t noted_run_start();
// The newer version the update check found ("" for none).
void note_new_version(const std::string& version);

// What the summary is made of besides the notes: the run's credentials, the accounts left out
// for needing a person, the end of the run ("" for a normal end, else what ended it), the time
// and the machine.
struct RunOutcome {
  std::vector<CredentialHealth> health;
  std::vector<SkippedAccount> skipped;
  std::string failure;
  std::time_t now = 0;
  std::string host;
};

// The summary's title and texts for the accounts of `cfg`: plain, and Markdown for the services
// that render it. Every skey, password, token and key of `cfg` is masked in all of them.
using RunSummary = Notice;
RunSummary build_run_summary(const Config& cfg, const RunOutcome& outcome);

// Whether a run with this outcome is worth a message under notify_on = "problems": it ended by
// a failure, left an account out, could not renew a credential, found a newer version, or the
// run history warned of a reward that stopped.
bool run_had_problems(const RunOutcome& outcome);

// Sends this run's summary once by the channels cfg.notify configures; later calls do nothing.
// With notify_on = "problems" a run without problems sends nothing, and settings whose update
// failed send nothing and say why. Never throws and never waits past each send's time-out.
void send_run_summary(const Config& cfg, const std::string& failure);

// kestrix --test-notify: one short message through every configured channel, each channel's
// result on its own line of the console. 0 when every channel took it, 1 otherwise. The caller
// makes sure that the settings are usable and name at least one channel.
int test_notify_channels(const Config& cfg);

// Forgets what was noted (tests).
void reset_run_summary();

}  // namespace kestrix
