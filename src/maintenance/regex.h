// Regular expressions through PCRE2 (UTF-8 mode), for the patterns that read the project's
// pages: look-behind, look-ahead and named groups, Python's `(?P<name>...)` form included.
// `\s`, `\d` and `\w` take their Unicode meaning, as in the pages' own patterns (a no-break or
// an ideographic space is white space), and every search is bounded by a match limit, so a page
// from outside can't keep the matcher busy for minutes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrix {

// One match: the matched text and the text of each named group ("" for a group that took no
// part in the match).
struct RegexMatch {
  std::string text;
  std::vector<std::pair<std::string, std::string>> groups;

  // The named group's text; throws std::out_of_range for a name the pattern doesn't have.
  const std::string& group(std::string_view name) const;
};

// What a search found. When the matcher reached its match limit the search stopped there:
// `matches` holds what was found before that point and `limit_hit` is set.
struct RegexMatches {
  std::vector<RegexMatch> matches;
  bool limit_hit = false;
};

// PCRE2's match limit of every search unless told otherwise: how many steps the matcher may take
// from one start position. The pages' patterns take a few per character of what they match, so a
// real page stays far below it.
inline constexpr std::uint32_t kDefaultMatchLimit = 1'000'000;

// A compiled pattern; safe to use from several threads at once.
class Regex {
 public:
  // Throws std::invalid_argument with PCRE2's message and offset when the pattern is invalid.
  explicit Regex(std::string_view pattern, std::uint32_t match_limit = kDefaultMatchLimit);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;

  // Every non-overlapping match in `subject`, in order. `subject` must be valid UTF-8; any other
  // matching failure than the match limit (invalid UTF-8, the heap limit) throws
  // std::runtime_error.
  RegexMatches find_all(std::string_view subject) const;
  // The first match, if any (at most one in `matches`).
  RegexMatches find_first(std::string_view subject) const;

 private:
  struct Compiled;
  std::unique_ptr<Compiled> compiled_;

  RegexMatches find(std::string_view subject, bool first_only) const;
};

}  // namespace kestrix
