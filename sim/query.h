// Query strings and form bodies as the services see them: split into ordered pairs exactly as
// sent (empty and repeated keys kept), form-style encoding, and matching against a catalogue
// template whose keys and fixed values a request must reproduce.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrix::sim {

// "a=1&&b=" -> {("a","1"), ("",""), ("b","")}: split at every "&", then at the first "=".
using Pairs = std::vector<std::pair<std::string, std::string>>;
Pairs split_pairs(std::string_view text);

// The raw value of the first pair with this key, if any.
std::optional<std::string> find_value(const Pairs& pairs, std::string_view key);

// The query part of a request target (after the first "?"; "" when there is none).
std::string_view query_of_target(std::string_view target);

// Form-style decoding: "+" is a blank, %XX the byte it denotes (a bad escape stays as it is).
std::string form_decode(std::string_view text);

// Form-style encoding of a query component: letters, digits and _.-~ stay, a space becomes "+",
// every other byte %XX in upper-case hex.
std::string form_encode(std::string_view text);

// Values a request put where its template has a {name} placeholder, raw as sent.
using Captures = std::map<std::string, std::string>;

// Outcome of matching a request's pairs against a template.
struct TemplateMatch {
  std::string error;  // "" when the request fits
  Captures values;
  bool ok() const { return error.empty(); }
};

// Matches `text` (a query without "?", or a form body) against `tmpl` (same form, with
// {name} placeholders inside values, e.g. "xhr_{millseconds}"): the same keys in the same order,
// fixed values exactly as in the template, and a placeholder that occurs twice holding the same
// value both times. The error names the first difference.
TemplateMatch match_template(std::string_view tmpl, std::string_view text);

}  // namespace kestrix::sim
