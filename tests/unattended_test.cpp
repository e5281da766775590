#include "core/unattended.h"

#include <gtest/gtest.h>

#include "core/desktop.h"
#include "support/fake_desktop.h"
#include "support/log_capture.h"

namespace kestrix {
namespace {

// The desktop below the unattended one: any call that reaches it is a fault.
class InnerDesktop final : public test::FakeDesktop {
 public:
  long current_process_id() override { return 7; }
};

TEST(UnattendedDesktop, NothingWaitsOrShowsAndBoxesTakeTheirSafeAnswer) {
  auto inner = std::make_shared<InnerDesktop>();
  const auto services = make_unattended_desktop(inner);
  test::LogCapture log;

  EXPECT_FALSE(services->can_wait_for_key());
  services->pause();
  EXPECT_EQ(services->input_line("回车继续"), "");
  services->open_url("https://example.localhost/");
  services->open_file("支持一下.png");
  services->set_clipboard("secret snippet");
  EXPECT_FALSE(services->edit_file("notepad.exe", {}, "config.toml", true));
  // OK/Cancel is answered Cancel (an update is never started unattended); the others, OK.
  EXPECT_FALSE(services->message_box("有新版本", "更新", MessageBoxStyle::OkCancel));
  EXPECT_TRUE(services->message_box("未绑定角色", "提示", MessageBoxStyle::Warning));
  EXPECT_TRUE(inner->log().calls.empty()) << inner->log().calls.front();
  EXPECT_EQ(services->current_process_id(), 7);

  // The boxes' texts are in the log at WARNING, so the user reads them there.
  const std::string warnings = [&] {
    std::string all;
    for (const std::string& line : log.lines_at(log::Level::warning)) all += line + "\n";
    return all;
  }();
  EXPECT_NE(warnings.find("【更新】有新版本"), std::string::npos) << warnings;
  EXPECT_NE(warnings.find("【提示】未绑定角色"), std::string::npos) << warnings;
}

TEST(SkippedAccounts, EachAccountOnceWithItsFirstReason) {
  reset_unattended_state_for_tests();
  skip_account("账号一", "更新skey");
  skip_account("账号二", "绑定角色");
  // The second reason for the same name must be dropped: the list keeps two entries, in the order
  // of their first calls.
  skip_account("账号一", "另一个原因");
  EXPECT_TRUE(account_skipped("账号一"));
  EXPECT_FALSE(account_skipped("账号三"));
  const auto skipped = skipped_accounts();
  ASSERT_EQ(skipped.size(), 2u);
  EXPECT_EQ(skipped[0].name, "账号一");
  EXPECT_EQ(skipped[0].what_to_do, "更新skey");
  EXPECT_EQ(skipped[1].name, "账号二");
  reset_unattended_state_for_tests();
}

}  // namespace
}  // namespace kestrix
