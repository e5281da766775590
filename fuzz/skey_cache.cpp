// The account's skey cache .cached/.saved_skey.{name}.json as a qr_login account's runner reads
// it when it is made: the guarded read, the JSON, the members, the protected skey (AES-256-GCM
// under the per-user key; the fuzzer's key file is fixed, so the corpus can hold a value that
// opens), then the credentials stored in the account.
#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "config/config.h"
#include "config/deployment.h"
#include "fuzz_support.h"
#include "service/account_runner.h"

using namespace kestrix;

namespace {

// The per-user key of the scratch HOME: bytes 0 to 31.
void write_fixed_key() {
  const auto dir = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "kestrix";
  std::filesystem::create_directories(dir);
  ::chmod(dir.c_str(), 0700);
  std::array<char, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<char>(i);
  fuzz::write_file(dir / "secret.key", std::string_view(key.data(), key.size()));
  ::chmod((dir / "secret.key").c_str(), 0600);
}

AccountConfig& account() {
  static AccountConfig account = [] {
    AccountConfig a;
    a.name = "fuzz";
    a.login_mode = "qr_login";
    a.sDeviceID = "01234567-89ab-cdef-0123-456789abcdef";
    a.aes_key = deployment().djc_aes_key;
    a.rsa_public_key_file = "public_key.der";
    return a;
  }();
  return account;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::scratch_dir();
  std::filesystem::copy_file(fuzz::resources_dir() / "public_key.der", fuzz::scratch_dir() / "public_key.der",
                             std::filesystem::copy_options::overwrite_existing);
  load_deployment((fuzz::resources_dir() / "deployment.toml").string());
  write_fixed_key();
  fuzz::quiet_console();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::InScratchDir in_scratch;
  AccountConfig& cfg = account();
  fuzz::write_file(".cached/.saved_skey.fuzz.json", fuzz::input(data, size));
  CommonConfig common;
  try {
    AccountRunner runner(cfg, common);
    (void)runner.vuserid();
  } catch (const std::runtime_error&) {
    // A damaged cache file: the message asks the user to delete it. SecretStoreError for a key
    // file that can't be used is one too.
  }
  return 0;
}
