// A self-signed certificate for 127.0.0.1 with its key, made afresh for a test's TLS server.
#pragma once

#include <string>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace kestrix::test {

struct SelfSigned {
  SelfSigned();
  ~SelfSigned();
  SelfSigned(const SelfSigned&) = delete;
  SelfSigned& operator=(const SelfSigned&) = delete;

  // The certificate as PEM, for the client to trust.
  void write_pem(const std::string& path) const;

  EVP_PKEY* key;
  X509* cert;
};

}  // namespace kestrix::test
