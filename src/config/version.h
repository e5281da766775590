// The program's version record, shown at start, in the failure report and used by the update check.
#pragma once

namespace kestrix {

inline constexpr const char* now_version = "4.3.0";
inline constexpr const char* ver_time = "2020-11-18";
inline constexpr const char* author = "Velmor";

}  // namespace kestrix
