#include "core/desktop.h"

#include <mutex>

namespace kestrix {

namespace {

// The installed services. Never destroyed, so that background threads still running at exit
// can use them; each caller holds a share, so a replacement never ends a call in progress.
struct Installed {
  std::mutex mutex;
  std::shared_ptr<Desktop> services;
};

Installed& installed() {
  static Installed* const instance = new Installed;
  return *instance;
}

}  // namespace

std::shared_ptr<Desktop> desktop() {
  Installed& slot = installed();
  std::lock_guard lock(slot.mutex);
  if (!slot.services) slot.services = make_platform_desktop();
  return slot.services;
}

std::shared_ptr<Desktop> set_desktop(std::shared_ptr<Desktop> replacement) {
  Installed& slot = installed();
  std::lock_guard lock(slot.mutex);
  std::swap(slot.services, replacement);
  return replacement;
}

}  // namespace kestrix
