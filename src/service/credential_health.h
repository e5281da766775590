// How each account's credential (its skey) fares: when it was obtained, when a request last
// confirmed it, and whether this run had to renew it or failed to. The skey cache keeps the two
// times between runs (".cached/.saved_skey.{name}.json"); a by-hand account's skey comes from
// config.toml, so only this run's confirmation is known for it. The run driver shows the state
// after the run, and a run summary can read it through credential_health_of_run().
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "core/json_fwd.h"

namespace kestrix {

struct CredentialHealth {
  std::string account_name;
  // When the credential was obtained (a login that renewed it); unknown for a skey of
  // config.toml and for cache files written before the time was kept.
  std::optional<std::time_t> obtained_at;
  // When a request last confirmed it (the credential check's balance query answered ret 0).
  std::optional<std::time_t> last_verified_at;
  bool renewed_this_run = false;  // it had expired and a login renewed it in this run
  bool renewal_failed = false;    // it had expired and this run could not renew it
};

// The two times as the cache file keeps them: members "obtained_at" and "last_verified_at",
// seconds since 1970 (UTC). A missing member, or one that is not a whole number of seconds,
// is unknown: files written before the times were kept stay readable.
struct CredentialTimes {
  std::optional<std::time_t> obtained_at;
  std::optional<std::time_t> last_verified_at;
};
CredentialTimes read_credential_times(const Json& cache_doc);

// --- this run's record, per account name (thread safe) -----------------------------------------
// The times read from the account's cache file (or none for a by-hand account).
void note_credential_loaded(const std::string& account_name, const CredentialTimes& times);
// A request confirmed the credential at `now`.
void note_credential_verified(const std::string& account_name, std::time_t now);
// A login renewed the credential at `now`: obtained then, not yet confirmed.
void note_credential_renewed(const std::string& account_name, std::time_t now);
// The credential had expired and could not be renewed.
void note_credential_renewal_failed(const std::string& account_name);

// The record of one account (empty when this run never loaded it), and of every account this
// run loaded, in the order they were first seen.
std::optional<CredentialHealth> credential_health(const std::string& account_name);
std::vector<CredentialHealth> credential_health_of_run();
// Forgets this run's record (tests).
void reset_credential_health();

}  // namespace kestrix
