// Secrets at rest on POSIX: AES-256-GCM under a key derived from a per-user key file of mode 0600
// and the machine's id.
#include "service/secret_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "core/digest.h"
#include "core/machine_id.h"
#include "core/text.h"

namespace kestrix::secret_store {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

using Key = std::array<unsigned char, kKeySize>;

// Wipes the key from memory when it goes out of scope.
struct KeyHolder {
  Key bytes{};
  ~KeyHolder() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

[[noreturn]] void fail(const std::string& what) { throw SecretStoreError(what); }
[[noreturn]] void fail_unreadable(const std::string& what) { throw UnreadableSecretError(what); }

std::string errno_text() { return std::strerror(errno); }

// The directory that holds the key file: $XDG_CONFIG_HOME/kestrix when that is an absolute
// path, else $HOME/.config/kestrix (the home directory of the user database without HOME).
fs::path key_dir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return fs::path(xdg) / "kestrix";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return fs::path(home) / ".config" / "kestrix";
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    return fs::path(pw->pw_dir) / ".config" / "kestrix";
  }
  fail("no home directory to keep the secret key in");
}

void ensure_key_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    fail(fmt::format("cannot create {}: {}", dir.string(), errno_text()));
  }
}

// Reads the key file; false when it doesn't exist. Only a regular file that no one but its
// owner may read is taken.
bool read_key(const fs::path& path, Key& key) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    fail(fmt::format("cannot open the secret key {}: {}", path.string(), errno_text()));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    fail(fmt::format("the secret key {} is not a regular file", path.string()));
  }
  if ((st.st_mode & 077) != 0) {
    ::close(fd);
    fail(fmt::format("密钥文件 {} 的权限为 {:o}，其他用户也可以访问，为安全起见拒绝使用。"
                     "请执行 chmod 600 '{}' 使其仅本人可读写后重新运行",
                     path.string(), st.st_mode & 0777, path.string()));
  }
  std::array<unsigned char, kKeySize + 1> buf{};
  std::size_t got = 0;
  while (got < buf.size()) {
    const ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  const bool ok = got == kKeySize;
  std::memcpy(key.data(), buf.data(), kKeySize);
  OPENSSL_cleanse(buf.data(), buf.size());
  if (!ok) fail(fmt::format("the secret key {} is not {} bytes long", path.string(), kKeySize));
  return true;
}

bool write_all(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Creates the key file with fresh random bytes. It is written under a temporary name and then
// linked into place, so a second process never reads a half-written key: whoever links first
// wins, and the other one reads the winner's key. False when another key got there first.
bool create_key(const fs::path& path, Key& key) {
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) fail("no random bytes for a key");
  std::random_device rd;
  const fs::path temp = path.string() + fmt::format(".{}.{}.tmp", ::getpid(), rd());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) fail(fmt::format("cannot create the secret key {}: {}", temp.string(), errno_text()));
  const bool written = ::fchmod(fd, 0600) == 0 && write_all(fd, key.data(), key.size()) &&
                       ::fsync(fd) == 0;
  ::close(fd);
  if (!written) {
    ::unlink(temp.c_str());
    fail(fmt::format("cannot write the secret key {}", temp.string()));
  }
  const int linked = ::link(temp.c_str(), path.c_str());
  const int link_errno = errno;
  ::unlink(temp.c_str());
  if (linked == 0) return true;
  if (link_errno == EEXIST) return false;
  fail(fmt::format("cannot create the secret key {}: {}", path.string(), std::strerror(link_errno)));
}

// The user's existing key, for reading a protected value.
void load_key(Key& key) {
  const fs::path path = key_dir() / "secret.key";
  if (!read_key(path, key)) {
    fail_unreadable(fmt::format("there is no secret key {}: the value was protected under another key",
                                path.string()));
  }
}

// The user's key, created on first use.
void load_or_create_key(Key& key) {
  const fs::path dir = key_dir();
  const fs::path path = dir / "secret.key";
  if (read_key(path, key)) return;
  ensure_key_dir(dir);
  if (create_key(path, key)) return;
  if (!read_key(path, key)) fail("the secret key " + path.string() + " vanished");
}

std::vector<unsigned char> base64_decode(std::string_view text) {
  const std::optional<std::string> bytes = decode_base64(text);
  if (!bytes || bytes->empty()) fail_unreadable("the protected value is damaged (bad base64)");
  return std::vector<unsigned char>(bytes->begin(), bytes->end());
}

// The prefix is authenticated with the ciphertext, so it can't be swapped for another format's.
const unsigned char* aad() { return reinterpret_cast<const unsigned char*>(kGcmPrefix.data()); }
int aad_size() { return static_cast<int>(kGcmPrefix.size()); }

// The key that values of this machine are encrypted under: HMAC-SHA-256 of the machine's id under
// the user's key. The user's key alone opens nothing, so the key file copied to another machine
// doesn't open the values copied with it.
void bind_to_machine(Key& key, const std::string& machine_id) {
  const std::string data = "kestrix secret of machine\n" + machine_id;
  KeyHolder user_key;
  user_key.bytes = key;
  unsigned int size = 0;
  if (HMAC(EVP_sha256(), user_key.bytes.data(), static_cast<int>(user_key.bytes.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), key.data(), &size) == nullptr ||
      size != kKeySize) {
    OPENSSL_cleanse(key.data(), key.size());
    fail("deriving the machine's key failed");
  }
}

}  // namespace

std::string protect(const std::string& plain, const std::string& machine_id) {
  KeyHolder key;
  load_or_create_key(key.bytes);
  bind_to_machine(key.bytes, machine_id);

  std::vector<unsigned char> out(kNonceSize + plain.size() + kTagSize);
  unsigned char* nonce = out.data();
  unsigned char* cipher = nonce + kNonceSize;
  unsigned char* tag = cipher + plain.size();
  if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) fail("no random bytes for a nonce");

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  const bool ok =
      ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce) == 1 &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad(), aad_size()) == 1 &&
      EVP_EncryptUpdate(ctx.get(), cipher, &len,
                        reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx.get(), cipher + len, &len) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
  if (!ok) fail("encrypting the secret failed");
  const std::string_view bytes(reinterpret_cast<const char*>(out.data()), out.size());
  return std::string(kGcmPrefix) + encode_base64(bytes);
}

std::string unprotect(const std::string& value, const std::string& machine_id) {
  if (value.starts_with(kDpapiPrefix) || value.starts_with(kUserOnlyDpapiPrefix)) {
    fail_unreadable("the value was protected on Windows and can only be read there");
  }
  if (value.starts_with(kUserOnlyGcmPrefix)) {
    fail_unreadable("the value was protected by an earlier version, not bound to this machine");
  }
  if (!value.starts_with(kGcmPrefix)) return value;

  const std::vector<unsigned char> data = base64_decode(std::string_view(value).substr(kGcmPrefix.size()));
  if (data.size() < kNonceSize + kTagSize) fail_unreadable("the protected value is damaged (too short)");
  const unsigned char* nonce = data.data();
  const unsigned char* cipher = nonce + kNonceSize;
  const std::size_t cipher_size = data.size() - kNonceSize - kTagSize;
  std::vector<unsigned char> tag(cipher + cipher_size, cipher + cipher_size + kTagSize);

  KeyHolder key;
  load_key(key.bytes);
  bind_to_machine(key.bytes, machine_id);
  std::vector<unsigned char> plain(cipher_size + 1);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  int total = 0;
  bool ok =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad(), aad_size()) == 1 &&
      EVP_DecryptUpdate(ctx.get(), plain.data(), &len, cipher, static_cast<int>(cipher_size)) == 1;
  total = len;
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
       EVP_DecryptFinal_ex(ctx.get(), plain.data() + total, &len) == 1;
  if (!ok) {
    OPENSSL_cleanse(plain.data(), plain.size());
    fail_unreadable("the protected value was changed, or made under another key or on another machine");
  }
  total += len;
  std::string out(reinterpret_cast<const char*>(plain.data()), static_cast<std::size_t>(total));
  OPENSSL_cleanse(plain.data(), plain.size());
  return out;
}

}  // namespace kestrix::secret_store
