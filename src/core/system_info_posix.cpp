/*
 * Fills each part from its own system call and lets it fall back by itself: uname for the kernel
 * and machine, os-release for the distribution, gethostname for the host.
 */
#include <sys/utsname.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "core/files.h"
#include "core/system_info.h"

namespace kestrix {
namespace {

// PRETTY_NAME of os-release, without its quotes; "" when there is none.
std::string distribution_name() {
  std::string text;
  try {
    text = read_outside_file("/etc/os-release", TextFormat::plain, 64 * 1024);
  } catch (const FileError&) {
    return "";
  }
  constexpr std::string_view kKey = "PRETTY_NAME=";
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    if (line.starts_with(kKey)) {
      line.remove_prefix(kKey.size());
      // The length check keeps a lone quote, which is front and back at once, from passing as a
      // pair and making size() - 2 wrap around.
      if (line.size() >= 2 && (line.front() == '"' || line.front() == '\'') && line.back() == line.front()) {
        line = line.substr(1, line.size() - 2);
      }
      return std::string(line);
    }
    at = end + 1;
  }
  return "";
}

}  // namespace

bool running_as_root() { return ::geteuid() == 0; }

SystemInfo system_info() {
  SystemInfo info{"unknown", "unknown", "unknown"};
  utsname names{};
  if (uname(&names) == 0) {
    info.name = names.sysname;
    info.version = std::string(names.release) + " " + names.version;
    info.architecture = names.machine;
  }
  const std::string distribution = distribution_name();
  if (!distribution.empty()) info.name += " (" + distribution + ")";
  return info;
}

std::string host_name() {
  char name[256] = {};
  // One byte less than the zeroed buffer is offered, so a name that fills it still ends in a zero.
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "unknown";
  return name;
}

}  // namespace kestrix
