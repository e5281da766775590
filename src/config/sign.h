// Tokens and signatures the services expect besides the login cookies: the AMS anti-forgery
// token (sent as g_tk and p_tk), the DJC app signature sDjcSign, and the AMS flow tag.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrix {

// The DJC app version carried by the signature, cookies, headers and queries.
inline constexpr int appVersion = 106;

// Start value of the AMS token hash.
inline constexpr std::int64_t init_token_value = 5381;

// The AMS token of a skey: a 31-bit hash over its UTF-8 bytes (empty skey gives 5381).
std::int64_t getACSRFTokenForAMS(std::string_view skey);

// AES-128-ECB with PKCS#7 padding over the bytes of a 16-character key.
class AESCipher {
 public:
  static constexpr std::size_t BLOCK_SIZE = 16;
  explicit AESCipher(std::string key);
  // The text padded to a multiple of BLOCK_SIZE (a whole block when already a multiple).
  static std::string pad(std::string_view text);
  // pad(text) encrypted; throws std::runtime_error on a key of the wrong length.
  std::string encrypt(std::string_view text) const;

 private:
  std::string key_;
};

// The DJC signature: "qq+device id+milliseconds+app version" AES-encrypted, then RSA
// (PKCS#1 v1.5) encrypted under the DER public key file, as lower-case hex. Throws
// std::runtime_error when the key file is missing or holds no RSA public key.
std::string getDjcSignParams(const std::string& aes_key, const std::string& rsa_public_key_file,
                             const std::string& qq_number, const std::string& sDeviceID,
                             int app_version);

// The DER file of the signature's RSA public key, in the working directory.
inline constexpr const char* public_key_file = "public_key.der";

// Reads the DER public key file as the signature does; throws std::runtime_error when it is
// missing or holds no RSA public key.
void check_rsa_public_key(const std::string& rsa_public_key_file);

// Wall-clock milliseconds since the Unix epoch.
std::int64_t getMillSecondsUnix();

// The QQ number of a uin in cookie form: the first character dropped, then leading zeros.
std::string uin2qq(std::string_view uin);

// Six characters drawn uniformly from A-Z, 0-9 and a-z.
std::string rand6();

// "AMS-MILO-{iActivityId}-{iFlowId}-{uin}-{milliseconds}-{rand6}".
std::string make_s_milo_tag(std::string_view iActivityId, std::string_view iFlowId,
                            std::string_view uin);

}  // namespace kestrix
