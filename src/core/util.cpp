/*
 * Builds and measures console text: colour names become escape codes, text is centred by columns,
 * and codes are stripped again for streams that shouldn't carry them. color() gives its codes
 * whatever the stream is; for_console decides afterwards, from the override or else from the
 * terminals and the environment. Rows and head lines rest on padLeftRight, which rests on
 * printed_width. That count includes the characters of escape codes, so colours belong around
 * padded text, not inside it.
 */
#include "core/util.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <utility>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "core/log.h"
#include "core/text.h"

namespace kestrix {

bool console_colours_wanted(const char* no_color, const char* term, bool stdout_is_terminal,
                            bool stream_is_terminal) {
  if (no_color != nullptr) return false;
  if (term != nullptr && std::string_view(term) == "dumb") return false;
  return stdout_is_terminal && stream_is_terminal;
}

namespace {

bool is_terminal(std::FILE* stream) {
#ifdef _WIN32
  return ::_isatty(::_fileno(stream)) != 0;
#else
  return ::isatty(::fileno(stream)) != 0;
#endif
}

bool decide_colours(std::FILE* stream) {
  return console_colours_wanted(std::getenv("NO_COLOR"), std::getenv("TERM"), is_terminal(stdout),
                                is_terminal(stream));
}

}  // namespace

// -1: decided by the streams and the environment; 0 or 1: set_console_colours.
std::atomic<int> colours_override{-1};

void set_console_colours(std::optional<bool> on) { colours_override = on ? int(*on) : -1; }

bool console_colours_on(std::FILE* stream) {
  // The override is read on each call and before the cached answers, so it can be changed at any
  // time. While it is set it applies to any stream passed in.
  if (const int forced = colours_override.load(); forced >= 0) return forced == 1;
  // Both answers are fixed by the first call that gets past the override, whichever stream it asks
  // about. Streams other than these two are examined anew on each call.
  static const bool on_stdout = decide_colours(stdout);
  static const bool on_stderr = decide_colours(stderr);
  if (stream == stdout) return on_stdout;
  if (stream == stderr) return on_stderr;
  return decide_colours(stream);
}

// Copies the text in stretches between colour codes. For "a", ESC, "[31m", "b" the escape is at 1
// and the scan stops at the 'm' at 5; "a" is copied, kept becomes 6, and the final append adds
// "b".
std::string without_colour_codes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t kept = 0;  // start of the bytes not yet copied
  for (std::size_t i = text.find('\033'); i != std::string_view::npos; i = text.find('\033', i)) {
    if (i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < text.size() && ((text[j] >= '0' && text[j] <= '9') || text[j] == ';')) ++j;
      if (j < text.size() && text[j] == 'm') {
        out.append(text.substr(kept, i - kept));
        i = kept = j + 1;
        continue;
      }
    }
    // This escape doesn't begin a complete colour code, as with ESC "[2K" or a code cut off at the
    // end. Only the search moves on; kept stays, so these bytes are still copied.
    ++i;
  }
  out.append(text.substr(kept));
  return out;
}

std::string for_console(std::FILE* stream, std::string_view text) {
  return console_colours_on(stream) ? std::string(text) : without_colour_codes(text);
}

std::tm local_tm(std::time_t t) {
  std::tm tm{};
#ifdef _WIN32
  // The two platform calls take their arguments in opposite orders. Both fill the caller's tm
  // rather than a shared static one, which keeps concurrent calls apart.
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  return tm;
}

std::string format_tm(const std::tm& tm, const char* layout) {
  char buf[64];
  // strftime returns 0 when the text and its terminator don't fit, so a result of more than 63
  // bytes comes back as "".
  const std::size_t n = std::strftime(buf, sizeof buf, layout, &tm);
  return std::string(buf, n);
}

namespace {

// Prefixes of the colour names with the code that stands before the colour's digit.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kPrefixes{{
    {"", "3"},
    {"bold_", "01;3"},
    {"thin_", "02;3"},
    {"fg_", "3"},
    {"fg_bold_", "01;3"},
    {"fg_thin_", "02;3"},
    {"bg_", "4"},
    {"bg_bold_", "10"},
}};

// A colour's position is its digit in the escape code (black 0, red 1, white 7), so the order must
// stay.
constexpr std::array<std::string_view, 8> kColours{"black", "red",    "green", "yellow",
                                                   "blue",  "purple", "cyan",  "white"};

// Level names with the colour that shows them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kLevelColours{{
    {"DEBUG", "cyan"},
    {"INFO", "green"},
    {"WARNING", "yellow"},
    {"ERROR", "red"},
    {"CRITICAL", "red"},
}};

std::string escape(std::string_view code) {
  std::string out = "\033[";
  out += code;
  out += 'm';
  return out;
}

}  // namespace

// A level name is resolved by one recursive call with its colour. Otherwise the part after a
// prefix must be a whole colour name, so short prefixes can't capture longer ones:
// "fg_bold_yellow" fails at "fg_" with "bold_yellow" left over, then matches "fg_bold_" and digit
// 3, giving ESC[01;33m.
std::string color(std::string_view name) {
  for (const auto& [level, colour] : kLevelColours) {
    if (name == level) return color(colour);
  }
  for (const auto& [prefix, code] : kPrefixes) {
    if (!name.starts_with(prefix)) continue;
    const std::string_view rest = name.substr(prefix.size());
    for (std::size_t digit = 0; digit < kColours.size(); ++digit) {
      if (rest == kColours[digit]) {
        return escape(std::string(code) + static_cast<char>('0' + digit));
      }
    }
  }
  return "";
}

int printed_width(std::string_view text) {
  int width = 0;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Sequence sequence = utf8_sequence_at(text, i);
    // A broken sequence shows as one replacement character, which counts as any other above 127.
    width += static_cast<unsigned char>(text[i]) < 0x80 ? 1 : 2;
    // The loop advances only by this length, so it must be at least 1 for broken bytes too.
    i += sequence.length;
  }
  return width;
}

std::string padLeftRight(std::string_view msg, int target_size, char pad_char) {
  const int missing = target_size - printed_width(msg);
  // Returning here also keeps a negative difference from becoming a huge size in the casts below.
  // With 3 columns missing, 1 goes to the left and 2 to the right.
  if (missing <= 0) return std::string(msg);
  const int left = missing / 2;
  std::string out(static_cast<std::size_t>(left), pad_char);
  out += msg;
  out.append(static_cast<std::size_t>(missing - left), pad_char);
  return out;
}

std::string tableify(const std::vector<std::string>& cols, const std::vector<int>& colSizes,
                     std::string_view delimiter) {
  std::string row;
  for (std::size_t i = 0; i < cols.size(); ++i) {
    if (i > 0) row += delimiter;
    row += padLeftRight(cols[i], i < colSizes.size() ? colSizes[i] : 0);
  }
  return row;
}

void show_head_line(std::string_view msg, const std::string& msg_color) {
  const std::string frame(80, '+');
  KLOG_WARNING("{}", frame);
  // 78 columns and the two "+" match the frame's 80. The colour codes stand outside the padded
  // text so that they don't count towards its width.
  KLOG_WARNING("+{}{}{}+", msg_color, padLeftRight(msg, 78), color("WARNING"));
  KLOG_WARNING("{}", frame);
}

void sleep_seconds(double seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace kestrix
