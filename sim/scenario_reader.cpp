#include "scenario_reader.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <fmt/format.h>

namespace kestrix::sim {

void bad(const std::string& key, const std::string& why) {
  throw std::invalid_argument(fmt::format("{}: {}", key, why));
}

std::string text_of(const json& v, const std::string& key) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  bad(key, "expected a text");
}

std::string only_text(const json& v, const std::string& key) {
  if (!v.is_string()) bad(key, "expected a text");
  return v.get<std::string>();
}

std::int64_t int_of(const json& v, const std::string& key) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_string()) {
    try {
      std::size_t used = 0;
      const std::int64_t n = std::stoll(v.get<std::string>(), &used);
      // stoll stops at the first character it can't use: "12a" uses 2 of 3 characters and is
      // refused. Its exceptions for no number or overflow end in the same error below.
      if (used == v.get<std::string>().size()) return n;
    } catch (const std::exception&) {
    }
  }
  bad(key, "expected an integer");
}

bool bool_of(const json& v, const std::string& key) {
  if (!v.is_boolean()) bad(key, "expected true or false");
  return v.get<bool>();
}

// Returns the caller's own value, not a copy.
const json& array_of(const json& v, const std::string& key) {
  if (!v.is_array()) bad(key, "expected an array");
  return v;
}

std::vector<std::string> text_list(const json& v, const std::string& key) {
  std::vector<std::string> out;
  for (const json& e : array_of(v, key)) out.push_back(text_of(e, key));
  return out;
}

// Repeated elements merge silently.
std::set<std::string> text_set(const json& v, const std::string& key) {
  std::set<std::string> out;
  for (const json& e : array_of(v, key)) out.insert(text_of(e, key));
  return out;
}

std::string qq_number(const std::string& text) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
    bad("qq", "\"" + text + "\" is not a QQ number");
  std::size_t i = text.find_first_not_of('0');
  if (i == std::string::npos) bad("qq", "\"" + text + "\" is not a QQ number");
  return text.substr(i);
}

}  // namespace kestrix::sim
