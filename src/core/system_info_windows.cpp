/*
 * Describes the running Windows from live queries, not from how the program was built. Each helper
 * turns its own failure into "unknown", so one missing part leaves the others usable.
 */
#include <windows.h>

#include <string>

#include <fmt/format.h>

#include "core/system_info.h"

namespace kestrix {
namespace {

// RtlGetVersion tells the true version; GetVersionEx answers what the manifest claims.
using RtlGetVersionFn = LONG(WINAPI*)(PRTL_OSVERSIONINFOW);

std::string windows_version() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (!ntdll) return "unknown";
  const auto rtl_get_version =
      reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  if (!rtl_get_version) return "unknown";
  RTL_OSVERSIONINFOW version{};
  // RtlGetVersion reads this size to learn which structure it was handed, so it must be set before
  // the call. The result is an NTSTATUS, where 0 means success.
  version.dwOSVersionInfoSize = sizeof(version);
  if (rtl_get_version(&version) != 0) return "unknown";
  return fmt::format("{}.{} build {}", version.dwMajorVersion, version.dwMinorVersion,
                     version.dwBuildNumber);
}

std::string machine_architecture() {
  SYSTEM_INFO system{};
  // Unlike GetSystemInfo, this call looks past WOW64: an x86 build on 64-bit Intel or AMD Windows
  // gets "x86_64" here.
  GetNativeSystemInfo(&system);
  switch (system.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64: return "x86_64";
    case PROCESSOR_ARCHITECTURE_INTEL: return "x86";
    case PROCESSOR_ARCHITECTURE_ARM64: return "arm64";
    default: return "unknown";
  }
}

}  // namespace

bool running_as_root() { return false; }

SystemInfo system_info() {
  // Wine answers like Windows; say so, since it changes what a report's reader looks for.
  std::string name = "Windows";
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll && GetProcAddress(ntdll, "wine_get_version")) name += " (Wine)";
  return {name, windows_version(), machine_architecture()};
}

std::string host_name() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(name, &size) || size == 0) return "unknown";
  // The first call has no buffer and only measures. GetComputerNameW left `size` without the
  // terminator, so neither the count nor the string includes one.
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return "unknown";
  std::string out(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size), out.data(), bytes, nullptr, nullptr);
  return out;
}

}  // namespace kestrix
