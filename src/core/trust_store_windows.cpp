#include "core/trust_store.h"

#include <windows.h>
#include <wincrypt.h>

#include <openssl/crypto.h>
#include <openssl/err.h>

namespace kestrix::http {

// The certificates of the "ROOT" store, as the system's own TLS would trust them: each one
// decoded once into the OpenSSL store. Expired or otherwise unusable ones are left to the chain
// check, which ignores them as it would in the system's store.
int add_system_certificates(X509_STORE* store) {
  HCERTSTORE system_store = CertOpenSystemStoreW(0, L"ROOT");
  if (system_store == nullptr) return 0;
  int added = 0;
  for (PCCERT_CONTEXT context = CertEnumCertificatesInStore(system_store, nullptr); context != nullptr;
       context = CertEnumCertificatesInStore(system_store, context)) {
    if (context->dwCertEncodingType != X509_ASN_ENCODING) continue;
    const unsigned char* der = context->pbCertEncoded;
    X509* cert = d2i_X509(nullptr, &der, static_cast<long>(context->cbCertEncoded));
    if (cert == nullptr) continue;
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  CertCloseStore(system_store, 0);
  ERR_clear_error();  // a certificate that is in the store twice is no failure
  return added;
}

void keep_openssl_configuration_out() {
  // The first initialisation decides: later ones (libcurl's asks for the configuration) find
  // the configuration step done.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
}

}  // namespace kestrix::http
