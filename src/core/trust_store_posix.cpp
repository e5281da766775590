#include "core/trust_store.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/x509_vfy.h>

namespace kestrix::http {

// The same sources libcurl would load for every connection itself: its built-in bundle file and
// certificate folder (looked up by subject hash when a chain needs one), or OpenSSL's defaults.
int add_system_certificates(X509_STORE* store) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  int added = 0;
  if (info->cainfo != nullptr && X509_STORE_load_file(store, info->cainfo) == 1) ++added;
  if (info->capath != nullptr && X509_STORE_load_path(store, info->capath) == 1) ++added;
  if (added == 0 && X509_STORE_set_default_paths(store) == 1) ++added;
  ERR_clear_error();
  return added;
}

}  // namespace kestrix::http
