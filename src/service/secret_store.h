// Protection of secrets kept in local files (the cached skey): only the same user on the same
// machine can read them back.
//
// Windows: the system's per-user data protection (DPAPI), value "kxdpapi1:" + base64.
// POSIX: AES-256-GCM under a per-user key of 32 random bytes, kept in a file of mode 0600 at
// $XDG_CONFIG_HOME/kestrix/secret.key (or $HOME/.config/kestrix/secret.key), created by the first
// protect() and never by a read; a key file that other users may read is refused. Value
// "kxgcm1:" + base64(nonce | ciphertext | tag).
//
// A value without one of these prefixes is a plain value, as files written before the
// protection existed hold it; unprotect() passes it through unchanged.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace kestrix::secret_store {

inline constexpr std::string_view kGcmPrefix = "kxgcm1:";
inline constexpr std::string_view kDpapiPrefix = "kxdpapi1:";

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

// True when `value` carries the prefix of a protected value (of either system).
inline bool is_protected(std::string_view value) {
  return value.starts_with(kGcmPrefix) || value.starts_with(kDpapiPrefix);
}

// The protected form of `plain`. Throws SecretStoreError.
std::string protect(const std::string& plain);

// The plain text of a protected value; a plain value is returned as it is. Throws
// UnreadableSecretError when a protected value can't be recovered, SecretStoreError when the key
// file can't be used.
std::string unprotect(const std::string& value);

}  // namespace kestrix::secret_store
