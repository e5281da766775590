/*
 * Builds a chain of two certificates in memory: a self-signed CA, and a server certificate signed
 * with the CA's key. new_cert fills in what both share; make_credentials then adds issuer and
 * extensions and signs last, because the signature covers everything set before it. The CA's
 * private key is a local of make_credentials and is freed on return, so nothing more can be signed
 * under that CA.
 */
#include "tls_ca.h"

#include <random>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace kestrix::sim {

namespace {

void ensure(bool ok, const char* what) {
  if (ok) return;
  // Takes the oldest entry of the thread's OpenSSL error queue; when the queue is empty, the
  // caller's text still names the step that failed.
  unsigned long e = ERR_get_error();
  char buf[256] = {0};
  ERR_error_string_n(e, buf, sizeof buf);
  throw std::runtime_error(std::string(what) + ": " + buf);
}

std::unique_ptr<EVP_PKEY, EvpPkeyFree> make_key() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  ensure(key != nullptr, "key generation");
  return std::unique_ptr<EVP_PKEY, EvpPkeyFree>(key);
}

void set_name(X509_NAME* name, const std::string& cn) {
  ensure(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char*>("kestrix-sim"), -1, -1, 0) == 1,
         "subject O");
  ensure(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0) == 1,
         "subject CN");
}

void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context supplies the public key that "hash" digests and the issuer whose identifier
  // "keyid" copies, so both certificates need these in place before the call.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  ensure(ext != nullptr, "certificate extension");
  // X509_add_ext stores a copy, so the extension made here is still ours to free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate valid from an hour ago for 30 days, with a random serial number.
std::unique_ptr<X509, X509Free> new_cert(EVP_PKEY* key, const std::string& cn) {
  std::unique_ptr<X509, X509Free> cert(X509_new());
  ensure(cert != nullptr, "X509_new");
  // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  std::random_device rd;
  // The first 32-bit draw shifted by 31 stays below 2^63, and so does the XOR with the second, so
  // the serial fits 63 bits.
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()),
                          (static_cast<std::uint64_t>(rd()) << 31) ^ rd());
  // The hour in the past keeps the certificate acceptable to a peer whose clock runs a little
  // behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  ensure(X509_set_pubkey(cert.get(), key) == 1, "set public key");
  set_name(X509_get_subject_name(cert.get()), cn);
  return cert;
}

}  // namespace

Credentials make_credentials(const std::vector<std::string>& dns_names) {
  Credentials c;
  auto ca_key = make_key();
  c.ca_cert = new_cert(ca_key.get(), "kestrix-sim throw-away CA");
  X509* ca = c.ca_cert.get();
  ensure(X509_set_issuer_name(ca, X509_get_subject_name(ca)) == 1, "CA issuer");
  // pathlen:0 lets this CA sign server certificates but no further CA.
  add_ext(ca, ca, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
  add_ext(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
  // Has to be present before the server certificate is made, whose authority key identifier is
  // copied from it.
  add_ext(ca, ca, NID_subject_key_identifier, "hash");
  ensure(X509_sign(ca, ca_key.get(), EVP_sha256()) > 0, "sign CA");

  c.server_key = make_key();
  c.server_cert = new_cert(c.server_key.get(), dns_names.empty() ? "localhost" : dns_names.front());
  X509* srv = c.server_cert.get();
  ensure(X509_set_issuer_name(srv, X509_get_subject_name(ca)) == 1, "server issuer");
  std::string san;
  for (const auto& n : dns_names) san += "DNS:" + n + ",";
  san += "IP:127.0.0.1";
  add_ext(srv, ca, NID_basic_constraints, "critical,CA:FALSE");
  add_ext(srv, ca, NID_key_usage, "critical,digitalSignature,keyEncipherment");
  add_ext(srv, ca, NID_ext_key_usage, "serverAuth");
  add_ext(srv, ca, NID_subject_alt_name, san);
  add_ext(srv, ca, NID_subject_key_identifier, "hash");
  add_ext(srv, ca, NID_authority_key_identifier, "keyid:always");
  // X509_sign returns the signature's size, hence the test for more than zero rather than for 1.
  ensure(X509_sign(srv, ca_key.get(), EVP_sha256()) > 0, "sign server certificate");
  return c;
}

std::string to_pem(X509* cert) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  ensure(bio && PEM_write_bio_X509(bio.get(), cert) == 1, "PEM encoding");
  char* data = nullptr;
  // The data belongs to the BIO and has no terminating NUL, so it is copied by length before the
  // BIO is freed.
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(len));
}

}  // namespace kestrix::sim
