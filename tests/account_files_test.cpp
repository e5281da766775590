// The two files an account keeps under its own name, for the name every new configuration starts
// with: the device id and the cached skey of "默认账号". Runs on Linux and, in
// kestrix_windows_tests.exe, on Windows, where the name must reach the file system as UTF-16 both
// when the file is written and when it is looked up again.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "config/config.h"
#include "core/files.h"
#include "service/account_runner.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;

// Runs each test in a fresh working directory with a DJC public key of its own.
class AccountFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / ".cached");
    root_.enter();
#ifndef _WIN32
    // The key that protects the cached skey on POSIX lives under the user's configuration folder.
    xdg_.emplace("XDG_CONFIG_HOME", (root_ / "xdg").string());
#endif
    write_public_key("public_key.der");

    account_.name = "默认账号";
    account_.login_mode = "qr_login";
    account_.aes_key = "djc5kx2w9q7m4n8p";
    account_.rsa_public_key_file = "public_key.der";
  }
  void TearDown() override {
    xdg_.reset();
  }

  static void write_public_key(const std::string& path) {
    EVP_PKEY* key = EVP_RSA_gen(1024);
    ASSERT_NE(key, nullptr);
    unsigned char* der = nullptr;
    const int size = i2d_PUBKEY(key, &der);
    EVP_PKEY_free(key);
    ASSERT_GT(size, 0);
    write_file_atomically(path, std::string(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size)));
    OPENSSL_free(der);
  }

  test::ScratchDir root_{"kestrix_account_files_test"};
  std::optional<test::ScopedEnv> xdg_;
  AccountConfig account_;
  CommonConfig common_;
};

TEST_F(AccountFilesTest, DefaultAccountKeepsItsDeviceIdAndFindsItsCachedSkey) {
  const fs::path cached = root_ / fs::path(u8".cached");

  const std::string id = account_.getSDeviceID();
  EXPECT_EQ(id.size(), 36u);
  EXPECT_TRUE(fs::is_regular_file(cached / fs::path(u8".sDeviceID.默认账号.txt")));
  EXPECT_EQ(account_.getSDeviceID(), id) << "the id must be found again, not made anew";
  account_.sDeviceID = id;

  {
    AccountRunner runner(account_, common_);
    runner.local_save_uin_skey("o0123456789", "@CachedSkey1", "");
  }
  EXPECT_TRUE(fs::is_regular_file(cached / fs::path(u8".saved_skey.默认账号.json")));
  EXPECT_EQ(read_whole_file(".cached/.saved_skey.默认账号.json").find("@CachedSkey1"), std::string::npos)
      << "the cached skey is protected, never in the clear";

  AccountRunner later(account_, common_);
  later.local_load_uin_skey();
  EXPECT_EQ(later.cfg().account_info.uin, "o0123456789");
  EXPECT_EQ(later.cfg().account_info.skey, "@CachedSkey1");
  int files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(cached)) ++files;
  EXPECT_EQ(files, 2) << "one device-id file and one cache file, no copies under other names";
}

}  // namespace
}  // namespace kestrix
