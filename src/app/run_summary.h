// The summary of a run pushed to the user (config.toml's [notify]) for runs nobody watches: per
// account the DJC beans and club points of the overviews before and after the work, the failure
// that ended the run and the account it hit, and every credential renewed or not renewable in
// this run. No secret of the configuration ever stands in it.
#pragma once

#include <string>
#include <vector>

#include "app/overview.h"
#include "config/config.h"
#include "service/credential_health.h"

namespace kestrix {

// What the run driver notes while it runs.
// A row of an overview: the first one of an account is its state before the work, the last one
// its state after.
void note_overview_row(const OverviewRow& row);
// The account whose step runs now ("" between accounts): a failure is put down to it.
void note_current_account(const std::string& name);

// The summary's title and text for the accounts of `cfg`. `failure` is "" for a run that ended
// normally, else what ended it. Every skey, password and token of `cfg` is masked in both.
struct RunSummary {
  std::string title;
  std::string text;
};
RunSummary build_run_summary(const Config& cfg, const std::vector<CredentialHealth>& health,
                             const std::string& failure);

// Sends this run's summary once by the ways cfg.notify configures; later calls do nothing.
// Never throws and never waits past the send's own time-out.
void send_run_summary(const Config& cfg, const std::string& failure);

// Forgets what was noted (tests).
void reset_run_summary();

}  // namespace kestrix
