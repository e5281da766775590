// Secrets at rest on POSIX: the protected form, the plain values of older files, tampering and a
// foreign key detected, and the per-user key file.
#include "service/secret_store.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrix::secret_store {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class SecretStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { use_config_home(dir_ / "xdg"); }

  void use_config_home(const fs::path& p) { xdg_.set(p.string()); }
  fs::path key_file() const { return dir_ / "xdg" / "kestrix" / "secret.key"; }

  test::ScopedEnv xdg_{"XDG_CONFIG_HOME"};
  test::ScopedEnv home_{"HOME"};
  test::ScratchDir dir_{"kestrix_secret_store_test"};
};

TEST_F(SecretStoreTest, RoundTrip) {
  for (const std::string& plain :
       std::vector<std::string>{"@AbCdEf123", "", "含中文的值", std::string(1000, 'x')}) {
    const std::string value = protect(plain);
    EXPECT_TRUE(value.starts_with(kGcmPrefix)) << value;
    EXPECT_TRUE(is_protected(value));
    if (!plain.empty()) {
      EXPECT_EQ(value.find(plain), std::string::npos);
    }
    EXPECT_EQ(unprotect(value), plain);
  }
  // A fresh nonce each time: the same secret never gives the same value twice.
  EXPECT_NE(protect("@AbCdEf123"), protect("@AbCdEf123"));
}

TEST_F(SecretStoreTest, PlainValuesPassThrough) {
  for (const std::string plain : {"@a1b2c3d4e", "", "kxgcm1", "kxgcm:abc", "KXGCM1:abc"}) {
    EXPECT_FALSE(is_protected(plain)) << plain;
    EXPECT_EQ(unprotect(plain), plain);
  }
  EXPECT_FALSE(fs::exists(key_file())) << "reading plain values needs no key";
}

TEST_F(SecretStoreTest, TamperedOrForeignValuesAreErrors) {
  const std::string value = protect("@AbCdEf123");
  const std::size_t body = kGcmPrefix.size();
  std::vector<std::string> bad = {
      std::string(kGcmPrefix),                       // nothing after the prefix
      value.substr(0, value.size() - 4),             // tag cut short
      value.substr(0, body) + "!!!!" + value.substr(body + 4),  // not base64
      std::string(kGcmPrefix) + "AAAA",              // shorter than nonce and tag
      std::string(kDpapiPrefix) + value.substr(body),  // made on Windows
  };
  for (const std::size_t at : {body + 2, body + 20, value.size() - 3}) {  // nonce, ciphertext, tag
    std::string changed = value;
    changed[at] = changed[at] == 'A' ? 'B' : 'A';
    bad.push_back(changed);
  }
  for (const auto& v : bad) EXPECT_THROW(unprotect(v), SecretStoreError) << v;

  // Another user's key (another configuration home) can't read it either.
  use_config_home(dir_ / "other");
  EXPECT_THROW(unprotect(value), SecretStoreError);
}

// The user's key file copied to another machine together with the cache opens nothing there, and
// a value of the earlier form, bound to the user only, is refused on this machine too.
TEST_F(SecretStoreTest, ValuesAreBoundToTheMachine) {
  const std::string here = protect("@AbCdEf123", "machine-id:aaaa");
  EXPECT_EQ(unprotect(here, "machine-id:aaaa"), "@AbCdEf123");
  EXPECT_THROW(unprotect(here, "machine-id:bbbb"), UnreadableSecretError);
  EXPECT_THROW(unprotect(here, ""), UnreadableSecretError);

  // The one-argument forms use this machine's id.
  EXPECT_FALSE(this_machine_id().empty());
  EXPECT_EQ(unprotect(protect("@x1y2z3w4", this_machine_id())), "@x1y2z3w4");
  EXPECT_THROW(unprotect(protect("@x1y2z3w4", this_machine_id() + "-elsewhere")), UnreadableSecretError);

  const std::string earlier = std::string(kUserOnlyGcmPrefix) + here.substr(kGcmPrefix.size());
  EXPECT_TRUE(is_protected(earlier));
  EXPECT_THROW(unprotect(earlier, "machine-id:aaaa"), UnreadableSecretError);
}

TEST_F(SecretStoreTest, KeyFileIsPrivateAndKept) {
  const std::string value = protect("@AbCdEf123");
  ASSERT_TRUE(fs::exists(key_file()));
  EXPECT_EQ(fs::file_size(key_file()), 32u);
  EXPECT_EQ(mode_of(key_file()), 0600u);
  EXPECT_EQ(mode_of(key_file().parent_path()), 0700u);
  const std::string key = read_all(key_file());
  protect("again");
  EXPECT_EQ(read_all(key_file()), key) << "the key is made once";
  EXPECT_EQ(std::distance(fs::directory_iterator(key_file().parent_path()), {}), 1)
      << "no temporary file left beside the key";

  // Without XDG_CONFIG_HOME (or with a relative one) the key lives under $HOME/.config.
  for (const char* xdg : {static_cast<const char*>(nullptr), "relative/dir"}) {
    xdg_.set(xdg ? std::optional<std::string>(xdg) : std::nullopt);
    home_.set((dir_ / "home").string());
    EXPECT_EQ(unprotect(protect("x")), "x");
    EXPECT_EQ(mode_of(dir_ / "home" / ".config" / "kestrix" / "secret.key"), 0600u);
  }
}

TEST_F(SecretStoreTest, KeyFileOfTheWrongSizeIsAnError) {
  fs::create_directories(key_file().parent_path());
  std::ofstream(key_file()) << "short";
  fs::permissions(key_file(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_THROW(protect("x"), SecretStoreError);
}

TEST_F(SecretStoreTest, ReadingWithoutAKeyMakesNone) {
  const std::string value = protect("@AbCdEf123");
  fs::remove(key_file());
  EXPECT_THROW(unprotect(value), UnreadableSecretError);
  EXPECT_FALSE(fs::exists(key_file()));
}

// A key that other users may read protects nothing: it is refused, for reading and for
// protecting, with the command that makes it private again.
TEST_F(SecretStoreTest, KeyFileThatOthersMayReadIsRefused) {
  const std::string value = protect("@AbCdEf123");
  for (const fs::perms extra : {fs::perms::group_read, fs::perms::others_read, fs::perms::others_write}) {
    fs::permissions(key_file(), fs::perms::owner_read | fs::perms::owner_write | extra);
    for (const auto& use : {std::function<void()>([&] { unprotect(value); }),
                            std::function<void()>([] { protect("x"); })}) {
      try {
        use();
        ADD_FAILURE() << "the key was used";
      } catch (const UnreadableSecretError& e) {
        ADD_FAILURE() << "taken as an unreadable value: " << e.what();
      } catch (const SecretStoreError& e) {
        EXPECT_NE(std::string(e.what()).find("chmod 600 '" + key_file().string() + "'"), std::string::npos)
            << e.what();
      }
    }
  }
  fs::permissions(key_file(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(unprotect(value), "@AbCdEf123");
}

}  // namespace
}  // namespace kestrix::secret_store
