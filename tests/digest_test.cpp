// The base64 of the push services' signs, mail bodies and protected values: both directions over
// OpenSSL, and the decoder's refusal of everything but the standard padded form.
#include "core/digest.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace kestrix {
namespace {

TEST(Base64, EncodesAndDecodesPaddedText) {
  using namespace std::string_literals;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""}, {"TQ==", "M"}, {"TWE=", "Ma"}, {"TWFu", "Man"}, {"/+8A", "\xff\xef\x00"s},
      {"5Lit5paH", "中文"}};
  for (const auto& [text, bytes] : cases) {
    EXPECT_EQ(encode_base64(bytes), text) << text;
    EXPECT_EQ(decode_base64(text), bytes) << text;
  }
}

TEST(Base64, DecoderRefusesAllButTheStandardForm) {
  // Missing or extra padding, padding inside, blanks and line breaks (which OpenSSL's own
  // decoder would pass over), the URL-safe alphabet.
  for (const char* bad : {"TQ=", "T===", "TW=u", "TW u", "TQ==TWFu", "TWF\n", " TWFu", "TWFu ",
                          "\tTWFu", "TW-_", "===="}) {
    EXPECT_EQ(decode_base64(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace kestrix
