// Protection of secrets kept in local files (the cached skey): only the same user on the same
// machine can read them back. Both forms are bound to the machine's id (machine_binding_id), so a
// value copied to another machine together with the user's key does not open there.
//
// Windows: the system's per-user data protection (DPAPI) with the machine's id as its extra
// entropy, value "kxdpapi2:" + base64.
// POSIX: AES-256-GCM under a key derived from the per-user key of 32 random bytes and the
// machine's id (HMAC-SHA-256). The user's key is kept in a file of mode 0600 at
// $XDG_CONFIG_HOME/kestrix/secret.key (or $HOME/.config/kestrix/secret.key), created by the first
// protect() and never by a read; a key file that other users may read is refused. Value
// "kxgcm2:" + base64(nonce | ciphertext | tag).
//
// Values of the earlier forms "kxgcm1:" and "kxdpapi1:" were bound to the user only: they are
// recognised as protected and refused as unreadable, so the credential they held is renewed.
// A value without any of these prefixes is a plain value, as files written before the
// protection existed hold it; unprotect() passes it through unchanged.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace kestrix::secret_store {

inline constexpr std::string_view kGcmPrefix = "kxgcm2:";
inline constexpr std::string_view kDpapiPrefix = "kxdpapi2:";
// The forms written before values were bound to the machine.
inline constexpr std::string_view kUserOnlyGcmPrefix = "kxgcm1:";
inline constexpr std::string_view kUserOnlyDpapiPrefix = "kxdpapi1:";

// A value that can't be protected or recovered, or a key file that can't be used safely.
class SecretStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A protected value that can't be recovered here: there is no key file (deleted, or made under
// another HOME), it was made under another key or on another system, or it was changed.
class UnreadableSecretError : public SecretStoreError {
 public:
  using SecretStoreError::SecretStoreError;
};

// True when `value` carries the prefix of a protected value (of either system, of any form).
inline bool is_protected(std::string_view value) {
  return value.starts_with(kGcmPrefix) || value.starts_with(kDpapiPrefix) ||
         value.starts_with(kUserOnlyGcmPrefix) || value.starts_with(kUserOnlyDpapiPrefix);
}

// The protected form of `plain`, bound to this machine. Throws SecretStoreError.
std::string protect(const std::string& plain);
// The same, bound to the machine whose id is `machine_id` (the tests make values of other
// machines with it).
std::string protect(const std::string& plain, const std::string& machine_id);

// The plain text of a protected value; a plain value is returned as it is. Throws
// UnreadableSecretError when a protected value can't be recovered (made under another key, by
// another user, on another machine, or in an earlier form), SecretStoreError when the key file
// can't be used.
std::string unprotect(const std::string& value);
// The same, reading as the machine whose id is `machine_id`.
std::string unprotect(const std::string& value, const std::string& machine_id);

// This machine's id as the protection uses it (machine_binding_id, read once).
const std::string& this_machine_id();

}  // namespace kestrix::secret_store
