#include "core/console_message_box.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <vector>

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
  std::string box = "+" + padLeftRight(" " + caption + " ", inner, '=') + "+\n";
  for (const auto& line : lines) {
    box += "| " + line + std::string(static_cast<std::size_t>(inner - 1 - printed_width(line)), ' ') + "|\n";
  }
  box += "+" + std::string(static_cast<std::size_t>(inner), '=') + "+\n";
  return box;
}

}  // namespace kestrix
