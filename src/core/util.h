// Console helpers that the program draws with: colour escape codes by name, centring by printed
// width (wide characters count two columns), table rows and framed head lines.
#pragma once

#include <concepts>
#include <cstdio>
#include <optional>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix {

// The terminal escape code for a colour name ("fg_bold_yellow", "purple", "bg_bold_white", ...:
// a prefix of "", "bold_", "thin_", "fg_", "fg_bold_", "fg_thin_", "bg_", "bg_bold_" and one of
// black, red, green, yellow, blue, purple, cyan, white) or for a level name ("DEBUG", "INFO",
// "WARNING", "ERROR", "CRITICAL": the level's plain colour). Any other name gives "".
std::string color(std::string_view name);

// The local time of `t`, and a time put into text by a strftime layout.
std::tm local_tm(std::time_t t);
std::string format_tm(const std::tm& tm, const char* layout);

// The reset escape code, ESC[0m.
inline constexpr std::string_view kColorReset = "\033[0m";

// Whether colour codes may go to a console stream: not when NO_COLOR is set (whatever its value,
// empty included: `no_color` is null when it is not set), not when TERM is "dumb", and only while
// both standard output and the stream itself are terminals, so that nothing piped into a file, a
// scheduler's log or another program carries escape codes.
bool console_colours_wanted(const char* no_color, const char* term, bool stdout_is_terminal,
                            bool stream_is_terminal);

// console_colours_wanted for standard output or standard error of this process, decided once per
// stream from the environment and the streams as they are at the first call.
bool console_colours_on(std::FILE* stream);

// Decides for both standard streams over what the environment and the streams say, or (nullopt)
// leaves it to them again; for tests that read the console's layout from a file.
void set_console_colours(std::optional<bool> on);

// The text without its colour codes (ESC '[' parameters 'm'); other text, other escape sequences
// included, stays as it is.
std::string without_colour_codes(std::string_view text);

// The text as it may go to `stream`: unchanged while colours are on there, else without colour
// codes.
std::string for_console(std::FILE* stream, std::string_view text);

// Console columns that a UTF-8 text takes: a code point below 128 counts 1, any other 2 (a broken
// sequence counts as the one replacement character it shows as).
int printed_width(std::string_view text);

// The text centred in `target_size` columns: half the missing width (rounded down) of
// `pad_char` before it, the rest after it. A text as wide as the target or wider is unchanged.
std::string padLeftRight(std::string_view msg, int target_size, char pad_char = ' ');

// A number centred as its decimal text.
template <std::integral T>
  requires(!std::same_as<T, char> && !std::same_as<T, bool>)
std::string padLeftRight(T msg, int target_size, char pad_char = ' ') {
  return padLeftRight(std::string_view(std::to_string(msg)), target_size, pad_char);
}

// One table row: each cell centred (padLeftRight) in the width at its position in `colSizes`,
// the cells joined with `delimiter`. A cell without a width is left as it is.
std::string tableify(const std::vector<std::string>& cols, const std::vector<int>& colSizes,
                     std::string_view delimiter = " ");

// Waits the given number of seconds (the configured pauses between requests); nothing for 0 or
// less.
void sleep_seconds(double seconds);

// A framed head line, logged as three WARNING entries: 80 "+", then "+", `msg_color`, the
// message centred in 78 columns, the WARNING colour and "+", then 80 "+" again.
void show_head_line(std::string_view msg, const std::string& msg_color = color("fg_bold_green"));

}  // namespace kestrix
