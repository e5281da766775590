#include "service/credential_health.h"

#include "core/json.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>

namespace kestrix {
namespace {

std::optional<std::time_t> time_member(const Json& doc, const char* name) {
  const auto it = doc.find(name);
  if (it == doc.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    // A value above the signed 64-bit maximum, such as 9223372036854775808, would turn negative in
    // a signed time, so it counts as unknown.
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::time_t>(value);
  }
  const auto value = it->get<std::int64_t>();
  if (value < 0) return std::nullopt;
  return static_cast<std::time_t>(value);
}

struct Registry {
  std::mutex mutex;
  std::vector<CredentialHealth> accounts;

  // The caller must hold the mutex, and use the reference only under that lock: a later push_back
  // may move the records.
  CredentialHealth& entry(const std::string& name) {
    const auto it = std::find_if(accounts.begin(), accounts.end(),
                                 [&](const CredentialHealth& h) { return h.account_name == name; });
    if (it != accounts.end()) return *it;
    accounts.push_back(CredentialHealth{name, std::nullopt, std::nullopt, false, false});
    return accounts.back();
  }
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

CredentialTimes read_credential_times(const Json& cache_doc) {
  if (!cache_doc.is_object()) return {};
  return {time_member(cache_doc, "obtained_at"), time_member(cache_doc, "last_verified_at")};
}

void note_credential_loaded(const std::string& account_name, const CredentialTimes& times) {
  std::lock_guard lock(registry().mutex);
  CredentialHealth& health = registry().entry(account_name);
  // Overwritten even when the file has no time, unlike the confirmation below: if 200 is noted and
  // the file says 150, 200 stays.
  health.obtained_at = times.obtained_at;
  // A confirmation of this run that the file has not kept stays the newer one.
  if (times.last_verified_at && (!health.last_verified_at || *times.last_verified_at > *health.last_verified_at)) {
    health.last_verified_at = times.last_verified_at;
  }
}

void note_credential_verified(const std::string& account_name, std::time_t now) {
  std::lock_guard lock(registry().mutex);
  registry().entry(account_name).last_verified_at = now;
}

void note_credential_renewed(const std::string& account_name, std::time_t now) {
  std::lock_guard lock(registry().mutex);
  CredentialHealth& health = registry().entry(account_name);
  health.obtained_at = now;
  // The earlier confirmation belonged to the replaced credential, so it must not vouch for the new
  // one.
  health.last_verified_at.reset();
  health.renewed_this_run = true;
  health.renewal_failed = false;
}

void note_credential_renewal_failed(const std::string& account_name) {
  std::lock_guard lock(registry().mutex);
  // Leaves renewed_this_run as it was, so both flags are set when a failure follows a renewal.
  registry().entry(account_name).renewal_failed = true;
}

std::optional<CredentialHealth> credential_health(const std::string& account_name) {
  std::lock_guard lock(registry().mutex);
  for (const CredentialHealth& health : registry().accounts) {
    // Returns a copy, and an unknown name adds no record, unlike entry().
    if (health.account_name == account_name) return health;
  }
  return std::nullopt;
}

std::vector<CredentialHealth> credential_health_of_run() {
  std::lock_guard lock(registry().mutex);
  return registry().accounts;
}

void reset_credential_health() {
  std::lock_guard lock(registry().mutex);
  registry().accounts.clear();
}

}  // namespace kestrix
