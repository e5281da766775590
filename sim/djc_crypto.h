// What the services compute to check a client: the AMS anti-forgery token of a skey, and the
// opening of the DJC signature sDjcSign (RSA with the private half of the program's public key,
// then AES-128-ECB with the deployment's signing key).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <openssl/evp.h>

namespace kestrix::sim {

// The AMS token (g_tk / p_tk) of a skey: 31-bit hash over its UTF-8 bytes, start value 5381.
std::uint32_t ams_token(std::string_view skey);

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using PrivateKey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Reads a PEM private key; throws std::runtime_error when the file is missing or holds none.
PrivateKey load_private_key(const std::string& pem_path);

// The four parts of an opened signature "qq+deviceid+milliseconds+appversion".
struct DjcSignText {
  std::string qq;
  std::string device_id;
  std::string millis;
  std::string app_version;
};

// Opens an sDjcSign value (lower-case hex). Throws std::runtime_error naming what is wrong: not
// hex, RSA or AES decryption failure, or a text that doesn't have four "+"-separated parts.
DjcSignText open_djc_sign(EVP_PKEY* key, std::string_view aes_key, std::string_view hex);

}  // namespace kestrix::sim
