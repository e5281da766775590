// Message boxes without anyone to answer them: the environment's preset answer and the box as
// the console shows it. Runs on Linux and in kestrix_windows_tests.exe.
#include "core/console_message_box.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace kestrix {
namespace {

// Sets (or, for none, removes) the preset answer for the scope.
class PresetAnswer : public test::ScopedEnv {
 public:
  explicit PresetAnswer(const std::optional<std::string>& value)
      : ScopedEnv(kMessageBoxAnswerVariable, value) {}
};

TEST(ConsoleMessageBox, PresetAnswerComesFromTheEnvironment) {
  const struct {
    std::optional<std::string> value;
    std::optional<bool> answer;
  } cases[] = {
      {std::nullopt, std::nullopt}, {"ok", true},           {"cancel", false},
      {"OK", std::nullopt},         {"yes", std::nullopt},
  };
  for (const auto& c : cases) {
    PresetAnswer preset(c.value);
    EXPECT_EQ(preset_message_box_answer(), c.answer) << c.value.value_or("<unset>");
  }
}

TEST(ConsoleMessageBox, FrameHoldsTheCaptionAndOneRowPerLine) {
  EXPECT_EQ(framed_message_box("第一行\nline 2", "标题"),
            "+= 标题 =+\n"
            "| 第一行 |\n"
            "| line 2 |\n"
            "+========+\n");
  // A caption wider than the text sets the width.
  EXPECT_EQ(framed_message_box("ok", "一个很长的标题"),
            "+= 一个很长的标题 =+\n"
            "| ok               |\n"
            "+==================+\n");
}

}  // namespace
}  // namespace kestrix
