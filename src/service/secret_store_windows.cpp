// Secrets at rest on Windows: the system's per-user data protection (DPAPI), with the machine's id
// as extra entropy: a user whose keys roam with the profile still can't undo a value on another
// machine.
#include <windows.h>
#include <wincrypt.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/digest.h"
#include "core/machine_id.h"
#include "service/secret_store.h"

namespace kestrix::secret_store {
namespace {

// Call it straight after the failed API call: the thread's last-error code is read in here, and
// another system call in between could replace it.
[[noreturn]] void fail(const std::string& what) {
  throw SecretStoreError(what + " (error " + std::to_string(GetLastError()) + ")");
}

// For stored values that can't be read back, as opposed to a failing protection. The skey cache's
// loader catches this type and goes on as if the skey had expired.
[[noreturn]] void fail_unreadable(const std::string& what) {
  throw UnreadableSecretError(what + " (error " + std::to_string(GetLastError()) + ")");
}

// Frees a buffer that DPAPI allocated for its output.
struct LocalBlob {
  // Starts null so that the destructor has nothing to release when the DPAPI call fails without
  // allocating.
  DATA_BLOB blob{0, nullptr};
  ~LocalBlob() {
    if (blob.pbData != nullptr) {
      // After a decryption this buffer holds the plain secret, so it is wiped before it goes back
      // to the heap. SecureZeroMemory is used since a plain memset before a free may be optimised
      // away.
      SecureZeroMemory(blob.pbData, blob.cbData);
      LocalFree(blob.pbData);
    }
  }
};

std::vector<BYTE> base64_decode(std::string_view text) {
  const std::optional<std::string> bytes = decode_base64(text);
  if (!bytes || bytes->empty()) fail_unreadable("the protected value is damaged (bad base64)");
  return std::vector<BYTE>(bytes->begin(), bytes->end());
}

// The blob points into `machine_id` without copying it, so the string must outlive the blob and
// stay unmodified. The const_cast is there only because DATA_BLOB has a non-const pointer.
DATA_BLOB entropy_of(const std::string& machine_id) {
  DATA_BLOB entropy;
  entropy.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(machine_id.data()));
  entropy.cbData = static_cast<DWORD>(machine_id.size());
  return entropy;
}

}  // namespace

std::string protect(const std::string& plain, const std::string& machine_id) {
  DATA_BLOB in;
  in.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()));
  in.cbData = static_cast<DWORD>(plain.size());
  DATA_BLOB entropy = entropy_of(machine_id);
  LocalBlob out;
  if (!CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                        &out.blob)) {
    fail("protecting the secret failed");
  }
  return std::string(kDpapiPrefix) + encode_base64(std::string_view(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData));
}

std::string unprotect(const std::string& value, const std::string& machine_id) {
  // These prefixes have to be refused before the plain-text case below, or the still encrypted
  // text would be returned as if it were the secret.
  if (value.starts_with(kGcmPrefix) || value.starts_with(kUserOnlyGcmPrefix)) {
    throw UnreadableSecretError("the value was protected on another system and can't be read here");
  }
  if (value.starts_with(kUserOnlyDpapiPrefix)) {
    throw UnreadableSecretError("the value was protected by an earlier version, not bound to this machine");
  }
  // A value with none of the known prefixes counts as unprotected and is returned unchanged.
  if (!value.starts_with(kDpapiPrefix)) return value;

  std::vector<BYTE> data = base64_decode(std::string_view(value).substr(kDpapiPrefix.size()));
  DATA_BLOB in;
  in.pbData = data.data();
  in.cbData = static_cast<DWORD>(data.size());
  DATA_BLOB entropy = entropy_of(machine_id);
  LocalBlob out;
  if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out.blob)) {
    fail_unreadable("the protected value was changed or belongs to another user or machine");
  }
  // Copied by length, as the decrypted bytes carry no terminator. The copy is made before `out`
  // wipes and frees its buffer.
  return std::string(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
}

}  // namespace kestrix::secret_store
