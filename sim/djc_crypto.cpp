/*
 * Computes the AMS token and opens an sDjcSign layer by layer: hex to bytes, RSA, AES, then a
 * split at "+". Each layer throws std::runtime_error on input it can't take, so the caller gets
 * either four parts or an exception. The cipher contexts sit in unique_ptrs and are freed on the
 * throwing paths too.
 */
#include "djc_crypto.h"

#include <cstdio>
#include <stdexcept>
#include <vector>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace kestrix::sim {

std::uint32_t ams_token(std::string_view skey) {
  std::uint32_t token = 5381;
  // Iterating as unsigned char makes bytes above 127 add as positive values. The sum may wrap at
  // 32 bits; the return cuts it to 31. For "a": 5381 + 97 + 172192 = 177670. An empty skey gives
  // 5381.
  for (unsigned char b : skey) token = token + b + ((token << 5) & 0x7fffffffu);
  return token & 0x7fffffffu;
}

PrivateKey load_private_key(const std::string& pem_path) {
  std::FILE* f = std::fopen(pem_path.c_str(), "rb");
  if (!f) throw std::runtime_error("cannot open private key file " + pem_path);
  EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  // Closed before the key is tested, so the failure path doesn't leak the file.
  std::fclose(f);
  if (!key) throw std::runtime_error("no private key in " + pem_path);
  return PrivateKey(key);
}

namespace {

std::vector<unsigned char> from_hex(std::string_view hex) {
  if (hex.empty() || hex.size() % 2 != 0) throw std::runtime_error("not a hex text of even length");
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    throw std::runtime_error("not lower-case hex");
  };
  std::vector<unsigned char> out(hex.size() / 2);
  // Two digits make one byte: "1f" is 1 * 16 + 15 = 31.
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<unsigned char>(nibble(hex[2 * i]) * 16 + nibble(hex[2 * i + 1]));
  return out;
}

std::vector<unsigned char> rsa_decrypt(EVP_PKEY* key, const std::vector<unsigned char>& in) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr),
                                                                  EVP_PKEY_CTX_free);
  // The call with a null output only asks for the largest possible size. The second call sets
  // `len` to the real length, which is shorter because of the padding, hence the resize.
  std::size_t len = 0;
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
      EVP_PKEY_decrypt(ctx.get(), nullptr, &len, in.data(), in.size()) <= 0)
    throw std::runtime_error("RSA decryption set-up failed");
  std::vector<unsigned char> out(len);
  if (EVP_PKEY_decrypt(ctx.get(), out.data(), &len, in.data(), in.size()) <= 0) {
    // OpenSSL's error queue belongs to the thread; entries left in it could be taken for the
    // failure of a later call.
    ERR_clear_error();
    throw std::runtime_error("RSA decryption failed");
  }
  out.resize(len);
  return out;
}

std::string aes_ecb_decrypt(std::string_view key, const std::vector<unsigned char>& in) {
  if (key.size() != 16) throw std::runtime_error("the AES key is not 16 bytes");
  if (in.empty() || in.size() % 16 != 0) throw std::runtime_error("AES text is not whole blocks");
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  // One spare block, since EVP_DecryptUpdate may need room for more than its input. The final call
  // strips the padding, so n1 + n2 is the length of the plain text.
  std::vector<unsigned char> out(in.size() + 16);
  int n1 = 0, n2 = 0;
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr,
                         reinterpret_cast<const unsigned char*>(key.data()), nullptr) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out.data(), &n1, in.data(), static_cast<int>(in.size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out.data() + n1, &n2) != 1) {
    ERR_clear_error();
    throw std::runtime_error("AES decryption failed (wrong key or padding)");
  }
  return std::string(reinterpret_cast<char*>(out.data()), static_cast<std::size_t>(n1 + n2));
}

}  // namespace

DjcSignText open_djc_sign(EVP_PKEY* key, std::string_view aes_key, std::string_view hex) {
  std::string text = aes_ecb_decrypt(aes_key, rsa_decrypt(key, from_hex(hex)));
  // Starting with one empty part makes three "+" give four parts. Empty parts count as well, so
  // their contents are for the caller to check.
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == '+') parts.emplace_back();
    else parts.back() += c;
  }
  if (parts.size() != 4) throw std::runtime_error("signed text \"" + text + "\" has not four parts");
  return {parts[0], parts[1], parts[2], parts[3]};
}

}  // namespace kestrix::sim
