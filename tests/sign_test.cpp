// Tokens and signatures: the AMS token, AES padding and encryption, the DJC signature checked by
// decrypting it with the test private key, uin conversion and the flow tag.
#include "config/sign.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "support/scratch_dir.h"

namespace kestrix {
namespace {

// The public key encrypts in getDjcSignParams and rsa_decrypt opens the result with the private
// one, so the two files must stay a pair. Paths start at the source directory, which lets the
// tests run from any working directory.
const std::string kPublicKey = std::string(KESTRIX_SOURCE_DIR) + "/resources/public_key.der";
const std::string kPrivateKey = std::string(KESTRIX_SOURCE_DIR) + "/sim/test_private_key.pem";
// Exactly 16 characters, the key length AES-128 needs: aes_decrypt_raw hands over a bare pointer,
// so OpenSSL can't notice a shorter key.
const std::string kAesKey = "djg4bt5z8m2r3t6p";

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Turns two digits at a time into one byte, so "2c" gives 0x2c; an odd last digit is dropped, and
// a pair that doesn't start with a hex digit makes std::stoi throw.
std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::string to_hex(const std::string& bytes) {
  std::string out;
  char buf[3];
  // The bytes are taken as unsigned: a negative char would be sign-extended and print as ffffffc5
  // instead of c5, which buf has no room for.
  for (unsigned char b : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

// Undoes the outer layer of a signature and returns the AES ciphertext inside it. The padding mode
// must match the one used for encrypting.
std::string rsa_decrypt(const std::string& cipher) {
  FILE* f = std::fopen(kPrivateKey.c_str(), "r");
  EXPECT_NE(f, nullptr);
  PkeyPtr key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  EXPECT_TRUE(key);
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
  EXPECT_EQ(EVP_PKEY_decrypt_init(ctx.get()), 1);
  EXPECT_GT(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING), 0);
  const auto* in = reinterpret_cast<const unsigned char*>(cipher.data());
  std::size_t len = 0;
  // With no output buffer this call only reports an upper bound for the size. The second call
  // takes len as the buffer's size and sets it to the real length, hence the resize.
  EXPECT_EQ(EVP_PKEY_decrypt(ctx.get(), nullptr, &len, in, cipher.size()), 1);
  std::string out(len, '\0');
  EXPECT_EQ(EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, in,
                             cipher.size()),
            1);
  out.resize(len);
  return out;
}

// AES-128-ECB decryption without removing the padding, so the test can check it.
std::string aes_decrypt_raw(const std::string& key, const std::string& cipher) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  EXPECT_EQ(EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr,
                               reinterpret_cast<const unsigned char*>(key.data()), nullptr),
            1);
  // With padding off, OpenSSL leaves the padding bytes in the output and accepts only whole
  // blocks. The output is then as long as the input, so a buffer of cipher.size() is enough.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  std::string out(cipher.size(), '\0');
  int len = 0, fin = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  EXPECT_EQ(EVP_DecryptUpdate(ctx.get(), o, &len,
                              reinterpret_cast<const unsigned char*>(cipher.data()),
                              static_cast<int>(cipher.size())),
            1);
  EXPECT_EQ(EVP_DecryptFinal_ex(ctx.get(), o + len, &fin), 1);
  out.resize(static_cast<std::size_t>(len + fin));
  return out;
}

TEST(SignToken, KnownValues) {
  struct Case {
    std::string skey;
    std::int64_t token;
  };
  const Case cases[] = {
      {"", 5381},
      {"abc", 193485963},
      // The running value passes 32 bits here, so the wrap-around matters.
      {"@abcdefghijklmnop", 1744636781},
      // Bit 31 of the 32-bit value is set here: only the final mask clears it.
      {"abcdef", 1900596090},
      // Hashed over the UTF-8 bytes (e4 bd a0 e5 a5 bd), not over code points.
      {"\xe4\xbd\xa0\xe5\xa5\xbd", 695135277},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(getACSRFTokenForAMS(c.skey), c.token) << c.skey;
  }
}

// Padding is added even to text that already fills its blocks: 64 bytes grow to 80 with sixteen
// bytes of value 16, and 66 grow to 80 with fourteen. The last byte therefore tells how many to
// remove.
TEST(SignAes, PadsToWholeBlocks) {
  EXPECT_EQ(AESCipher::pad("").size(), 16u);
  EXPECT_EQ(AESCipher::pad(std::string(15, 'a')), std::string(15, 'a') + '\x01');
  EXPECT_EQ(AESCipher::pad(std::string(64, 'a')), std::string(64, 'a') + std::string(16, '\x10'));
  EXPECT_EQ(AESCipher::pad(std::string(66, 'a')).size(), 80u);
}

// Two equal blocks go in and 48 bytes come out, the third block being pure padding. A key of the
// wrong length must throw.
TEST(SignAes, EncryptsEcbBlocksWithTheKeyBytes) {
  // FIPS-197 appendix C.1 vector: the first block is the plain AES-128 result.
  std::string key;
  for (int i = 0; i < 16; ++i) key.push_back(static_cast<char>(i));
  const std::string plain = from_hex("00112233445566778899aabbccddeeff");
  const std::string out = AESCipher(key).encrypt(plain + plain);
  ASSERT_EQ(out.size(), 48u);
  EXPECT_EQ(to_hex(out.substr(0, 16)), "69c4e0d86a7b0430d8cdb78070b4c55a");
  EXPECT_EQ(out.substr(0, 16), out.substr(16, 16));  // ECB: equal blocks encrypt alike
  EXPECT_THROW(AESCipher("short").encrypt("x"), std::runtime_error);
}

// Peels the signature layer by layer: hex, RSA, AES, padding, then the text joined by plus signs.
// Here the text has 9 + 1 + 36 + 1 + 13 + 1 + 3 = 64 characters, so AES gives 80 bytes, which fit
// in one 128-byte RSA block.
TEST(SignDjc, DecryptsBackToTheSignedText) {
  const std::string device = "2c1e4d7a-0b3f-4c5d-8e9f-1a2b3c4d5e6f";
  const std::int64_t before = getMillSecondsUnix();
  const std::string sign = getDjcSignParams(kAesKey, kPublicKey, "123456789", device, appVersion);
  const std::int64_t after = getMillSecondsUnix();

  ASSERT_EQ(sign.size(), 256u);  // 1024-bit modulus
  const std::string aes_out = rsa_decrypt(from_hex(sign));
  ASSERT_EQ(aes_out.size() % 16, 0u);
  const std::string padded = aes_decrypt_raw(kAesKey, aes_out);

  // The range is asserted before n is used, because a value larger than the text would make the
  // substr positions below wrap around.
  const auto n = static_cast<unsigned char>(padded.back());
  ASSERT_GE(n, 1);
  ASSERT_LE(n, 16);
  EXPECT_EQ(padded.substr(padded.size() - n), std::string(n, static_cast<char>(n)));
  const std::string text = padded.substr(0, padded.size() - n);

  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m, std::regex(R"((\d+)\+(.+)\+(\d{13})\+(\d+))"))) << text;
  EXPECT_EQ(m[1], "123456789");
  EXPECT_EQ(m[2], device);
  // The signature carries its own time, so it can't be compared with a fixed value; it must lie
  // between the clock readings taken around the call.
  const std::int64_t ms = std::stoll(m[3]);
  EXPECT_GE(ms, before);
  EXPECT_LE(ms, after);
  EXPECT_EQ(m[4], "106");
}

// PKCS#1 v1.5 encryption fills its block with random bytes, so two signatures differ even when
// made in the same millisecond.
TEST(SignDjc, IsRandomisedLowerCaseHex) {
  const std::string a = getDjcSignParams(kAesKey, kPublicKey, "10001", "dev", appVersion);
  const std::string b = getDjcSignParams(kAesKey, kPublicKey, "10001", "dev", appVersion);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), b.size());
  for (const auto& s : {a, b}) {
    EXPECT_EQ(s.find_first_not_of("0123456789abcdef"), std::string::npos) << s;
  }
}

TEST(SignDjc, RejectsMissingOrNonRsaKeyFile) {
  const test::ScratchDir dir("kestrix_sign_test");

  // An EC public key in the same DER SubjectPublicKeyInfo form.
  PkeyPtr ec(EVP_EC_gen("P-256"));
  ASSERT_TRUE(ec);
  // A null pointer makes i2d_PUBKEY allocate the buffer itself; it then belongs to the caller and
  // is released with OPENSSL_free.
  unsigned char* der = nullptr;
  const int der_len = i2d_PUBKEY(ec.get(), &der);
  ASSERT_GT(der_len, 0);
  const auto ec_file = (dir / "ec.der").string();
  std::ofstream(ec_file, std::ios::binary).write(reinterpret_cast<char*>(der), der_len);
  OPENSSL_free(der);

  const auto junk_file = (dir / "junk.der").string();
  std::ofstream(junk_file, std::ios::binary) << "not a key";

  // Three different failures must end in the same exception type: no file, a well-formed key of
  // another algorithm, and bytes that don't parse.
  for (const auto& file : {(dir / "missing.der").string(), ec_file, junk_file}) {
    EXPECT_THROW(getDjcSignParams(kAesKey, file, "10001", "dev", appVersion), std::runtime_error)
        << file;
  }
}

// The same path holds a good key, then junk, then the good key again. A key remembered by path
// alone would let the second call succeed, and a remembered failure would break the third.
TEST(SignDjc, AKeyFileChangedInPlaceIsReadAgain) {
  const test::ScratchDir dir("kestrix_sign_test");
  const auto file = (dir / "key.der").string();
  // The temporary stream is closed at the end of the statement, so the bytes are in the file
  // before the next signature reads it.
  const auto write = [&](const std::string& bytes) { std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes; };
  std::ifstream original(kPublicKey, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string key((std::istreambuf_iterator<char>(original)), std::istreambuf_iterator<char>());

  write(key);
  EXPECT_EQ(getDjcSignParams(kAesKey, file, "10001", "dev", appVersion).size(), 256u);
  write("not a key");
  EXPECT_THROW(getDjcSignParams(kAesKey, file, "10001", "dev", appVersion), std::runtime_error);
  write(key);
  const std::string sign = getDjcSignParams(kAesKey, file, "10001", "dev", appVersion);
  EXPECT_EQ(rsa_decrypt(from_hex(sign)).size() % 16, 0u);
}

// The first character goes whatever it is, so "12345" loses its 1, and then the leading zeros:
// "o0100" gives "100". An input of only zeros after the first character ends up empty, not "0".
TEST(SignUin, ToQQNumber) {
  const std::pair<std::string, std::string> cases[] = {
      {"o0123456789", "123456789"}, {"o123456789", "123456789"}, {"12345", "2345"},
      {"o0000", ""},                {"o", ""},                   {"", ""},
      {"o0100", "100"},
  };
  for (const auto& [uin, qq] : cases) EXPECT_EQ(uin2qq(uin), qq) << uin;
}

TEST(SignMiloTag, Shape) {
  const std::int64_t before = getMillSecondsUnix();
  const std::string a = make_s_milo_tag("354870", "697059", "o0123456789");
  const std::string b = make_s_milo_tag("354870", "697059", "o0123456789");
  const std::int64_t after = getMillSecondsUnix();

  std::smatch m;
  const std::regex shape(R"(AMS-MILO-354870-697059-o0123456789-(\d{13})-([A-Za-z0-9]{6}))");
  ASSERT_TRUE(std::regex_match(a, m, shape)) << a;
  const std::int64_t ms = std::stoll(m[1]);
  EXPECT_GE(ms, before);
  EXPECT_LE(ms, after);
  ASSERT_TRUE(std::regex_match(b, shape)) << b;
  // Only the random endings are compared, as both tags may carry the same millisecond. With 62
  // characters in six places, an accidental match is about one in 57 billion.
  EXPECT_NE(a.substr(a.size() - 6), b.substr(b.size() - 6));
}

// 2000 strings make 12000 draws, about 194 for each of the 62 letters and digits if they are
// equally likely, so a missing one points to the generator and not to chance.
TEST(SignRand6, UsesTheWholeAlphabet) {
  std::set<char> seen;
  for (int i = 0; i < 2000; ++i) {
    const std::string r = rand6();
    ASSERT_EQ(r.size(), 6u);
    seen.insert(r.begin(), r.end());
  }
  EXPECT_EQ(seen.size(), 62u);
  for (char c : seen) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
}

}  // namespace
}  // namespace kestrix
