// Regular expressions through PCRE2 (UTF-8 mode), for the patterns that read the project's
// pages: look-behind, look-ahead and named groups, Python's `(?P<name>...)` form included.
#pragma once

#include <memory>
#include <optional>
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

// A compiled pattern; safe to use from several threads at once.
class Regex {
 public:
  // Throws std::invalid_argument with PCRE2's message and offset when the pattern is invalid.
  explicit Regex(std::string_view pattern);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;

  // Every non-overlapping match in `subject`, in order. `subject` must be valid UTF-8; a
  // matching failure (invalid UTF-8, a backtracking limit) throws std::runtime_error.
  std::vector<RegexMatch> find_all(std::string_view subject) const;
  // The first match, if any.
  std::optional<RegexMatch> find_first(std::string_view subject) const;

 private:
  struct Compiled;
  std::unique_ptr<Compiled> compiled_;

  std::vector<RegexMatch> find(std::string_view subject, bool first_only) const;
};

}  // namespace kestrix
