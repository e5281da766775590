// A throw-away certificate authority made at start-up, and the server certificate it signs for
// every host name of the stand-in. Only the CA certificate leaves the process (sim-ca.pem), so
// the program can trust the stand-in without turning verification off.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace kestrix::sim {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct EvpPkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

struct Credentials {
  std::unique_ptr<X509, X509Free> ca_cert;
  std::unique_ptr<X509, X509Free> server_cert;
  std::unique_ptr<EVP_PKEY, EvpPkeyFree> server_key;
};

// A fresh CA (EC P-256) and a server certificate signed by it whose subjectAltNames are the
// given DNS names and the IP address 127.0.0.1. Throws std::runtime_error on any OpenSSL failure.
Credentials make_credentials(const std::vector<std::string>& dns_names);

// The certificate in PEM form.
std::string to_pem(X509* cert);

}  // namespace kestrix::sim
