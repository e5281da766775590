// Tokens and signatures the services expect: the AMS anti-forgery token, the DJC app signature
// (AES-128-ECB, then RSA PKCS#1 v1.5 under the shipped public key) and the AMS flow tag.
#include "config/sign.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include "core/files.h"
#include "core/text.h"

namespace kestrix {

namespace {

struct EvpCipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct EvpPkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct EvpPkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, EvpCipherCtxFree>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, EvpPkeyCtxFree>;

// OpenSSL's last error text for an exception message.
std::string openssl_error(const std::string& what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return what;
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return fmt::format("{}: {}", what, buf);
}

// A DER RSA public key is under a kilobyte even for 4096-bit keys.
constexpr std::size_t kMaxPublicKeySize = 64 * 1024;

std::string read_binary_file(const std::string& path) {
  try {
    return read_outside_file(path, TextFormat::plain, kMaxPublicKeySize);
  } catch (const FileError& e) {
    throw std::runtime_error(fmt::format("无法读取RSA公钥文件 {}（{}）", full_path(path), e.what()));
  }
}

// The RSA public key of a DER SubjectPublicKeyInfo file.
PkeyPtr decode_rsa_public_key(const std::string& der, const std::string& path) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  PkeyPtr key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
  if (!key) {
    throw std::runtime_error(openssl_error(fmt::format("{} 不是DER格式的公钥", path)));
  }
  if (EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA) {
    throw std::runtime_error(fmt::format("{} 中的公钥不是RSA公钥", path));
  }
  return key;
}

// Every account signs with the same key file each time the configuration is loaded, and decoding
// the key costs far more than the signature itself: the last key decoded is kept with the bytes it
// came from, and a file whose bytes differ is decoded anew. Never destroyed, like OpenSSL's own
// state that it belongs to.
struct DecodedKey {
  std::mutex mutex;
  std::string der;
  PkeyPtr key;
};

PkeyPtr load_rsa_public_key(const std::string& path) {
  static DecodedKey* const last = new DecodedKey;
  const std::string der = read_binary_file(path);
  std::lock_guard lock(last->mutex);
  if (!last->key || last->der != der) {
    PkeyPtr key = decode_rsa_public_key(der, path);
    last->key = std::move(key);
    last->der = der;
  }
  if (EVP_PKEY_up_ref(last->key.get()) != 1) throw std::runtime_error(openssl_error("RSA公钥引用失败"));
  return PkeyPtr(last->key.get());
}

// RSAES-PKCS1-v1_5 encryption of `data` under `key`.
std::string rsa_pkcs1_encrypt(EVP_PKEY* key, const std::string& data) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) {
    throw std::runtime_error(openssl_error("RSA加密初始化失败"));
  }
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t out_len = 0;
  if (EVP_PKEY_encrypt(ctx.get(), nullptr, &out_len, in, data.size()) <= 0) {
    throw std::runtime_error(openssl_error("RSA加密失败"));
  }
  std::string out(out_len, '\0');
  if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &out_len, in,
                       data.size()) <= 0) {
    throw std::runtime_error(openssl_error("RSA加密失败"));
  }
  out.resize(out_len);
  return out;
}

}  // namespace

std::int64_t getACSRFTokenForAMS(std::string_view skey) {
  // Unsigned 32-bit arithmetic wraps like the service's unmasked running value does in its
  // low 32 bits, which are all the final 31-bit mask keeps.
  std::uint32_t token = static_cast<std::uint32_t>(init_token_value);
  for (unsigned char b : skey) {
    token = token + b + ((token << 5) & 0x7fffffffU);
  }
  return static_cast<std::int64_t>(token & 0x7fffffffU);
}

AESCipher::AESCipher(std::string key) : key_(std::move(key)) {}

std::string AESCipher::pad(std::string_view text) {
  const std::size_t n = BLOCK_SIZE - text.size() % BLOCK_SIZE;
  std::string padded(text);
  padded.append(n, static_cast<char>(n));
  return padded;
}

// The cipher's implementation, looked up once: given EVP_aes_128_ecb(), OpenSSL looks it up in
// its providers again at every initialisation, which cost more than the encryption itself.
namespace {
const EVP_CIPHER* aes_128_ecb() {
  static const EVP_CIPHER* const fetched = EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr);
  return fetched != nullptr ? fetched : EVP_aes_128_ecb();
}
}  // namespace

std::string AESCipher::encrypt(std::string_view text) const {
  if (key_.size() != BLOCK_SIZE) {
    throw std::runtime_error(
        fmt::format("AES密钥长度应为{}字节，实际为{}字节", BLOCK_SIZE, key_.size()));
  }
  const std::string padded = pad(text);
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), aes_128_ecb(), nullptr,
                         reinterpret_cast<const unsigned char*>(key_.data()), nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    throw std::runtime_error(openssl_error("AES加密初始化失败"));
  }
  std::string out(padded.size(), '\0');
  int len = 0;
  int final_len = 0;
  auto* out_ptr = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_EncryptUpdate(ctx.get(), out_ptr, &len,
                        reinterpret_cast<const unsigned char*>(padded.data()),
                        static_cast<int>(padded.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out_ptr + len, &final_len) != 1) {
    throw std::runtime_error(openssl_error("AES加密失败"));
  }
  out.resize(static_cast<std::size_t>(len + final_len));
  return out;
}

void check_rsa_public_key(const std::string& rsa_public_key_file) { load_rsa_public_key(rsa_public_key_file); }

std::string getDjcSignParams(const std::string& aes_key, const std::string& rsa_public_key_file,
                             const std::string& qq_number, const std::string& sDeviceID,
                             int app_version) {
  const std::int64_t nowMillSecond = getMillSecondsUnix();
  const std::string dataToSign =
      fmt::format("{}+{}+{}+{}", qq_number, sDeviceID, nowMillSecond, app_version);
  const std::string encrypted = AESCipher(aes_key).encrypt(dataToSign);
  const PkeyPtr key = load_rsa_public_key(rsa_public_key_file);
  return to_hex(rsa_pkcs1_encrypt(key.get(), encrypted));
}

std::int64_t getMillSecondsUnix() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string uin2qq(std::string_view uin) {
  if (uin.empty()) return {};
  std::string_view rest = uin.substr(1);
  const auto first_nonzero = rest.find_first_not_of('0');
  if (first_nonzero == std::string_view::npos) return {};
  return std::string(rest.substr(first_nonzero));
}

std::string rand6() {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmnopqrstuvwxyz";
  static_assert(sizeof alphabet - 1 == 62);
  // One generator per thread: no locking, and each is seeded from the system's entropy.
  thread_local std::mt19937 generator = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    return std::mt19937(seed);
  }();
  std::uniform_int_distribution<int> pick(0, 61);
  std::string out(6, '\0');
  for (char& c : out) c = alphabet[pick(generator)];
  return out;
}

std::string make_s_milo_tag(std::string_view iActivityId, std::string_view iFlowId,
                            std::string_view uin) {
  return fmt::format("AMS-MILO-{}-{}-{}-{}-{}", iActivityId, iFlowId, uin, getMillSecondsUnix(),
                     rand6());
}

}  // namespace kestrix
