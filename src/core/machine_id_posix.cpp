// Node name from uname(2); hardware address from the adapters listed in /sys/class/net, the
// first one in name order that has a non-zero address and isn't the loopback; the installation's id
// from systemd's /etc/machine-id or dbus's copy of it.
#include <sys/utsname.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/machine_id.h"

namespace kestrix {

namespace {

// "02:42:ac:11:00:02" as a number; nullopt when the text is no 48-bit address.
std::optional<std::uint64_t> parse_mac(const std::string& text) {
  std::uint64_t value = 0;
  int digits = 0;
  for (char c : text) {
    if (c == ':') continue;
    int nibble = 0;
    if (c >= '0' && c <= '9') nibble = c - '0';
    else if (c >= 'a' && c <= 'f') nibble = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') nibble = c - 'A' + 10;
    else return std::nullopt;
    value = (value << 4) | static_cast<std::uint64_t>(nibble);
    ++digits;
  }
  if (digits != 12) return std::nullopt;
  return value;
}

// The node name and hardware address, for a system that keeps no id of its installation.
std::string node_and_address() {
  std::string id = machine_node_name();
  if (const auto mac = hardware_address()) id += "/" + std::to_string(*mac);
  return id;
}

}  // namespace

std::string machine_node_name() {
  utsname names{};
  if (uname(&names) != 0) return "";
  return names.nodename;
}

std::optional<std::uint64_t> hardware_address() {
  constexpr const char* kAdapters = "/sys/class/net";
  std::vector<std::string> adapters = list_directory(kAdapters);
  std::sort(adapters.begin(), adapters.end());
  for (const std::string& adapter : adapters) {
    if (adapter == "lo") continue;
    std::string text;
    try {
      text = read_whole_file(std::string(kAdapters) + "/" + adapter + "/address");
    } catch (const FileError&) {
      continue;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (auto mac = parse_mac(text); mac && *mac != 0) return mac;
  }
  return std::nullopt;
}

std::string machine_binding_id() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::string text;
    try {
      text = read_whole_file(path);
    } catch (const FileError&) {
      continue;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    // 32 hexadecimal digits; an empty file is what an image that hasn't booted yet carries.
    if (!text.empty()) return "machine-id:" + text;
  }
  return "node:" + node_and_address();
}

}  // namespace kestrix
