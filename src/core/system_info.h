// The system the program runs on, as a diagnostic report names it.
#pragma once

#include <string>

namespace kestrix {

struct SystemInfo {
  std::string name;          // e.g. "Windows" or "Linux (Debian GNU/Linux 12 (bookworm))"
  std::string version;       // the kernel's or the system's version and build
  std::string architecture;  // the machine's, e.g. "x86_64"; the program's own is kBuildArchitecture
};

// What the system says of itself; a part it can't tell is "unknown".
SystemInfo system_info();

// The machine's name on the network ("unknown" when the system won't tell), so that a message
// sent from several machines says which one it came from.
std::string host_name();

// Whether the program runs as the system's superuser (root on POSIX; never on Windows, where
// nothing the program does depends on it).
bool running_as_root();

// The architecture the program was built for.
#if defined(__x86_64__) || defined(_M_X64)
inline constexpr const char* kBuildArchitecture = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr const char* kBuildArchitecture = "arm64";
#elif defined(__i386__) || defined(_M_IX86)
inline constexpr const char* kBuildArchitecture = "x86";
#else
inline constexpr const char* kBuildArchitecture = "unknown";
#endif

}  // namespace kestrix
