#include "support/qr_blocks.h"

#include <sstream>
#include <string_view>

#include "login/console_qr.h"

namespace kestrix::test {
namespace {

// The line without its colour codes (ESC [ ... letter).
std::string without_colour_codes(const std::string& line) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\033' && i + 1 < line.size() && line[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < line.size() && !(line[end] >= '@' && line[end] <= '~')) ++end;
      i = end;
      continue;
    }
    out += line[i];
  }
  return out;
}

// The light (true) and dark modules of the upper and lower row that one line draws; nothing when
// the line holds anything but half blocks and blanks.
bool read_block_line(const std::string& line, std::vector<bool>& top, std::vector<bool>& bottom) {
  top.clear();
  bottom.clear();
  std::string_view rest(line);
  while (!rest.empty()) {
    if (rest.starts_with("█")) {
      top.push_back(true), bottom.push_back(true), rest.remove_prefix(std::string_view("█").size());
    } else if (rest.starts_with("▀")) {
      top.push_back(true), bottom.push_back(false), rest.remove_prefix(std::string_view("▀").size());
    } else if (rest.starts_with("▄")) {
      top.push_back(false), bottom.push_back(true), rest.remove_prefix(std::string_view("▄").size());
    } else if (rest.front() == ' ') {
      top.push_back(false), bottom.push_back(false), rest.remove_prefix(1);
    } else {
      return false;
    }
  }
  // A drawn code starts with its light quiet zone: a line of blanks only is no part of one.
  for (bool light : top) {
    if (light) return true;
  }
  return false;
}

// Decodes rows of modules (true light) as a picture: 4 pixels a module, white border around.
std::string decode_rows(const std::vector<std::vector<bool>>& rows) {
  constexpr int kScale = 4;
  constexpr int kBorder = 8;
  std::size_t widest = 0;
  for (const auto& row : rows) widest = std::max(widest, row.size());
  const int width = static_cast<int>(widest) * kScale + 2 * kBorder;
  const int height = static_cast<int>(rows.size()) * kScale + 2 * kBorder;
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height, 255);
  for (std::size_t y = 0; y < rows.size(); ++y) {
    for (std::size_t x = 0; x < rows[y].size(); ++x) {
      if (rows[y][x]) continue;
      for (int dy = 0; dy < kScale; ++dy) {
        for (int dx = 0; dx < kScale; ++dx) {
          pixels[(kBorder + y * kScale + dy) * width + kBorder + x * kScale + dx] = 0;
        }
      }
    }
  }
  return decode_qr_grey(pixels, width, height).value_or("");
}

}  // namespace

std::vector<std::string> drawn_qr_payloads(const std::string& console) {
  std::vector<std::string> payloads;
  std::vector<std::vector<bool>> rows;
  std::istringstream lines(console);
  std::string line;
  std::vector<bool> top, bottom;
  auto finish_block = [&] {
    if (rows.size() >= 2 * 10) payloads.push_back(decode_rows(rows));  // 21 modules at least
    rows.clear();
  };
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (read_block_line(without_colour_codes(line), top, bottom)) {
      rows.push_back(top);
      rows.push_back(bottom);
    } else {
      finish_block();
    }
  }
  finish_block();
  return payloads;
}

}  // namespace kestrix::test
