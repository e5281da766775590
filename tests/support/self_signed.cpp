/*
 * Builds the certificate field by field in memory and signs it with its own key, so the same
 * certificate serves as server identity and trust anchor.
 */
#include "support/self_signed.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace kestrix::test {
namespace {

void add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Issuer and subject are the same certificate, as it is self-signed.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

}  // namespace

SelfSigned::SelfSigned() : key(EVP_EC_gen("P-256")), cert(X509_new()) {
  // Versions count from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from a minute ago, which tolerates small clock differences, until an hour from now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("kestrix test"),
                             -1, -1, 0);
  X509_set_issuer_name(cert, name);
  add_extension(cert, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert, NID_subject_alt_name, "IP:127.0.0.1");
  // Signing comes last because the signature covers all the fields set above.
  X509_sign(cert, key, EVP_sha256());
}

SelfSigned::~SelfSigned() {
  X509_free(cert);
  EVP_PKEY_free(key);
}

void SelfSigned::write_pem(const std::string& path) const {
  BIO* bio = BIO_new_file(path.c_str(), "w");
  PEM_write_bio_X509(bio, cert);
  BIO_free(bio);
}

}  // namespace kestrix::test
