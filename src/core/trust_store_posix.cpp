#include "core/trust_store.h"

#include <memory>
#include <mutex>
#include <string>

#include <unistd.h>

#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

namespace kestrix::http {
namespace {

// The bundle file, read when a chain first needs an issuer that the store does not hold yet.
// Decoding the whole system bundle (well over a hundred certificates and their keys) is the
// largest single cost of a run's first TLS connection, and a run whose services are verified by
// the extra CA alone never needs it. What is trusted is the same: the certificates go into the
// store before the first chain that looks for one of them is judged.
struct LazyBundle {
  std::string path;
  std::once_flag loaded;
};

void load_bundle(X509_STORE* store, const std::string& path) {
  const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(path.c_str(), "r"), &BIO_free);
  if (bio) {
    while (X509* cert = PEM_read_bio_X509_AUX(bio.get(), nullptr, nullptr, nullptr)) {
      X509_STORE_add_cert(store, cert);  // a certificate that is there twice is no failure
      X509_free(cert);
    }
  }
  ERR_clear_error();  // the reading ends on an expected "no start line"
}

void lazy_bundle_free(X509_LOOKUP* lookup) {
  delete static_cast<LazyBundle*>(X509_LOOKUP_get_method_data(lookup));
}

// Called only for a name that the store does not hold: reads the bundle once, then answers from
// the store as the certificate folder's lookup does (the object is the store's; the caller takes
// its own reference).
int lazy_bundle_by_subject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* ret) {
  auto* bundle = static_cast<LazyBundle*>(X509_LOOKUP_get_method_data(lookup));
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  if (bundle == nullptr || store == nullptr || type != X509_LU_X509) return 0;
  std::call_once(bundle->loaded, [&] { load_bundle(store, bundle->path); });
  X509* found = nullptr;
  if (X509_STORE_lock(store) != 1) return 0;
  X509_OBJECT* object = X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), X509_LU_X509,
                                                        const_cast<X509_NAME*>(name));
  if (object != nullptr) found = X509_OBJECT_get0_X509(object);
  X509_STORE_unlock(store);
  if (found == nullptr || X509_OBJECT_set1_X509(ret, found) != 1) return 0;
  X509_free(found);  // set1 took a reference that the store already holds for it
  return 1;
}

const X509_LOOKUP_METHOD* lazy_bundle_method() {
  static X509_LOOKUP_METHOD* const method = [] {
    X509_LOOKUP_METHOD* made = X509_LOOKUP_meth_new("kestrix lazy bundle");
    if (made != nullptr) {
      X509_LOOKUP_meth_set_free(made, &lazy_bundle_free);
      X509_LOOKUP_meth_set_get_by_subject(made, &lazy_bundle_by_subject);
    }
    return made;
  }();
  return method;
}

// False when the bundle is not there to be read (the other sources are then tried, as before).
bool add_lazy_bundle(X509_STORE* store, const char* path) {
  if (::access(path, R_OK) != 0 || lazy_bundle_method() == nullptr) return false;
  X509_LOOKUP* lookup = X509_STORE_add_lookup(store, const_cast<X509_LOOKUP_METHOD*>(lazy_bundle_method()));
  if (lookup == nullptr) return false;
  auto bundle = std::make_unique<LazyBundle>();
  bundle->path = path;
  if (X509_LOOKUP_set_method_data(lookup, bundle.get()) != 1) return false;
  bundle.release();  // the lookup's free callback deletes it with the store
  return true;
}

}  // namespace

// The same sources libcurl would load for every connection itself: its built-in bundle file (read
// on first need) and certificate folder (looked up by subject hash when a chain needs one), or
// OpenSSL's defaults.
int add_system_certificates(X509_STORE* store) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  int added = 0;
  if (info->cainfo != nullptr && add_lazy_bundle(store, info->cainfo)) ++added;
  if (info->capath != nullptr && X509_STORE_load_path(store, info->capath) == 1) ++added;
  if (added == 0 && X509_STORE_set_default_paths(store) == 1) ++added;
  ERR_clear_error();
  return added;
}

// The system's OpenSSL configuration applies here.
void keep_openssl_configuration_out() {}

}  // namespace kestrix::http
