// The program's version record, shown at start, in the failure report and used by the update check.
// It is the version's only home: CMakeLists.txt reads now_version and author from these lines for
// the Windows program's resources and the release packages, so keep their form.
#pragma once

namespace kestrix {

inline constexpr const char* now_version = "4.3.0";
inline constexpr const char* ver_time = "2020-11-18";
inline constexpr const char* author = "Velmor";

}  // namespace kestrix
