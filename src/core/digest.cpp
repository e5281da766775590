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

std::optional<std::string> decode_base64(std::string_view text) {
  // OpenSSL's decoder passes over blanks around the text and takes any padding it meets: what
  // it would accept beyond the standard form is refused here first.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  while (pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  if (pad > 2) return std::nullopt;
  for (std::size_t i = 0; i < text.size() - pad; ++i) {
    const char c = text[i];
    const bool digit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '+' || c == '/';
    if (!digit) return std::nullopt;
  }
  std::string out(text.size() / 4 * 3, '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
  if (length < 0) return std::nullopt;
  // Each "=" stands for a zero byte that the decoder counted.
  out.resize(static_cast<std::size_t>(length) - pad);
  return out;
}

}  // namespace kestrix
