#include "core/desktop.h"

#include <mutex>

namespace kestrix {

namespace {

// The installed services. Never destroyed, so that background threads still running at exit
// can use them.
struct Installed {
  std::mutex mutex;
  std::unique_ptr<Desktop> services;
};

Installed& installed() {
  static Installed* const instance = new Installed;
  return *instance;
}

}  // namespace

Desktop& desktop() {
  Installed& slot = installed();
  std::lock_guard lock(slot.mutex);
  if (!slot.services) slot.services = make_platform_desktop();
  return *slot.services;
}

std::unique_ptr<Desktop> set_desktop(std::unique_ptr<Desktop> replacement) {
  Installed& slot = installed();
  std::lock_guard lock(slot.mutex);
  std::swap(slot.services, replacement);
  return replacement;
}

}  // namespace kestrix
