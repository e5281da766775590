// Reading the JSON of a scenario file or a control request into the stand-in's state records:
// every value is checked, and a wrong one throws std::invalid_argument naming its key
// ("key: expected an integer"), which the control interface answers with.
#pragma once

#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrix::sim {

using json = nlohmann::ordered_json;

[[noreturn]] void bad(const std::string& key, const std::string& why);

// A text, or an integer taken as its digits.
std::string text_of(const json& v, const std::string& key);
// A text and nothing else (a fault's host, path, member, ...).
std::string only_text(const json& v, const std::string& key);
// An integer, or a text that is one whole.
std::int64_t int_of(const json& v, const std::string& key);
bool bool_of(const json& v, const std::string& key);
const json& array_of(const json& v, const std::string& key);
// An array of texts, in order or as a set.
std::vector<std::string> text_list(const json& v, const std::string& key);
std::set<std::string> text_set(const json& v, const std::string& key);
// A QQ number without its leading zeros; refused unless it is digits (and not only zeros).
std::string qq_number(const std::string& text);

// Runs `read` on the part of a document under `key`, so that its errors name their keys from the
// top ("djc.roles: expected an array").
template <class Read>
decltype(auto) under(const std::string& key, Read&& read) {
  try {
    return read();
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument(key + "." + e.what());
  }
}

}  // namespace kestrix::sim
