/*
 * Computes HMAC-SHA256 and base64 through OpenSSL; the two functions share no state and can be
 * called in any order.
 */
#include "core/digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

namespace kestrix {

std::string hmac_sha256(std::string_view key, std::string_view message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // An empty key or message is a valid input; OpenSSL wants a non-null pointer for either.
  static const unsigned char kNothing = 0;
  const auto* key_bytes = key.empty() ? &kNothing : reinterpret_cast<const unsigned char*>(key.data());
  const auto* message_bytes =
      message.empty() ? &kNothing : reinterpret_cast<const unsigned char*>(message.data());
  if (HMAC(EVP_sha256(), key_bytes, static_cast<int>(key.size()), message_bytes, message.size(), digest,
           &length) == nullptr) {
    throw std::runtime_error("HMAC-SHA256 failed");
  }
  // Built with an explicit length because the raw digest may contain zero bytes.
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string encode_base64(std::string_view bytes) {
  // Every started group of 3 bytes gives 4 characters, and EVP_EncodeBlock adds a terminating
  // zero: 5 bytes need 4 * 2 + 1 = 9. The resize below drops that zero.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace kestrix
