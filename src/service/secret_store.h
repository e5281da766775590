// Protection of secrets kept in local files (the cached skey): only the same user on the same
// machine can read them back.
//
// Windows: the system's per-user data protection (DPAPI), value "kxdpapi1:" + base64.
// POSIX: AES-256-GCM under a per-user key of 32 random bytes, kept in a file of mode 0600 at
// $XDG_CONFIG_HOME/kestrix/secret.key (or $HOME/.config/kestrix/secret.key) and created on first
// use; value "kxgcm1:" + base64(nonce | ciphertext | tag).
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

// A value that can't be protected or recovered: no key file, a tampered value, a value made
// under another key or on another system.
class SecretStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// True when `value` carries the prefix of a protected value (of either system).
inline bool is_protected(std::string_view value) {
  return value.starts_with(kGcmPrefix) || value.starts_with(kDpapiPrefix);
}

// The protected form of `plain`. Throws SecretStoreError.
std::string protect(const std::string& plain);

// The plain text of a protected value; a plain value is returned as it is. Throws
// SecretStoreError when a protected value can't be recovered.
std::string unprotect(const std::string& value);

}  // namespace kestrix::secret_store
