#include "core/text.h"

#include <cstdint>

#include <fmt/format.h>

namespace kestrix {

namespace {

// The range that the second byte of a sequence may take after `lead`: narrower than the usual
// continuation range where a wider one would allow an overlong form, a surrogate or a code
// point above U+10FFFF.
struct SecondByte {
  unsigned char min;
  unsigned char max;
};

// Examples of what the narrow ranges refuse: E0 80 AF would spell "/" in three bytes, ED A0 80
// would be the surrogate U+D800, and F4 90 80 80 would be U+110000.
SecondByte second_byte_range(unsigned char lead) {
  switch (lead) {
    case 0xE0: return {0xA0, 0xBF};
    case 0xED: return {0x80, 0x9F};
    case 0xF0: return {0x90, 0xBF};
    case 0xF4: return {0x80, 0x8F};
    default: return {0x80, 0xBF};
  }
}

}  // namespace

std::size_t utf8_sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  // C0 and C1 are left out because they could only begin overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

Utf8Sequence utf8_sequence_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = utf8_sequence_length(lead);
  // The length is 1 even here, so a caller that advances by it can't stand still.
  if (length == 0) return {1, false};
  const SecondByte second = second_byte_range(lead);
  for (std::size_t k = 1; k < length; ++k) {
    if (at + k >= text.size()) return {k, false};
    const auto byte = static_cast<unsigned char>(text[at + k]);
    const unsigned char min = k == 1 ? second.min : 0x80;
    const unsigned char max = k == 1 ? second.max : 0xBF;
    // The offending byte is not counted, so it is looked at again as a possible start: E4 B8 41
    // gives length 2 and the "A" survives.
    if (byte < min || byte > max) return {k, false};
  }
  return {length, true};
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::string valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t kept = 0;  // start of the valid bytes not yet copied
  for (std::size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Sequence sequence = utf8_sequence_at(bytes, i);
    if (!sequence.valid) {
      out.append(bytes.substr(kept, i - kept));
      out += "\xEF\xBF\xBD";
      kept = i + sequence.length;
    }
    i += sequence.length;
  }
  out.append(bytes.substr(kept));
  return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte left out, readable because the text is longer than `limit`. While
  // it is a continuation byte the cut lies inside a sequence: "a" followed by E4 B8 AD with limit
  // 3 moves back to 1 and keeps only "a". A limit shorter than the first sequence gives an empty
  // view.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // Where char is signed, a byte from 0x80 up would shift to a negative index without this cast.
    const auto byte = static_cast<unsigned char>(c);
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0x0F]);
  }
  return hex;
}

namespace {

// Expects a byte that header_value_problem refused; a printable one other than ";" would fall
// through and be called non-ASCII.
std::string describe_byte(unsigned char byte) {
  switch (byte) {
    case '\n': return "a line feed (\\n)";
    case '\r': return "a carriage return (\\r)";
    case '\t': return "a tab (\\t)";
    case ';': return "a semicolon (;)";
    default: break;
  }
  if (byte < 0x20 || byte == 0x7F) return fmt::format("a control character (\\x{:02x})", byte);
  return fmt::format("a non-ASCII byte (0x{:02X})", byte);
}

// The length of the colour code "ESC [ digits-and-semicolons m" at `at`, or 0.
std::size_t colour_code_length(std::string_view text, std::size_t at) {
  // The shortest code, ESC [ m, takes three bytes. ESC [ 1 ; 3 1 m gives 7, while ESC [ 2 K or a
  // code cut off by the end of the text gives 0, so its ESC gets escaped.
  if (at + 2 >= text.size() || text[at] != '\x1b' || text[at + 1] != '[') return 0;
  for (std::size_t i = at + 2; i < text.size(); ++i) {
    const char c = text[i];
    if (c == 'm') return i + 1 - at;
    if ((c < '0' || c > '9') && c != ';') return 0;
  }
  return 0;
}

}  // namespace

std::string header_value_problem(std::string_view value) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto byte = static_cast<unsigned char>(value[i]);
    if (byte < 0x20 || byte >= 0x7F || byte == ';') {
      return fmt::format("{} at byte {}", describe_byte(byte), i);
    }
  }
  return "";
}

namespace {

// Whether a byte stands in an escaped text as it is, all by itself: a tab, printable ASCII, or a
// byte of a multi-byte sequence other than the lead 0xC2 (which may start a C1 character).
bool plain_byte(unsigned char byte) {
  return byte == '\t' || (byte >= 0x20 && byte < 0x7F) || (byte >= 0x80 && byte != 0xC2);
}

// The first byte from `at` on that may need escaping, or the text's size: a control byte (a tab
// among them, which the caller lets stand), DEL or 0xC2. Every log line passes here, mostly
// without one: eight bytes are looked at a time.
std::size_t next_candidate(std::string_view text, std::size_t at) {
  const char* const found = find_stop(
      text.data() + at, text.data() + text.size(),
      [](std::uint64_t word) {
        return word_bytes::below(word, 0x20) | word_bytes::equal(word, 0x7F) | word_bytes::equal(word, 0xC2);
      },
      [](unsigned char byte) { return !plain_byte(byte); });
  return static_cast<std::size_t>(found - text.data());
}

}  // namespace

std::string escape_controls(std::string_view text, ControlEscape mode) {
  std::string out;
  out.reserve(text.size());
  std::size_t kept = 0;  // start of the bytes not yet copied, which stay as they are
  for (std::size_t i = next_candidate(text, 0); i < text.size(); i = next_candidate(text, i + 1)) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (plain_byte(byte)) continue;
    const bool c1 = byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (byte == 0xC2 && !c1) continue;
    if (mode == ControlEscape::keep_layout && byte == '\n') continue;
    const std::size_t code = mode == ControlEscape::keep_layout ? colour_code_length(text, i) : 0;
    if (code > 0) {
      i += code - 1;
      continue;
    }
    out.append(text.substr(kept, i - kept));
    if (c1) {
      // U+0080 to U+009F: 8-bit forms of ESC sequences that some terminals obey.
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else {
      out += fmt::format("\\x{:02x}", byte);
    }
    kept = i + 1;
  }
  out.append(text.substr(kept));
  return out;
}

}  // namespace kestrix
