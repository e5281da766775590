#include "core/console_message_box.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "core/log.h"
#include "core/util.h"

namespace kestrix {

namespace {

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  if (lines.empty()) lines.emplace_back();
  return lines;
}

}  // namespace

std::optional<bool> preset_message_box_answer() {
  const char* value = std::getenv(kMessageBoxAnswerVariable);
  if (value == nullptr) return std::nullopt;
  const std::string answer = value;
  if (answer == "ok") return true;
  if (answer == "cancel") return false;
  return std::nullopt;
}

std::string framed_message_box(const std::string& text, const std::string& caption) {
  const auto lines = split_lines(text);
  int inner = printed_width(caption) + 4;
  for (const auto& line : lines) inner = std::max(inner, printed_width(line) + 2);
  // Appended piece by piece: g++ 12 at -O3 warns, wrongly, of overlapping copies (-Wrestrict)
  // for a literal added in front of a temporary string.
  std::string box = "+";
  box += padLeftRight(fmt::format(" {} ", caption), inner, '=');
  box += "+\n";
  for (const auto& line : lines) {
    box += "| ";
    box += line;
    box.append(static_cast<std::size_t>(inner - 1 - printed_width(line)), ' ');
    box += "|\n";
  }
  box += '+';
  box.append(static_cast<std::size_t>(inner), '=');
  box += "+\n";
  return box;
}

void show_message_box_in_console(const std::string& text, const std::string& caption,
                                 MessageBoxStyle style) {
  log::Level level = log::Level::info;
  if (style == MessageBoxStyle::Warning) level = log::Level::warning;
  if (style == MessageBoxStyle::Error) level = log::Level::error;
  // The box goes to the terminal past the logger: it gets the logger's cleaning (secrets masked,
  // control characters of the text escaped but for its line breaks) before it is framed.
  std::fputs("\n", stderr);
  std::fputs(
      for_console(stderr, framed_message_box(log::clean_message(text), log::outside(caption))).c_str(),
      stderr);
  std::fflush(stderr);
  log::write_to_file(level, fmt::format("[{}] {}", caption, text),
                     log::Place{__FILE__, __LINE__, "message_box"});
}

}  // namespace kestrix
