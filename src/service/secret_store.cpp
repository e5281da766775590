// What both platforms' protection share: the machine's id, read once, as the default binding.
#include "service/secret_store.h"

#include "core/machine_id.h"

namespace kestrix::secret_store {

const std::string& this_machine_id() {
  static const std::string id = machine_binding_id();
  return id;
}

std::string protect(const std::string& plain) { return protect(plain, this_machine_id()); }

std::string unprotect(const std::string& value) { return unprotect(value, this_machine_id()); }

}  // namespace kestrix::secret_store
