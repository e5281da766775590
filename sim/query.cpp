/*
 * Splits queries and form bodies into ordered key/value pairs, converts text to and from form
 * encoding, and checks a request against a template. The matcher puts both sides through the same
 * splitter and compares them position by position, so order, empty segments and repeated keys all
 * count. Splitting and matching do no decoding, so captured values stay as they were sent. The
 * functions share no state.
 */
#include "query.h"

#include <fmt/format.h>

namespace kestrix::sim {

Pairs split_pairs(std::string_view text) {
  Pairs out;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('&', start);
    std::string_view seg = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    std::size_t eq = seg.find('=');
    if (eq == std::string_view::npos) out.emplace_back(std::string(seg), "");
    else out.emplace_back(std::string(seg.substr(0, eq)), std::string(seg.substr(eq + 1)));
    // Tested after the append, so the segment behind the last "&" is kept too: "a=1&" gives
    // ("a","1") and ("",""), and an empty text gives one empty pair, not none.
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::optional<std::string> find_value(const Pairs& pairs, std::string_view key) {
  for (const auto& [k, v] : pairs)
    if (k == key) return v;
  return std::nullopt;
}

// The result is a view into the target, valid only as long as the characters behind it.
std::string_view query_of_target(std::string_view target) {
  std::size_t q = target.find('?');
  return q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
}

std::string form_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      // Passes the two hex digits, so a decoded character is not looked at again: "%2B" yields
      // "+", not a blank.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string form_encode(std::string_view text) {
  std::string out;
  // Unsigned, so that bytes from 0x80 up format as two hex digits: 0xE5 becomes "%E5".
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '.' || c == '-' || c == '~')
      out += static_cast<char>(c);
    else if (c == ' ')
      out += '+';
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

namespace {

// A template value: literal text around at most one {name}.
struct ValuePattern {
  std::string prefix, name, suffix;  // name empty: the whole value is the literal prefix
};

ValuePattern parse_value_pattern(const std::string& v) {
  std::size_t open = v.find('{');
  // Without a "{" and a later "}" the whole value is literal. "xhr_{millseconds}" gives the prefix
  // "xhr_", the name "millseconds" and an empty suffix.
  std::size_t close = open == std::string::npos ? std::string::npos : v.find('}', open);
  if (close == std::string::npos) return {v, "", ""};
  return {v.substr(0, open), v.substr(open + 1, close - open - 1), v.substr(close + 1)};
}

std::string shown_key(const std::string& k) { return k.empty() ? "(empty)" : k; }

}  // namespace

TemplateMatch match_template(std::string_view tmpl, std::string_view text) {
  TemplateMatch m;
  Pairs want = split_pairs(tmpl);
  Pairs got = split_pairs(text);
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (i >= got.size()) {
      m.error = fmt::format("key {} missing at position {}", shown_key(want[i].first), i + 1);
      return m;
    }
    if (got[i].first != want[i].first) {
      m.error = fmt::format("key at position {} is {}, expected {}", i + 1,
                            shown_key(got[i].first), shown_key(want[i].first));
      return m;
    }
    ValuePattern p = parse_value_pattern(want[i].second);
    const std::string& v = got[i].second;
    if (p.name.empty()) {
      if (v != p.prefix) {
        m.error = fmt::format("{} is \"{}\", expected \"{}\"", shown_key(want[i].first), v, p.prefix);
        return m;
      }
      continue;
    }
    // The length test comes first: it keeps prefix and suffix from sharing characters and the size
    // subtractions from wrapping. For "ab{x}bc" the value "abc" is refused, having 3 characters
    // where 4 are needed.
    if (v.size() < p.prefix.size() + p.suffix.size() || v.compare(0, p.prefix.size(), p.prefix) != 0 ||
        v.compare(v.size() - p.suffix.size(), p.suffix.size(), p.suffix) != 0) {
      m.error = fmt::format("{} is \"{}\", expected the form \"{}\"", shown_key(want[i].first), v,
                            want[i].second);
      return m;
    }
    std::string captured = v.substr(p.prefix.size(), v.size() - p.prefix.size() - p.suffix.size());
    // emplace leaves an existing entry alone, so on a repeated name `it` still holds the first
    // capture to compare with.
    auto [it, fresh] = m.values.emplace(p.name, captured);
    if (!fresh && it->second != captured) {
      m.error = fmt::format("{} occurs twice with different values", p.name);
      return m;
    }
  }
  if (got.size() > want.size())
    m.error = fmt::format("unexpected key {} at position {}", shown_key(got[want.size()].first),
                          want.size() + 1);
  return m;
}

}  // namespace kestrix::sim
