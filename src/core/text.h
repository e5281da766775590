// Byte-level text helpers that every layer shares: the one UTF-8 walker, the one hexadecimal
// encoder and the one base64 decoder of the program.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestrix {

// The number of bytes of the UTF-8 sequence that `lead` starts (1 to 4); 0 for a byte that
// starts none (a continuation byte, C0, C1, F5 to FF).
std::size_t utf8_sequence_length(unsigned char lead);

// The sequence of a UTF-8 text that starts at byte `at` (< text.size()): its length in bytes and
// whether it is valid (shortest form, no surrogate, nothing above U+10FFFF). A broken one is the
// longest start of a valid sequence found there, at least one byte: what one replacement
// character stands for.
struct Utf8Sequence {
  std::size_t length;
  bool valid;
};
Utf8Sequence utf8_sequence_at(std::string_view text, std::size_t at);

// The bytes read as UTF-8, each broken sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view bytes);

// At most `limit` bytes of a text, cut before a sequence rather than inside it.
std::string_view utf8_prefix(std::string_view text, std::size_t limit);

// The bytes as lower-case hexadecimal text, two digits each.
std::string to_hex(std::string_view bytes);

// The bytes of standard base64 text (the padding required, no line breaks or blanks); nothing
// for any other text.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace kestrix
