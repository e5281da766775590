// The name of the program's JSON value type, for headers that only pass values around: the
// whole JSON library (core/json.h) is for the files that read or build values.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace kestrix {
using Json = nlohmann::ordered_json;
}  // namespace kestrix
