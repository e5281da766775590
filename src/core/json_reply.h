// The reader of the services' replies: every request's answer is a small JSON document, and
// reading it with Json::parse cost a tenth of a whole run's instructions. This reader builds the
// same value several times faster: the same members in the same order (a repeated key keeps the
// place of its first occurrence and takes the value of its last), the same kind of number
// (unsigned for a non-negative integer that fits 64 bits, signed for a negative one, a double for
// any other number), and it refuses every text that Json::parse refuses.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string_view>

#include "core/json_fwd.h"

namespace kestrix {

// A text that is not one JSON value: a syntax error, a string that is not valid UTF-8 or holds an
// unescaped control character, a number beyond a double's range ("1e999"). what() names the
// byte offset and the problem.
class JsonSyntaxError : public std::runtime_error {
 public:
  JsonSyntaxError(std::size_t offset, std::string_view problem);
  // The offset of the byte where the problem was seen.
  std::size_t offset() const { return offset_; }

 private:
  std::size_t offset_;
};

// The JSON value of a reply, equal to what Json::parse(text) gives, member order and number kinds
// included. As Json::parse does, it takes a UTF-8 byte order mark before the value, a top-level
// scalar, and anything after a NUL byte that follows the value (the end of a C string); it takes
// no comments, and white space is only the space, tab, line feed and carriage return. Nesting is
// not limited and does not use the call stack. Throws JsonSyntaxError.
Json parse_json_reply(std::string_view text);

}  // namespace kestrix
