// The system's trusted certificates, put into an OpenSSL store: the bundle that libcurl was built
// to use on POSIX systems, the "ROOT" certificate store of the current user on Windows.
#pragma once

#include <openssl/x509.h>

namespace kestrix::http {

// Adds the system's certificates to `store`; returns how many were added or are found on demand
// (a certificate folder counts as one). Never throws.
int add_system_certificates(X509_STORE* store);

}  // namespace kestrix::http
