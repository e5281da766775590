/*
 * Checks the text helpers for console output: colour codes by name, the decision to use them and
 * their removal, printed width, centring, table rows and the framed head line. Several tests walk
 * a list of inputs with expected results and name the failing input. The width rules carry over
 * from one helper to the next: a wide character takes two columns in padding, table rows and the
 * head line alike. The head line is read back from the log, so the capture must exist before the
 * line is logged.
 */
#include "core/util.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "support/log_capture.h"

namespace kestrix {
namespace {

TEST(Color, NamesGiveTheirEscapeCodes) {
  // Names are matched whole and case counts: "WARNING" has a code, "warning" has none. Unknown
  // names, a bare prefix and a trailing blank give an empty string, not an error.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"fg_bold_red", "\033[01;31m"},   {"fg_bold_yellow", "\033[01;33m"},
      {"purple", "\033[35m"},           {"bold_green", "\033[01;32m"},
      {"thin_blue", "\033[02;34m"},     {"fg_black", "\033[30m"},
      {"fg_thin_cyan", "\033[02;36m"},  {"bg_white", "\033[47m"},
      {"bg_bold_white", "\033[107m"},   {"bg_bold_black", "\033[100m"},
      {"DEBUG", "\033[36m"},            {"INFO", "\033[32m"},
      {"WARNING", "\033[33m"},          {"ERROR", "\033[31m"},
      {"CRITICAL", "\033[31m"},         {"reset", ""},
      {"", ""},                         {"warning", ""},
      {"bold_", ""},                    {"fg_bold_orange", ""},
      {"redx", ""},                     {"bg_bold_white ", ""},
  };
  for (const auto& [name, code] : cases) EXPECT_EQ(color(name), code) << name;
}

TEST(Color, EveryPrefixAndColourIsKnown) {
  // 8 prefixes x 8 colours = 64; a single missing name would leave 63.
  int known = 0;
  for (const char* prefix : {"", "bold_", "thin_", "fg_", "fg_bold_", "fg_thin_", "bg_", "bg_bold_"}) {
    for (const char* colour : {"black", "red", "green", "yellow", "blue", "purple", "cyan", "white"}) {
      if (!color(std::string(prefix) + colour).empty()) ++known;
    }
  }
  EXPECT_EQ(known, 64);
}

TEST(ConsoleColours, OnlyOnTerminalsAndNeverWhenTheUserSaysNo) {
  struct Case {
    const char* no_color;
    const char* term;
    bool stdout_terminal, stream_terminal, wanted;
  };
  const std::vector<Case> cases = {
      {nullptr, "xterm-256color", true, true, true},
      {nullptr, nullptr, true, true, true},
      {"", "xterm", true, true, false},  // set, even empty
      {"1", "xterm", true, true, false},
      {nullptr, "dumb", true, true, false},
      {nullptr, "xterm", false, true, false},  // standard output piped into a file
      {nullptr, "xterm", true, false, false},  // this stream piped
  };
  for (const Case& c : cases) {
    // A null pointer stands for an unset variable and is printed as (unset), since a null char
    // pointer must not be streamed.
    EXPECT_EQ(console_colours_wanted(c.no_color, c.term, c.stdout_terminal, c.stream_terminal), c.wanted)
        << (c.no_color ? c.no_color : "(unset)") << " " << (c.term ? c.term : "(unset)") << " "
        << c.stdout_terminal << c.stream_terminal;
  }
}

TEST(ConsoleColours, StrippingRemovesColourCodesOnly) {
  // Only ESC [ with digits and semicolons up to an m goes. In the last case the first ESC starts
  // no code and stays, and the code that begins at the second is still removed.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\033[35m2020 \033[01;33mWARNI: 好\033[0m\n", "2020 WARNI: 好\n"},
      {"\033[97;40m█▀\033[0m", "█▀"},
      {"\033[m", ""},
      {"\033[2J keeps", "\033[2J keeps"},         // not a colour code
      {"cut \033[01;3", "cut \033[01;3"},         // unfinished at the end
      {"\033]0;title\a", "\033]0;title\a"},     // another kind of sequence
      {"plain", "plain"},
      {"a\033\033[1mb\033[0mc\033", "a\033bc\033"},  // a lone ESC before a code, and at the end
  };
  for (const auto& [text, plain] : cases) EXPECT_EQ(without_colour_codes(text), plain) << text;
}

TEST(PrintedWidth, WideCharactersCountTwoColumns) {
  // "序号1" is 2 + 2 + 1 = 5. A colour code is not skipped: its four characters count as four
  // columns, so text has to be measured without codes.
  const std::vector<std::pair<std::string, int>> cases = {
      {"", 0}, {"abc", 3}, {"账号名", 6}, {"序号1", 5}, {"é", 2}, {"😀", 2}, {"\033[0m", 4},
  };
  for (const auto& [text, width] : cases) EXPECT_EQ(printed_width(text), width) << text;
}

TEST(PadLeftRight, CentresTextWithTheExtraColumnOnTheRight) {
  struct Case {
    std::string msg;
    int size;
    char pad;
    std::string expected;
  };
  // "abc" in 8 columns leaves 5 over, 2 on the left and 3 on the right. Text as wide as the field
  // or wider comes back whole, never cut.
  const std::vector<Case> cases = {
      {"账号名", 12, ' ', "   账号名   "},
      {"abc", 8, ' ', "  abc   "},
      {"abcdefghijklm", 12, ' ', "abcdefghijklm"},
      {"abcdefghijkl", 12, ' ', "abcdefghijkl"},
      {"账号名称很长的名字", 12, ' ', "账号名称很长的名字"},
      {"ab", 5, '=', "=ab=="},
      {"", 3, ' ', "   "},
  };
  for (const auto& c : cases) EXPECT_EQ(padLeftRight(c.msg, c.size, c.pad), c.expected) << c.msg;
}

TEST(PadLeftRight, NumbersAreCentredAsDecimalText) {
  EXPECT_EQ(padLeftRight(7, 4), " 7  ");
  EXPECT_EQ(padLeftRight(-12L, 6), " -12  ");
  EXPECT_EQ(padLeftRight(123456, 3), "123456");
}

TEST(Tableify, PadsEachCellToItsWidthAndJoins) {
  // The default separator is one blank: " 1  ", a blank and " x " put four blanks between the two.
  EXPECT_EQ(tableify({"1", "x"}, {4, 3}), " 1    x ");
  EXPECT_EQ(tableify({"1", "x"}, {4, 3}, "|"), " 1  | x ");
  EXPECT_EQ(tableify({"序号", "账号名"}, {4, 12}), "序号    账号名   ");
  EXPECT_EQ(tableify({}, {}), "");
}

// The entries logged while alive as "level|message" lines.
class CapturedLog {
 public:
  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    for (const auto& entry : capture_.entries()) {
      result.push_back(std::string(log::level_name(entry.level)) + "|" + entry.text);
    }
    return result;
  }

 private:
  test::LogCapture capture_;
};

TEST(ShowHeadLine, FramesTheTitleInThreeWarningEntries) {
  const std::string frame = "warning|" + std::string(80, '+');
  const std::string green = "\033[01;32m";
  const std::string yellow = "\033[33m";
  // Printed width 20: 29 fill spaces on each side make the middle line 80 columns wide.
  const std::string title = "五个中文字1三个字abc";
  const std::string spaces(29, ' ');
  {
    CapturedLog log;
    show_head_line(title);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], frame);
    EXPECT_EQ(lines[1], "warning|+" + green + spaces + title + spaces + yellow + "+");
    EXPECT_EQ(lines[2], frame);
    EXPECT_EQ(printed_width("+" + spaces + title + spaces + "+"), 80);
  }
  {
    CapturedLog log;
    // 79 columns and the two border signs make 81, more than the frame's 80, so no fill is added
    // and the title is not cut.
    const std::string wide(79, 'w');
    show_head_line(wide, color("fg_bold_yellow"));
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "warning|+\033[01;33m" + wide + yellow + "+");
  }
}

}  // namespace
}  // namespace kestrix
