// The system's certificates in an OpenSSL store: what a chain is judged against.
#include "core/trust_store.h"
#include "support/self_signed.h"

#include <memory>
#include <string>

#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace kestrix::http {
namespace {

using StorePtr = std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// The bundle libcurl was built to read, "" when this system has none.
std::string system_bundle() {
  const char* path = curl_version_info(CURLVERSION_NOW)->cainfo;
  return path != nullptr && ::access(path, R_OK) == 0 ? path : "";
}

CertPtr first_certificate(const std::string& path) {
  const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(path.c_str(), "r"), &BIO_free);
  return CertPtr(bio ? PEM_read_bio_X509_AUX(bio.get(), nullptr, nullptr, nullptr) : nullptr, &X509_free);
}

// X509_V_OK or the reason the certificate is not trusted by `store`.
int verify(X509_STORE* store, X509* cert) {
  const std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(),
                                                                         &X509_STORE_CTX_free);
  if (!ctx || X509_STORE_CTX_init(ctx.get(), store, cert, nullptr) != 1) return -1;
  X509_verify_cert(ctx.get());
  return X509_STORE_CTX_get_error(ctx.get());
}

int certificates_held(X509_STORE* store) { return sk_X509_OBJECT_num(X509_STORE_get0_objects(store)); }

TEST(TrustStore, TheSystemBundleIsReadOnlyWhenAChainNeedsItAndThenTrusted) {
  const std::string bundle = system_bundle();
  if (bundle.empty()) GTEST_SKIP() << "no certificate bundle on this system";
  const CertPtr root = first_certificate(bundle);
  ASSERT_TRUE(root);

  StorePtr store(X509_STORE_new(), &X509_STORE_free);
  ASSERT_GE(add_system_certificates(store.get()), 1);
  EXPECT_EQ(certificates_held(store.get()), 0) << "the bundle was decoded before any chain needed it";

  // A root of the bundle is trusted: the store finds it once the bundle is read.
  EXPECT_EQ(verify(store.get(), root.get()), X509_V_OK);
  const int held = certificates_held(store.get());
  EXPECT_GT(held, 1);

  // A certificate of nobody the system trusts is refused, and the bundle is not read again.
  const test::SelfSigned stranger;
  EXPECT_NE(verify(store.get(), stranger.cert), X509_V_OK);
  EXPECT_EQ(certificates_held(store.get()), held);
}

}  // namespace
}  // namespace kestrix::http
