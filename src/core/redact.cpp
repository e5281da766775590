#include "core/redact.h"

#include "core/text.h"

#include <algorithm>
#include <array>
#include <optional>

#include <fmt/format.h>

namespace kestrix {
namespace {

using Span = std::pair<std::size_t, std::size_t>;

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

bool is_space(char c) { return c == ' ' || c == '\t'; }

// Where an unquoted value ends: at a separator of query strings, cookies, lists and markup.
bool ends_bare_value(char c) {
  static constexpr std::string_view kEnds = "&;, \t\r\n\"'<>(){}[]";
  return kEnds.find(c) != std::string_view::npos;
}

// The end of a quoted text whose opening quote is at `open` (the closing quote, or the line's end).
std::size_t closing_quote(std::string_view line, std::size_t open) {
  const char quote = line[open];
  for (std::size_t i = open + 1; i < line.size(); ++i) {
    if (line[i] == '\\' && quote == '"') {
      ++i;
    } else if (line[i] == quote) {
      return i;
    }
  }
  return line.size();
}

// The value that starts at `at` (after `=` or `:` and any spaces): inside quotes, or bare.
Span value_at(std::string_view line, std::size_t at) {
  while (at < line.size() && is_space(line[at])) ++at;
  if (at >= line.size()) return {at, at};
  if (line[at] == '"' || line[at] == '\'') return {at + 1, closing_quote(line, at)};
  std::size_t end = at;
  while (end < line.size() && !ends_bare_value(line[end])) ++end;
  return {at, end};
}

// After a header's name at `at`: an optional closing quote, spaces, the colon, and the region of
// its value (to the closing quote when the value is quoted, else to the line's end).
std::optional<Span> header_value(std::string_view line, std::size_t at) {
  if (at < line.size() && line[at] == '"') ++at;
  while (at < line.size() && is_space(line[at])) ++at;
  if (at >= line.size() || line[at] != ':') return std::nullopt;
  ++at;
  while (at < line.size() && is_space(line[at])) ++at;
  if (at < line.size() && line[at] == '"') return Span{at + 1, closing_quote(line, at)};
  std::size_t end = line.size();
  while (end > at && (line[end - 1] == '\r' || is_space(line[end - 1]))) --end;
  return Span{at, end};
}

// Every value of the "a=1; b=2" list in [begin, end).
void cookie_values(std::string_view line, Span region, std::vector<Span>& out) {
  std::size_t at = region.first;
  while (at < region.second) {
    std::size_t end = line.find(';', at);
    if (end == std::string_view::npos || end > region.second) end = region.second;
    const std::size_t eq = line.find('=', at);
    if (eq != std::string_view::npos && eq < end) {
      std::size_t value_begin = eq + 1;
      std::size_t value_end = end;
      while (value_begin < value_end && is_space(line[value_begin])) ++value_begin;
      while (value_end > value_begin && is_space(line[value_end - 1])) --value_end;
      if (value_end > value_begin) out.emplace_back(value_begin, value_end);
    }
    at = end + 1;
  }
}

// Cookie and Authorization headers, in "Name: value" or JSON "\"Name\": \"value\"" form.
void header_spans(std::string_view line, std::vector<Span>& out) {
  const std::string lower = lower_ascii(line);
  for (const std::string_view header : {std::string_view("cookie"), std::string_view("authorization")}) {
    for (std::size_t at = lower.find(header); at != std::string::npos; at = lower.find(header, at + 1)) {
      const std::optional<Span> region = header_value(line, at + header.size());
      if (!region || region->second <= region->first) continue;
      if (header == "cookie") {
        cookie_values(line, *region, out);
      } else {
        out.push_back(*region);
      }
    }
  }
}

// name=value pairs (and TOML's name = "value") whose name looks secret.
void pair_spans(std::string_view line, std::vector<Span>& out) {
  for (std::size_t eq = line.find('='); eq != std::string_view::npos; eq = line.find('=', eq + 1)) {
    std::size_t name_end = eq;
    while (name_end > 0 && is_space(line[name_end - 1])) --name_end;
    std::size_t name_begin = name_end;
    while (name_begin > 0 && is_name_char(line[name_begin - 1])) --name_begin;
    if (name_begin == name_end || !looks_secret_name(line.substr(name_begin, name_end - name_begin))) continue;
    const Span value = value_at(line, eq + 1);
    if (value.second > value.first) out.push_back(value);
  }
}

// JSON members "name": value whose name looks secret.
void json_member_spans(std::string_view line, std::vector<Span>& out) {
  std::size_t at = 0;
  while ((at = line.find('"', at)) != std::string_view::npos) {
    const std::size_t close = closing_quote(line, at);
    if (close >= line.size()) return;
    const std::string_view name = line.substr(at + 1, close - at - 1);
    std::size_t colon = close + 1;
    while (colon < line.size() && is_space(line[colon])) ++colon;
    if (colon < line.size() && line[colon] == ':' && looks_secret_name(name)) {
      // A text, or a number; a bare word (true, null, a description) holds no secret.
      const Span value = value_at(line, colon + 1);
      const bool quoted = value.first > 0 && (line[value.first - 1] == '"' || line[value.first - 1] == '\'');
      const bool number = value.second > value.first &&
                          ((line[value.first] >= '0' && line[value.first] <= '9') || line[value.first] == '-');
      if (value.second > value.first && (quoted || number)) out.push_back(value);
    }
    at = close + 1;
  }
}

// Sorted and merged, so that masking in place never touches a byte twice.
std::vector<Span> merged(std::vector<Span> spans) {
  std::sort(spans.begin(), spans.end());
  std::vector<Span> out;
  for (const Span& span : spans) {
    if (!out.empty() && span.first < out.back().second) {
      out.back().second = std::max(out.back().second, span.second);
    } else {
      out.push_back(span);
    }
  }
  return out;
}

bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool looks_secret_name(std::string_view name) {
  const std::string lower = lower_ascii(name);
  static constexpr std::array<std::string_view, 10> kParts = {
      "skey", "pass", "pwd", "token", "secret", "cookie", "ticket", "session", "credential", "authoriz"};
  for (const std::string_view part : kParts) {
    if (lower.find(part) != std::string::npos) return true;
  }
  static constexpr std::array<std::string_view, 7> kNames = {
      "uin", "auth", "vuserid", "openid", "sdjcsign", "signature", "sig"};
  for (const std::string_view exact : kNames) {
    if (lower == exact) return true;
  }
  const std::string_view view(lower);
  return view.ends_with("key") || view.find("key_") != std::string_view::npos ||
         view.ends_with("_uin");
}

std::string mask_secret(std::string_view value) {
  const bool ascii_head = value.size() >= 8 && static_cast<unsigned char>(value[0]) < 0x80 &&
                          static_cast<unsigned char>(value[1]) < 0x80;
  if (!ascii_head) return "***";
  return fmt::format("{}***({})", value.substr(0, 2), value.size());
}

namespace {

// A value that is already a mask: mask_secret's forms, or the stars of a record's text form.
bool is_mask(std::string_view value) {
  if (!value.empty() && value.find_first_not_of('*') == std::string_view::npos) return true;
  const std::size_t stars = value.find("***");
  if (stars == std::string_view::npos || stars > 2) return false;
  std::string_view rest = value.substr(stars + 3);
  if (rest.empty()) return true;
  if (rest.size() < 3 || rest.front() != '(' || rest.back() != ')') return false;
  return all_digits(rest.substr(1, rest.size() - 2));
}

// Every named place, in the order found; places may overlap. A value masked already (a report
// masked in parts, then as a whole) is left as it is.
std::vector<Span> raw_named_spans(std::string_view text) {
  std::vector<Span> spans;
  std::size_t line_begin = 0;
  while (line_begin <= text.size()) {
    std::size_t line_end = text.find('\n', line_begin);
    if (line_end == std::string_view::npos) line_end = text.size();
    const std::string_view line = text.substr(line_begin, line_end - line_begin);
    std::vector<Span> found;
    header_spans(line, found);
    pair_spans(line, found);
    json_member_spans(line, found);
    for (const Span& span : found) {
      if (is_mask(line.substr(span.first, span.second - span.first))) continue;
      spans.emplace_back(line_begin + span.first, line_begin + span.second);
    }
    line_begin = line_end + 1;
  }
  return spans;
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> named_secret_spans(std::string_view text) {
  return merged(raw_named_spans(text));
}

void Redactor::add(std::string_view value) {
  const std::size_t shortest = all_digits(value) ? kMinDigitSecretLength : kMinSecretLength;
  if (value.size() < shortest || value == "true" || value == "false" || value == "null") return;
  if (!secrets_.emplace(value).second) return;
  // Longest first among those with the same first byte, so that the longest one found at a place
  // is masked there.
  starts_[static_cast<unsigned char>(value.front())] = true;
  auto& list = by_first_[static_cast<unsigned char>(value.front())];
  const auto at = std::find_if(list.begin(), list.end(), [&](const std::string& s) { return s.size() < value.size(); });
  list.emplace(at, value);
}

void Redactor::collect_from(std::string_view text) {
  // Each place on its own: a cookie header's values as well as the header's whole value.
  for (const Span& span : raw_named_spans(text)) add(text.substr(span.first, span.second - span.first));
}

std::string Redactor::redact(std::string_view text) const { return mask(text, named_secret_spans(text)); }

std::string Redactor::redact_values(std::string_view text) const {
  if (secrets_.empty()) return std::string(text);
  return mask(text, {});
}

std::string Redactor::mask(std::string_view text, std::vector<std::pair<std::size_t, std::size_t>> spans) const {
  // Every place where a value starts is masked, and overlapping places are merged, so no part of
  // a secret is left beside another's mask.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!starts_[static_cast<unsigned char>(text[i])]) continue;
    for (const std::string& secret : by_first_[static_cast<unsigned char>(text[i])]) {
      if (text.substr(i).starts_with(secret)) {
        spans.emplace_back(i, i + secret.size());
        break;
      }
    }
  }
  if (spans.empty()) return std::string(text);

  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (const Span& span : merged(std::move(spans))) {
    out.append(text.substr(at, span.first - at));
    out.append(mask_secret(text.substr(span.first, span.second - span.first)));
    at = span.second;
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace kestrix
