#include "core/desktop.h"

#include <cctype>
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

bool is_web_address(std::string_view url) {
  const auto starts_with = [url](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
    }
    return true;
  };
  return starts_with("http://") || starts_with("https://");
}

std::string quote_windows_argument(std::string_view arg, bool always_quoted) {
  if (!always_quoted && !arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(arg);
  }
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote escape each other, and one more escapes the quote.
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  // They stand before the closing quote now.
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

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
