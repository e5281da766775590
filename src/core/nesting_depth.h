// How deeply a JSON or TOML text nests, found by a flat scan before the text is parsed. The
// parsers recurse once per level (toml++ for every part of a dotted key or table header,
// nlohmann when a value is copied, dumped or compared), so a file nested a hundred thousand deep
// overflows the stack; the scan itself keeps no stack of its own beyond the open brackets.
#pragma once

#include <cstddef>
#include <string_view>

namespace kestrix {

// The deepest nesting of arrays and objects in a JSON text (0 for a scalar); brackets inside
// strings don't count. Works on any text: a malformed one gets the depth its brackets give.
std::size_t json_nesting_depth(std::string_view text);

// The deepest nesting of a TOML text: each part of a table header or of a dotted key is a level,
// and so is each array and inline table of a value ("a.b = [{c = 1}]" is 4 deep). Strings and
// comments don't count. Works on any text: a malformed one gets an approximate depth.
std::size_t toml_nesting_depth(std::string_view text);

}  // namespace kestrix
