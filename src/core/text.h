// Byte-level text helpers that every layer shares: the one UTF-8 walker, the one hexadecimal
// encoder of the program, the check of values that go into request
// headers and cookies, and the escaping of control characters for log lines.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// A search for the first byte a scanner stops at, eight bytes at a time: `marks` is given eight
// bytes of the text as one number (the first byte lowest) and sets the top bit of each byte to
// stop at (a bit above a byte rightly marked may be set too: only the lowest counts, see
// word_bytes); `stops` judges one byte, for the last bytes of the text and on a machine that
// stores the highest byte first. `end` when there is none.
template <typename Marks, typename Stops>
const char* find_stop(const char* p, const char* end, Marks marks, Stops stops) {
  if constexpr (std::endian::native == std::endian::little) {
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      if (const std::uint64_t marked = marks(word); marked != 0) return p + std::countr_zero(marked) / 8;
      p += 8;
    }
  }
  while (p != end && !stops(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// The marks of find_stop: the top bit of each byte of a word that is below `n` (at most 0x80),
// equal to `c`, or from 0x80 up. The first two carry a borrow from byte to byte, so they may also
// mark a byte above one rightly marked, never below.
namespace word_bytes {
inline constexpr std::uint64_t kOnes = 0x0101010101010101;
inline constexpr std::uint64_t kTops = 0x8080808080808080;
constexpr std::uint64_t below(std::uint64_t word, unsigned char n) { return (word - n * kOnes) & ~word & kTops; }
constexpr std::uint64_t equal(std::uint64_t word, unsigned char c) { return below(word ^ (c * kOnes), 1); }
constexpr std::uint64_t high(std::uint64_t word) { return word & kTops; }
}  // namespace word_bytes

// At most `limit` bytes of a text, cut before a sequence rather than inside it.
std::string_view utf8_prefix(std::string_view text, std::size_t limit);

// The text with A-Z turned into a-z; every other byte as it was (names of schemes, hosts,
// charsets and header fields).
std::string lower_ascii(std::string_view text);

// The text without the spaces, tabs and line breaks around it.
std::string_view trim_blanks(std::string_view text);

// The bytes as lower-case hexadecimal text, two digits each.
std::string to_hex(std::string_view bytes);


// What makes a value unfit to stand in a request header or a cookie (a uin, a skey, a video user
// id): a control character (a CR or LF would end the header and start another), a ";" (it would
// start another cookie) or a byte outside printable ASCII. "" for a fit value; otherwise the first
// such character and its byte offset, e.g. "a line feed (\\n) at byte 10".
std::string header_value_problem(std::string_view value);

// How escape_controls treats line breaks and colour codes.
enum class ControlEscape {
  // Text from outside (replies, configuration values, file names): every control character.
  all,
  // A whole log message: the line breaks and colour codes (ESC [ digits and ";" m) that the
  // program lays its own output out with stay, every other control character is escaped.
  keep_layout,
};

// The text with its control characters written visibly: "\\n", "\\r", other C0 characters and
// DEL as "\\x1b" and the like, C1 characters (U+0080 to U+009F) as "\\u009b". Tabs, and printable
// text of any script, stay as they are.
std::string escape_controls(std::string_view text, ControlEscape mode);

}  // namespace kestrix
