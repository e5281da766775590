#include "core/nesting_depth.h"

#include <algorithm>
#include <vector>

namespace kestrix {

std::size_t json_nesting_depth(std::string_view text) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

namespace {

// A scan of a TOML text. `at` only moves forward, so the scan is linear in the text's length.
class TomlScan {
 public:
  explicit TomlScan(std::string_view text) : text_(text) {}

  std::size_t deepest() {
    while (at_ < text_.size()) step();
    return deepest_;
  }

 private:
  // An array or inline table that is open, with the depth of the place it stands in.
  struct Open {
    char kind;
    std::size_t depth;
  };

  bool done() const { return at_ >= text_.size(); }
  char peek() const { return text_[at_]; }
  void note(std::size_t depth) { deepest_ = std::max(deepest_, depth); }

  void step() {
    const char c = peek();
    if (c == '#') {
      while (!done() && peek() != '\n') ++at_;
    } else if (c == '\n') {
      ++at_;
      if (open_.empty()) expect_key_ = true;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      ++at_;
    } else if (expect_key_ && open_.empty() && c == '[') {
      table_header();
    } else if (expect_key_) {
      key_of_value();
    } else {
      value_char(c);
    }
  }

  // [a.b] or [[a.b]]: the keys after it stand below its parts (an array of tables one more).
  void table_header() {
    ++at_;
    const bool array_of_tables = !done() && peek() == '[';
    if (array_of_tables) ++at_;
    header_depth_ = key_parts() + (array_of_tables ? 1 : 0);
    note(header_depth_);
    expect_key_ = false;
  }

  void key_of_value() {
    const std::size_t base = open_.empty() ? header_depth_ : open_.back().depth;
    const std::size_t parts = key_parts();
    if (parts == 0) ++at_;  // not a key: step over the character
    value_depth_ = base + parts;
    note(value_depth_);
    skip_blanks();
    if (!done() && peek() == '=') ++at_;
    expect_key_ = false;
  }

  void value_char(char c) {
    if (c == '"' || c == '\'') {
      skip_string();
      return;
    }
    ++at_;
    if (c == '[') {
      open_.push_back({'[', value_depth_});
      note(++value_depth_);
    } else if (c == '{') {
      open_.push_back({'{', value_depth_});
      expect_key_ = true;
    } else if (c == ',' && !open_.empty()) {
      if (open_.back().kind == '{') {
        expect_key_ = true;
      } else {
        value_depth_ = open_.back().depth + 1;
      }
    } else if ((c == ']' || c == '}') && !open_.empty()) {
      value_depth_ = open_.back().depth;
      open_.pop_back();
    }
  }

  // The parts of a (dotted) key, bare or quoted; 0 when no key starts here.
  std::size_t key_parts() {
    std::size_t parts = 0;
    while (true) {
      skip_blanks();
      if (done()) break;
      const char c = peek();
      if (c == '"' || c == '\'') {
        skip_string();
      } else if (is_bare_key_char(c)) {
        while (!done() && is_bare_key_char(peek())) ++at_;
      } else {
        break;
      }
      ++parts;
      skip_blanks();
      if (done() || peek() != '.') break;
      ++at_;
    }
    return parts;
  }

  static bool is_bare_key_char(char c) {
    constexpr std::string_view kNotBare = " \t\r\n.=[]{},#\"'";
    return kNotBare.find(c) == std::string_view::npos;
  }

  void skip_blanks() {
    while (!done() && (peek() == ' ' || peek() == '\t')) ++at_;
  }

  // A basic or literal string, single- or multi-line; an unterminated one ends at its line's end
  // (single-line) or at the end of the text (multi-line).
  void skip_string() {
    const char quote = peek();
    const bool escapes = quote == '"';
    const std::string_view triple(quote == '"' ? "\"\"\"" : "'''");
    if (text_.substr(at_, 3) == triple) {
      at_ += 3;
      while (!done() && text_.substr(at_, 3) != triple) at_ += (escapes && peek() == '\\') ? 2 : 1;
      at_ = std::min(text_.size(), at_ + 3);
      // Up to two quotes of the content may stand right before the closing three.
      for (int k = 0; k < 2 && !done() && peek() == quote; ++k) ++at_;
      return;
    }
    ++at_;
    while (!done() && peek() != quote && peek() != '\n') at_ += (escapes && peek() == '\\') ? 2 : 1;
    if (!done() && peek() == quote) ++at_;
    at_ = std::min(text_.size(), at_);  // an escape may have stepped past the end
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t deepest_ = 0;
  std::size_t header_depth_ = 0;
  std::size_t value_depth_ = 0;
  bool expect_key_ = true;
  std::vector<Open> open_;
};

}  // namespace

std::size_t toml_nesting_depth(std::string_view text) { return TomlScan(text).deepest(); }

}  // namespace kestrix
