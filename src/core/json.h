// The JSON value type of the program: keeps the order of object members, as the services and
// the state files expect it.
#pragma once

#include <nlohmann/json.hpp>

namespace kestrix {
using Json = nlohmann::ordered_json;
}  // namespace kestrix
