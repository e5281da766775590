// Secrets at rest on Windows: the DPAPI form of the cached skey, read back by the same user,
// and the values it must refuse.
#include "service/secret_store.h"

#include <string>

#include <gtest/gtest.h>

namespace kestrix::secret_store {
namespace {

TEST(SecretStoreWindows, RoundTripThroughDpapi) {
  for (const char* text : {"@AbCdEf123", "", "含中文的值 with spaces"}) {
    const std::string plain = text;
    const std::string value = protect(plain);
    EXPECT_TRUE(value.starts_with(kDpapiPrefix)) << value;
    if (!plain.empty()) {
      EXPECT_EQ(value.find(plain), std::string::npos) << "the plain text shows in " << value;
    }
    EXPECT_EQ(unprotect(value), plain);
  }
}

TEST(SecretStoreWindows, PlainValuesOfOlderFilesPassThrough) {
  EXPECT_EQ(unprotect("@OldSkey01"), "@OldSkey01");
}

TEST(SecretStoreWindows, RefusesWhatItCannotRecover) {
  std::string tampered = protect("@AbCdEf123");
  // A character inside the protected blob, away from the base64 padding.
  const std::size_t at = kDpapiPrefix.size() + (tampered.size() - kDpapiPrefix.size()) / 2;
  tampered[at] = tampered[at] == 'A' ? 'B' : 'A';

  for (const std::string& value : {tampered, std::string(kDpapiPrefix),
                                  std::string(kDpapiPrefix) + "!!!not base64!!!",
                                  std::string(kGcmPrefix) + "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}) {
    EXPECT_THROW(unprotect(value), SecretStoreError) << value;
  }
}

}  // namespace
}  // namespace kestrix::secret_store
