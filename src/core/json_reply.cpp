#include "core/json_reply.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory_resource>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/json.h"
#include "core/text.h"

namespace kestrix {

JsonSyntaxError::JsonSyntaxError(std::size_t offset, std::string_view problem)
    : std::runtime_error(fmt::format("not JSON at byte {}: {}", offset, problem)), offset_(offset) {}

namespace {

// The bytes a string holds as they are and that end no run of them: printable ASCII but the
// quote and the backslash. Control characters must be escaped, and a byte from 0x80 up starts a
// UTF-8 sequence that is checked before the run goes on.
constexpr std::array<bool, 256> kPlainStringByte = [] {
  std::array<bool, 256> plain{};
  for (int byte = 0x20; byte < 0x80; ++byte) plain[byte] = byte != '"' && byte != '\\';
  return plain;
}();

// The first byte from `p` on that is no plain string byte, or `end`, eight bytes at a time.
const char* plain_run_end(const char* p, const char* end) {
  return find_stop(
      p, end,
      [](std::uint64_t word) {
        return word_bytes::below(word, 0x20) | word_bytes::high(word) | word_bytes::equal(word, '"') |
               word_bytes::equal(word, '\\');
      },
      [](unsigned char byte) { return !kPlainStringByte[byte]; });
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_whitespace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The value of a hexadecimal digit, -1 for any other character.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// A number that from_chars finds beyond a double's range, read as Json::parse reads every number:
// strtod, which gives 0 or a subnormal below the range and infinity above it. Like Json::parse,
// the decimal point becomes the one of the C locale in force.
double strtod_of(const char* first, const char* last) {
  std::string token(first, last);
  std::replace(token.begin(), token.end(), '.', *std::localeconv()->decimal_point);
  return std::strtod(token.c_str(), nullptr);
}

// One pass over the text. The arrays and objects being read are frames on a stack of its own, and
// the values and keys read inside them wait on two more stacks until their container closes: then
// the container is built at its final size and takes them by moving.
class ReplyReader {
 public:
  // The stacks take their memory from `arena`.
  ReplyReader(std::string_view text, std::pmr::memory_resource& arena)
      : text_(text), at_(text.data()), end_(text.data() + text.size()),
        frames_(&arena), values_(&arena), keys_(&arena) {
    // Room for a typical reply without growing.
    frames_.reserve(8);
    values_.reserve(64);
    keys_.reserve(32);
  }

  Json document() {
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text_.starts_with(kByteOrderMark)) at_ += kByteOrderMark.size();
    while (true) {
      if (!read_value()) continue;  // a container opened: its first value comes next
      // A value ended: what follows goes on with its container or closes it, and a closed
      // container is a value that ended in the container around it.
      while (true) {
        if (frames_.empty()) return finish();
        skip_whitespace();
        if (at_ == end_) fail("the text ends inside an array or object");
        const char c = *at_;
        const bool object = frames_.back().object;
        if (c == ',') {
          ++at_;
          if (object) read_key();
          break;
        }
        if (c != (object ? '}' : ']')) fail(object ? "expected ',' or '}'" : "expected ',' or ']'");
        ++at_;
        close();
      }
    }
  }

 private:
  // An array or object being read: where its values, and an object's keys, start on the stacks.
  struct Frame {
    bool object;
    std::size_t first_value;
    std::size_t first_key;
  };

  [[noreturn]] void fail(std::string_view problem) const { fail_at(at_, problem); }

  [[noreturn]] void fail_at(const char* where, std::string_view problem) const {
    throw JsonSyntaxError(static_cast<std::size_t>(where - text_.data()), problem);
  }

  void skip_whitespace() {
    const char* p = at_;
    while (p != end_ && is_whitespace(*p)) ++p;
    at_ = p;
  }

  // Reads a scalar or an empty container onto the value stack (true), or opens a container whose
  // first value comes next (false).
  bool read_value() {
    skip_whitespace();
    if (at_ == end_) fail("the text ends where a value should start");
    switch (*at_) {
      case '{':
        ++at_;
        skip_whitespace();
        if (at_ != end_ && *at_ == '}') {
          ++at_;
          values_.emplace_back(Json::value_t::object);
          return true;
        }
        frames_.push_back({true, values_.size(), keys_.size()});
        read_key();
        return false;
      case '[':
        ++at_;
        skip_whitespace();
        if (at_ != end_ && *at_ == ']') {
          ++at_;
          values_.emplace_back(Json::value_t::array);
          return true;
        }
        frames_.push_back({false, values_.size(), keys_.size()});
        return false;
      case '"':
        ++at_;
        values_.emplace_back(read_string());
        return true;
      case 't': read_literal("true", true); return true;
      case 'f': read_literal("false", false); return true;
      case 'n': read_literal("null", nullptr); return true;
      default:
        if (*at_ == '-' || is_digit(*at_)) {
          read_number();
          return true;
        }
        fail("not the start of a value");
    }
  }

  // A member's key and the colon after it.
  void read_key() {
    skip_whitespace();
    if (at_ == end_ || *at_ != '"') fail("expected a member's key");
    ++at_;
    keys_.emplace_back(read_string());
    skip_whitespace();
    if (at_ == end_ || *at_ != ':') fail("expected ':' after a member's key");
    ++at_;
  }

  template <typename Value>
  void read_literal(std::string_view word, Value value) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() || std::memcmp(at_, word.data(), word.size()) != 0) {
      fail("not the start of a value");
    }
    at_ += word.size();
    values_.emplace_back(value);
  }

  // The content of a string, read from just after its opening quote to just after its closing
  // one: a view of the text itself when the string has no escape, else of the decoded copy, which
  // holds until the next string is read. Runs of bytes that stand for themselves are scanned and
  // copied whole.
  std::string_view read_string() {
    const char* const end = end_;
    const char* p = at_;
    const char* run = p;  // the start of the bytes not yet copied
    bool escaped = false;
    while (true) {
      p = plain_run_end(p, end);
      if (p == end) fail_at(p, "a string without its closing quote");
      const auto byte = static_cast<unsigned char>(*p);
      if (byte == '"') {
        at_ = p + 1;
        if (!escaped) return {run, static_cast<std::size_t>(p - run)};
        decoded_.append(run, p);
        return decoded_;
      }
      if (byte == '\\') {
        if (!escaped) decoded_.clear();
        escaped = true;
        decoded_.append(run, p);
        at_ = p + 1;
        read_escape();
        p = run = at_;
      } else if (byte >= 0x80) {
        // Non-ASCII text comes in runs of characters too.
        do {
          const std::size_t length = utf8_length(p);
          if (length == 0) fail_at(p, "a string that is not valid UTF-8");
          p += length;
        } while (p != end && static_cast<unsigned char>(*p) >= 0x80);
      } else {
        fail_at(p, "a control character in a string");
      }
    }
  }

  // The length of the UTF-8 sequence that starts at `p` (a byte from 0x80 up), 0 when it is not
  // valid. The two-byte forms and the three-byte ones whose second byte may be any continuation
  // byte (most of the Chinese text of replies) are checked here, the rest by the UTF-8 walker.
  std::size_t utf8_length(const char* p) const {
    const auto lead = static_cast<unsigned char>(*p);
    const std::ptrdiff_t left = end_ - p;
    if (lead >= 0xC2 && lead <= 0xDF && left >= 2 && is_continuation(p[1])) return 2;
    if (lead >= 0xE1 && lead <= 0xEF && lead != 0xED && left >= 3 && is_continuation(p[1]) && is_continuation(p[2])) {
      return 3;
    }
    const Utf8Sequence sequence = utf8_sequence_at(text_, static_cast<std::size_t>(p - text_.data()));
    return sequence.valid ? sequence.length : 0;
  }

  // The character of an escape, from just after its backslash, onto the decoded copy.
  void read_escape() {
    if (at_ == end_) fail("a string without its closing quote");
    switch (*at_++) {
      case '"': decoded_ += '"'; break;
      case '\\': decoded_ += '\\'; break;
      case '/': decoded_ += '/'; break;
      case 'b': decoded_ += '\b'; break;
      case 'f': decoded_ += '\f'; break;
      case 'n': decoded_ += '\n'; break;
      case 'r': decoded_ += '\r'; break;
      case 't': decoded_ += '\t'; break;
      case 'u': read_unicode_escape(); break;
      default: fail_at(at_ - 1, "an unknown escape in a string");
    }
  }

  // \uXXXX, from just after the "u": a character of the Basic Multilingual Plane, or the high half
  // of a surrogate pair that a \uXXXX with the low half must follow.
  void read_unicode_escape() {
    std::uint32_t code_point = read_hex4();
    if (code_point >= 0xD800 && code_point <= 0xDBFF) {
      if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') fail("a high surrogate without its low half");
      at_ += 2;
      const std::uint32_t low = read_hex4();
      if (low < 0xDC00 || low > 0xDFFF) fail("a high surrogate without its low half");
      code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
    } else if (code_point >= 0xDC00 && code_point <= 0xDFFF) {
      fail("a low surrogate without its high half");
    }
    append_utf8(decoded_, code_point);
  }

  std::uint32_t read_hex4() {
    if (end_ - at_ < 4) fail("\\u needs four hexadecimal digits");
    std::uint32_t value = 0;
    for (int k = 0; k < 4; ++k) {
      const int digit = hex_digit(at_[k]);
      if (digit < 0) fail("\\u needs four hexadecimal digits");
      value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    at_ += 4;
    return value;
  }

  // A number in JSON's grammar onto the value stack: an integer as unsigned or signed 64 bits
  // where it fits, every other number as the nearest double.
  void read_number() {
    const char* const end = end_;
    const char* const first = at_;
    const char* p = first;
    if (*p == '-') ++p;
    if (p == end || !is_digit(*p)) fail_at(p, "a minus sign without digits");
    if (*p == '0') {
      ++p;  // a leading zero stands alone: a digit after it ends the number
    } else {
      p = after_digits(p);
    }
    bool integer = true;
    if (p != end && *p == '.') {
      ++p;
      if (p == end || !is_digit(*p)) fail_at(p, "expected a digit after the decimal point");
      p = after_digits(p);
      integer = false;
    }
    if (p != end && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p != end && (*p == '+' || *p == '-')) ++p;
      if (p == end || !is_digit(*p)) fail_at(p, "expected a digit in the exponent");
      p = after_digits(p);
      integer = false;
    }
    at_ = p;
    if (integer) {
      if (*first == '-') {
        Json::number_integer_t value = 0;
        if (std::from_chars(first, p, value).ec == std::errc()) {
          values_.emplace_back(value);
          return;
        }
      } else {
        Json::number_unsigned_t value = 0;
        if (std::from_chars(first, p, value).ec == std::errc()) {
          values_.emplace_back(value);
          return;
        }
      }
      // Beyond 64 bits: a double, as Json::parse makes it.
    }
    Json::number_float_t value = 0;
    const auto result = std::from_chars(first, p, value);
    if (result.ec == std::errc::result_out_of_range) {
      value = strtod_of(first, p);
    } else if (result.ec != std::errc() || result.ptr != p) {
      fail_at(first, "a number that cannot be read");
    }
    if (!std::isfinite(value)) fail_at(first, "a number beyond a double's range");
    values_.emplace_back(value);
  }

  const char* after_digits(const char* p) const {
    while (p != end_ && is_digit(*p)) ++p;
    return p;
  }

  // The container of the innermost frame, built from its values (and keys) and put on the value
  // stack in their place.
  void close() {
    const Frame frame = frames_.back();
    frames_.pop_back();
    Json container = frame.object ? object_of(frame) : array_of(frame);
    values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(frame.first_value), values_.end());
    keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(frame.first_key), keys_.end());
    values_.push_back(std::move(container));
  }

  Json array_of(const Frame& frame) {
    Json array(Json::value_t::array);
    auto& items = *array.get_ptr<Json::array_t*>();
    const auto first = values_.begin() + static_cast<std::ptrdiff_t>(frame.first_value);
    items.assign(std::make_move_iterator(first), std::make_move_iterator(values_.end()));
    return array;
  }

  // The members in the order of their first occurrence; a repeated key takes the last value, as
  // Json::parse makes it.
  Json object_of(const Frame& frame) {
    Json object(Json::value_t::object);
    auto& members = *object.get_ptr<Json::object_t*>();
    const std::size_t count = keys_.size() - frame.first_key;
    members.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
      std::string& key = keys_[frame.first_key + k];
      Json& value = values_[frame.first_value + k];
      const auto same =
          std::find_if(members.begin(), members.end(), [&](const auto& member) { return member.first == key; });
      if (same != members.end()) {
        same->second = std::move(value);
      } else {
        members.emplace_back(std::move(key), std::move(value));
      }
    }
    return object;
  }

  // The end of the text after the value: white space, then nothing or a NUL byte (Json::parse
  // stops at one there as at the end of a C string).
  Json finish() {
    skip_whitespace();
    if (at_ != end_ && *at_ != '\0') fail("something follows the value");
    return std::move(values_.back());
  }

  std::string_view text_;
  const char* at_;
  const char* end_;
  std::pmr::vector<Frame> frames_;
  std::pmr::vector<Json> values_;
  std::pmr::vector<std::string> keys_;
  std::string decoded_;  // the content of the last string read that had an escape
};

}  // namespace

Json parse_json_reply(std::string_view text) {
  // The reader's stacks start out here, so that a typical reply allocates only for the value it
  // becomes; a larger one continues on the heap.
  std::array<std::byte, 4096> buffer;
  std::pmr::monotonic_buffer_resource arena(buffer.data(), buffer.size());
  return ReplyReader(text, arena).document();
}

}  // namespace kestrix
