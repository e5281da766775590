#include "core/desktop.h"

#include <mutex>
#include <stdexcept>

#include "core/log.h"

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

bool Desktop::edit_file(const std::string& editor, const std::vector<std::string>& editor_args,
                        const std::string& file, bool wait) {
  std::vector<std::string> args = editor_args;
  args.push_back(file);
  try {
    start_program(editor, args, wait);
    return true;
  } catch (const std::runtime_error& e) {
    KLOG_WARNING("无法启动编辑器 {}：{}", editor, e.what());
    return false;
  }
}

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
