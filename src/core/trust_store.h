// The system's trusted certificates, put into an OpenSSL store: the bundle that libcurl was built
// to use on POSIX systems, the "ROOT" certificate store of the current user on Windows.
#pragma once

#include <openssl/x509.h>

namespace kestrix::http {

// Adds the system's certificates to `store`; returns how many were added or are found on demand
// (a certificate folder counts as one). Never throws.
int add_system_certificates(X509_STORE* store);

// Called first thing in main(), before anything uses OpenSSL. The Windows program's OpenSSL is
// built with a folder of the build machine as its configuration folder: on a user's machine that
// path (C:\var\cache\...) is one any local user may create, and a configuration file there could
// make OpenSSL load a module of theirs into this program. There OpenSSL reads no configuration
// file at all, nor one named by OPENSSL_CONF. Elsewhere the system's own configuration, which
// only its administrator writes, applies as before.
void keep_openssl_configuration_out();

}  // namespace kestrix::http
