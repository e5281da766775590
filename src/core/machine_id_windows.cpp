// Node name from the computer's DNS host name; hardware address from the node field of a
// sequential (version 1) UUID, which Windows makes from an adapter's address; the installation's
// id from the MachineGuid that Windows setup writes to the registry.
#include <windows.h>
#include <rpc.h>

#include <string>

#include "core/machine_id.h"

namespace kestrix {
namespace {

std::string utf8_of(const std::wstring& wide) {
  if (wide.empty()) return "";
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                           nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length, nullptr,
                        nullptr);
  return text;
}

}  // namespace

std::string machine_node_name() {
  DWORD size = 0;
  ::GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size);
  if (size == 0) return "";
  std::wstring wide(size, L'\0');
  if (!::GetComputerNameExW(ComputerNameDnsHostname, wide.data(), &size)) return "";
  wide.resize(size);
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                           nullptr, nullptr);
  std::string name(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), name.data(), length, nullptr,
                        nullptr);
  return name;
}

std::optional<std::uint64_t> hardware_address() {
  UUID uuid{};
  // RPC_S_UUID_LOCAL_ONLY: no adapter address went into the UUID.
  if (::UuidCreateSequential(&uuid) != RPC_S_OK) return std::nullopt;
  std::uint64_t value = 0;
  for (int i = 2; i < 8; ++i) value = (value << 8) | uuid.Data4[i];
  return value;
}

std::string machine_binding_id() {
  wchar_t guid[64] = {};
  DWORD size = sizeof guid;
  // The 64-bit view: a 32-bit program would otherwise read a redirected key that lacks the value.
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid",
                     RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, guid, &size) == ERROR_SUCCESS &&
      guid[0] != L'\0') {
    return "machine-guid:" + utf8_of(guid);
  }
  std::string id = "node:" + machine_node_name();
  if (const auto mac = hardware_address()) id += "/" + std::to_string(*mac);
  return id;
}

}  // namespace kestrix
