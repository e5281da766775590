#include "core/text.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace kestrix {
namespace {

TEST(Utf8Sequence, LengthAndValidityAtEachStart) {
  struct Case {
    std::string text;
    Utf8Sequence expected;
  };
  const std::vector<Case> cases = {
      {"a", {1, true}},
      {"\xC3\xA9", {2, true}},            // é
      {"\xE4\xB8\xAD", {3, true}},        // 中
      {"\xF0\x9F\x98\x80", {4, true}},    // 😀
      {"\xF4\x8F\xBF\xBF", {4, true}},    // U+10FFFF
      {"\x80", {1, false}},               // a continuation byte cannot start
      {"\xC0\xAF", {1, false}},           // C0 and C1 only start overlong forms
      {"\xF5\x80\x80\x80", {1, false}},   // above U+10FFFF whatever follows
      {"\xE0\x80\xAF", {1, false}},       // overlong three-byte form
      {"\xED\xA0\x80", {1, false}},       // a surrogate
      {"\xF4\x90\x80\x80", {1, false}},   // above U+10FFFF
      {"\xE4\xB8", {2, false}},           // cut short: both bytes stand for one replacement
      {"\xE4\xB8" "a", {2, false}},       // broken by an ASCII byte
      {"\xF0\x9F\x98", {3, false}},
  };
  for (const auto& c : cases) {
    const Utf8Sequence got = utf8_sequence_at(c.text, 0);
    EXPECT_EQ(got.length, c.expected.length) << testing::PrintToString(c.text);
    EXPECT_EQ(got.valid, c.expected.valid) << testing::PrintToString(c.text);
  }
  EXPECT_EQ(utf8_sequence_length(0x7F), 1u);
  EXPECT_EQ(utf8_sequence_length(0xC1), 0u);
  EXPECT_EQ(utf8_sequence_length(0xF4), 4u);
}

TEST(ValidUtf8, EachBrokenSequenceBecomesOneReplacementCharacter) {
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"中文 ok", "中文 ok"},
      {"a\xFF" "b\xE4\xB8" "c", "a" + r + "b" + r + "c"},
      {"\xE4\xB8", r},
      {"\xED\xA0\x80", r + r + r},  // a surrogate: no valid start is longer than its lead byte
      {std::string("x\0y", 3), std::string("x\0y", 3)},
      {"中\xFF" "文\xE4", "中" + r + "文" + r},  // valid text copied around breaks, one at the end
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(valid_utf8(in), out) << testing::PrintToString(in);
}

TEST(Utf8Prefix, CutsBeforeASequenceNeverInsideOne) {
  EXPECT_EQ(utf8_prefix("abc", 5), "abc");
  EXPECT_EQ(utf8_prefix("abc", 2), "ab");
  EXPECT_EQ(utf8_prefix("中文", 4), "中");
  EXPECT_EQ(utf8_prefix("中文", 3), "中");
  EXPECT_EQ(utf8_prefix("中文", 2), "");
}

TEST(ToHex, TwoLowerCaseDigitsPerByte) {
  EXPECT_EQ(to_hex(""), "");
  EXPECT_EQ(to_hex(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
  EXPECT_EQ(to_hex("中"), "e4b8ad");
}

// What may stand in a header or a cookie: printable ASCII without ";". The first unfit byte is
// named with its offset, and the description itself carries no raw control character.
TEST(HeaderValueProblem, RefusesWhatWouldEndTheHeaderOrAddACookie) {
  struct Case {
    std::string value;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {"@RnV7ajx65", ""},
      {"o0123456789", ""},
      {"", ""},
      {"a b=c,d", ""},  // blanks, "=" and "," end nothing in a Cookie header
      {"@RnV7ajx65\r\nX-KXINJ: 2", "a carriage return (\\r) at byte 10"},
      {"o123456789\nX-KXINJ: 2", "a line feed (\\n) at byte 10"},
      {"o123456789; admin=1", "a semicolon (;) at byte 10"},
      {"@a\tb", "a tab (\\t) at byte 2"},
      {std::string("@a\0b", 4), "a control character (\\x00) at byte 2"},
      {"@ab\x7f", "a control character (\\x7f) at byte 3"},
      {"@\x1b[2J", "a control character (\\x1b) at byte 1"},
      {"@中文", "a non-ASCII byte (0xE4) at byte 1"},
      {"@\xC2\x85", "a non-ASCII byte (0xC2) at byte 1"},  // NEL, a line break to some parsers
  };
  for (const Case& c : cases) {
    EXPECT_EQ(header_value_problem(c.value), c.problem) << testing::PrintToString(c.value);
  }
}

TEST(EscapeControls, OutsideTextShowsEveryControlAndLayoutKeepsTheProgramsOwn) {
  struct Case {
    std::string text;
    std::string all;
    std::string keep_layout;
  };
  const std::vector<Case> cases = {
      {"plain 中文 text\twith tab", "plain 中文 text\twith tab", "plain 中文 text\twith tab"},
      {"a\nb", "a\\nb", "a\nb"},
      {"a\r\nb", "a\\r\\nb", "a\\r\nb"},
      {"\x1b[01;31mred\x1b[0m", "\\x1b[01;31mred\\x1b[0m", "\x1b[01;31mred\x1b[0m"},
      {"\x1b]0;title\x07", "\\x1b]0;title\\x07", "\\x1b]0;title\\x07"},
      {"\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H", "\\x1b[2J\\x1b[H"},
      {"\x1b[31", "\\x1b[31", "\\x1b[31"},  // a colour code cut short is no colour code
      {"bell\x07 del\x7f nul" + std::string(1, '\0'), "bell\\x07 del\\x7f nul\\x00", "bell\\x07 del\\x7f nul\\x00"},
      {"csi\xC2\x9B" "2J nel\xC2\x85", "csi\\u009b2J nel\\u0085", "csi\\u009b2J nel\\u0085"},
      {"\xC2\xA9 stays", "\xC2\xA9 stays", "\xC2\xA9 stays"},  // U+00A9 is printable
      {"a\xC2" "b\xC2", "a\xC2" "b\xC2", "a\xC2" "b\xC2"},        // a lead byte without a C1 after it
      {"\r中\x1b[0m\n末\x01", "\\r中\\x1b[0m\\n末\\x01", "\\r中\x1b[0m\n末\\x01"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escape_controls(c.text, ControlEscape::all), c.all) << testing::PrintToString(c.text);
    EXPECT_EQ(escape_controls(c.text, ControlEscape::keep_layout), c.keep_layout) << testing::PrintToString(c.text);
  }
}

// Texts are looked at eight bytes at a time: a byte to escape is found wherever it stands, and
// the bytes that stand as they are (a tab, any UTF-8 but a C1 control) stay, however many.
TEST(EscapeControls, AByteToEscapeIsFoundWhereverItStands) {
  const struct {
    std::string byte;
    std::string shown;
  } kinds[] = {{"\x01", "\\x01"}, {"\x1f", "\\x1f"}, {"\x7f", "\\x7f"}, {"\xC2\x85", "\\u0085"}, {"\n", "\\n"}};
  for (const auto& kind : kinds) {
    for (std::size_t at = 0; at < 18; ++at) {
      const std::string text = std::string(at, 'a') + kind.byte + std::string(20, 'b');
      EXPECT_EQ(escape_controls(text, ControlEscape::all), std::string(at, 'a') + kind.shown + std::string(20, 'b'))
          << testing::PrintToString(text);
    }
  }
  const std::string stays = std::string(9, 'x') + "\t中文\xC2\xA9\t" + std::string(9, 'y') + "\xE2\x82\xAC";
  EXPECT_EQ(escape_controls(stays, ControlEscape::all), stays);
}

}  // namespace
}  // namespace kestrix
