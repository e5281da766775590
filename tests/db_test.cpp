// Local state store: db.json and its run markers, the date keys, the one-time notices and the
// atomic file writer. Every test runs in a fresh temporary working directory.
#include "config/db.h"
#include "core/files.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "core/desktop.h"
#include "core/json.h"
#include "support/fake_desktop.h"
#include "support/local_time.h"
#include "support/probes.h"
#include "support/scratch_dir.h"

namespace kestrix {
namespace {

using test::read_file;

namespace fs = std::filesystem;

using test::local_time;

// The store uses paths relative to the working directory (.db, .cached, .first_run), so entering a
// fresh directory is what separates one test from the next.
class DbTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_.enter(); }

  test::ScratchDir dir_{"kestrix_db_test"};
};

TEST_F(DbTest, InitCreatesDirectoriesAndDbWithCreatedAtOnly) {
  init_local_dirs();
  init_db();
  EXPECT_TRUE(fs::is_directory(".cached"));
  EXPECT_TRUE(fs::is_directory(".first_run"));
  ASSERT_TRUE(fs::is_regular_file(".db/db.json"));

  const auto db = load_db();
  ASSERT_EQ(db.size(), 1u);
  ASSERT_TRUE(db.contains("created_at"));
  // created_at is stored as a floating-point number of seconds; 5 seconds of difference allow for
  // a slow machine.
  EXPECT_TRUE(db["created_at"].is_number_float());
  const double now = static_cast<double>(std::time(nullptr));
  EXPECT_NEAR(db["created_at"].get<double>(), now, 5.0);

  // A second start-up keeps the existing file.
  const std::string before = read_file(".db/db.json");
  init_db();
  EXPECT_EQ(read_file(".db/db.json"), before);
}

TEST_F(DbTest, SaveKeepsOrderIndentAndNonAscii) {
  init_db();
  auto db = load_db();
  db["last_run_at"] = "20201118";
  db["名字"] = "测试";
  save_db(db);
  const std::string text = read_file(".db/db.json");
  EXPECT_NE(text.find("\n    \"last_run_at\": \"20201118\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"名字\": \"测试\""), std::string::npos) << text;
  EXPECT_LT(text.find("created_at"), text.find("last_run_at"));
  EXPECT_LT(text.find("last_run_at"), text.find("名字"));
}

TEST_F(DbTest, DailyFirstRunOncePerDay) {
  init_db();
  // The call stores today's key as it answers, so asking has an effect and the second call the
  // same day gives false. The stored key is compared for being different, not for being older: the
  // 2020 dates below count as new although today's key was stored just before.
  EXPECT_TRUE(is_daily_first_run());
  EXPECT_EQ(load_db()["last_run_at"], get_today());
  EXPECT_FALSE(is_daily_first_run());

  // 23:59 and 00:01 are different days.
  EXPECT_TRUE(is_daily_first_run(local_time(2020, 11, 18, 23, 59)));
  EXPECT_TRUE(is_daily_first_run(local_time(2020, 11, 19, 0, 1)));
  EXPECT_FALSE(is_daily_first_run(local_time(2020, 11, 19, 18, 0)));
}

TEST_F(DbTest, WeeklyFirstRunAcrossTheYearsWeekZero) {
  init_db();
  // 28 December 2020 is a Monday in week 52, and the 31st has the same key. 1 January 2021 lies in
  // the same Monday-to-Sunday week but its key becomes 2021-week-00, and Monday the 4th starts
  // week 01. The turn of the year therefore gives a first run twice within a few days.
  EXPECT_TRUE(is_weekly_first_run(local_time(2020, 12, 28)));
  EXPECT_FALSE(is_weekly_first_run(local_time(2020, 12, 31)));
  EXPECT_TRUE(is_weekly_first_run(local_time(2021, 1, 1)));  // week 00 of 2021
  EXPECT_TRUE(is_weekly_first_run(local_time(2021, 1, 4)));
  EXPECT_EQ(load_db()["last_run_at_week"], "2021-week-01");
}

TEST_F(DbTest, CorruptDbThrows) {
  init_db();
  std::ofstream(".db/db.json") << "{\"created_at\": 1.5,";
  EXPECT_ANY_THROW(load_db());
  // The damage must come through here as well: taking an unreadable store for a first run would
  // hide it and lose the other entries on the next save.
  EXPECT_ANY_THROW(is_daily_first_run());
}

// Every kind of damage gives the message that says how to recover, a number out of range too.
TEST_F(DbTest, DamagedDbNamesTheFileAndTheWayOut) {
  init_db();
  // In turn: a document cut off in the middle, a number too large for a double, valid JSON that
  // isn't an object, and a byte that can't occur in UTF-8. They fail at different points of
  // reading but must end in the same kind of message.
  for (const char* text : {"{\"created_at\": 1.5,", "{\"created_at\": 1e999}", "[1, 2]", "\xFF"}) {
    std::ofstream(".db/db.json", std::ios::trunc) << text;
    try {
      load_db();
      ADD_FAILURE() << "accepted: " << text;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("删除它后重新运行"), std::string::npos) << text << ": " << e.what();
    }
  }
}

TEST(DbDateKeys, Table) {
  struct Case {
    std::time_t when;
    const char* today;
    const char* week;
  };
  // Weeks begin on Monday, and the days before a year's first Monday are week 00. In 2021 that
  // Monday is 4 January, so the 1st to the 3rd are week 00; 2018 begins on a Monday and has no
  // week 00. In 2020 the first Monday is 6 January, which puts 18 November in week 46.
  const Case cases[] = {
      {local_time(2020, 11, 18, 9, 5), "20201118", "2020-week-46"},
      {local_time(2021, 1, 1), "20210101", "2021-week-00"},   // Friday before the first Monday
      {local_time(2021, 1, 3, 23, 59), "20210103", "2021-week-00"},
      {local_time(2020, 12, 28), "20201228", "2020-week-52"},  // Monday
      {local_time(2021, 1, 4, 0, 1), "20210104", "2021-week-01"},  // first Monday
      {local_time(2018, 1, 1), "20180101", "2018-week-01"},   // the year starts on a Monday
  };
  for (const auto& c : cases) {
    EXPECT_EQ(get_today(c.when), c.today);
    EXPECT_EQ(get_week(c.when), c.week) << c.today;
  }

  // The given day itself isn't in the list, and the newest day comes first: 14 days before 18
  // November run from the 17th down to the 4th. Going back from 1 March 2021 crosses into a
  // February of 28 days.
  const auto days = get_last_n_days(14, local_time(2020, 11, 18));
  ASSERT_EQ(days.size(), 14u);
  EXPECT_EQ(days.front(), "20201117");
  EXPECT_EQ(days[1], "20201116");
  EXPECT_EQ(days.back(), "20201104");
  EXPECT_EQ(get_last_n_days(2, local_time(2021, 3, 1)),
            (std::vector<std::string>{"20210228", "20210227"}));
  EXPECT_TRUE(get_last_n_days(0).empty());
}

// A desktop whose box number `throw_on_box` (counted from 1) "closes the program" by throwing.
class TipDesktop : public test::FakeDesktop {
 public:
  TipDesktop(bool windows, test::DesktopLog* log, int throw_on_box = 0)
      : FakeDesktop(windows, log), throw_on_box_(throw_on_box) {}

  bool message_box(const std::string& text, const std::string& caption,
                   MessageBoxStyle style) override {
    FakeDesktop::message_box(text, caption, style);
    if (static_cast<int>(log().boxes.size()) == throw_on_box_) {
      throw std::runtime_error("program closed");
    }
    return true;
  }

 private:
  int throw_on_box_;
};

class DbNoticeTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    init_local_dirs();
  }
  void TearDown() override {
    if (installed_) set_desktop(std::move(previous_));
    DbTest::TearDown();
  }
  void install(bool windows, int throw_on_box = 0) {
    auto old = set_desktop(std::make_unique<TipDesktop>(windows, &desktop_log_, throw_on_box));
    if (!installed_) previous_ = std::move(old);
    installed_ = true;
  }

  test::DesktopLog desktop_log_;
  std::vector<test::DesktopLog::Box>& boxes_ = desktop_log_.boxes;
  std::shared_ptr<Desktop> previous_;
  bool installed_ = false;
};

TEST_F(DbNoticeTest, DocumentShownThreeTimesThenMarked) {
  install(true);
  show_tip_on_first_run_document();
  ASSERT_EQ(boxes_.size(), 3u);
  EXPECT_EQ(boxes_[0].caption, "第1/3次提示 引导查看相关教程");
  EXPECT_EQ(boxes_[1].caption, "第2/3次提示 引导查看相关教程");
  EXPECT_EQ(boxes_[2].caption, "第3/3次提示 引导查看相关教程");
  for (const auto& box : boxes_) {
    EXPECT_EQ(box.style, MessageBoxStyle::Warning);
    EXPECT_NE(box.text.find("使用教程/使用文档.docx"), std::string::npos);
    EXPECT_NE(box.text.find("使用教程/kestrix使用视频教程.url"), std::string::npos);
  }
  EXPECT_EQ(read_file(".first_run/document"), "ok");

  // The marker written after the third box silences the notice from now on, so the count stays at
  // 3.
  show_tip_on_first_run_document();
  EXPECT_EQ(boxes_.size(), 3u);
}

TEST_F(DbNoticeTest, SingleNoticeCaptionIsTheTitle) {
  install(true);
  show_tip_on_first_run_promot();
  show_tip_on_first_run_any();
  show_tip_on_first_run_use_old_config();
  show_tip_on_first_run_auto_login_mode();
  // Three single notices and one shown three times make 6 boxes, with the auto-login ones at index
  // 3 to 5. Only a repeated notice gets the 第n/m次提示 counter in its caption.
  ASSERT_EQ(boxes_.size(), 6u);
  EXPECT_EQ(boxes_[0].caption, "宣传");
  EXPECT_EQ(boxes_[0].text,
            "如果觉得好用的话，可否帮忙宣传一下哈(*^▽^*)\n或者扫描二维码打赏一下也是极好的φ(>ω<*)");
  EXPECT_EQ(boxes_[1].caption, "使用须知");
  EXPECT_EQ(boxes_[1].text.rfind("# 『重要』与个人隐私有关的skey相关说明", 0), 0u);
  EXPECT_EQ(boxes_[2].caption, "继承配置");
  EXPECT_EQ(boxes_[3].caption, "第1/3次提示 自动登录须知");
  EXPECT_EQ(boxes_[5].caption, "第3/3次提示 自动登录须知");
  // The marker names don't all follow the function names: show_tip_on_first_run_any leaves "init".
  for (const char* marker : {"promot", "init", "use_old_config", "auto_login_mode"}) {
    EXPECT_EQ(read_file(fs::path(".first_run") / marker), "ok") << marker;
  }
}

TEST_F(DbNoticeTest, NoMarkerWhenClosedDuringABox) {
  // The second of three boxes throws. The marker is written only after the last box, so a notice
  // broken off halfway counts as not shown.
  install(true, /*throw_on_box=*/2);
  EXPECT_THROW(show_tip_on_first_run_document(), std::runtime_error);
  EXPECT_EQ(boxes_.size(), 2u);
  EXPECT_FALSE(fs::exists(".first_run/document"));

  // The next run shows it again from the start.
  boxes_.clear();
  // Replaces the throwing desktop. The counter isn't stored anywhere, so all three boxes come
  // again, not just the missing one.
  install(true);
  show_tip_on_first_run_document();
  EXPECT_EQ(boxes_.size(), 3u);
  EXPECT_TRUE(fs::exists(".first_run/document"));
}

TEST_F(DbNoticeTest, NothingOutsideWindows) {
  install(false);
  show_tip_on_first_run("marker", "标题", "内容", "日志", 2);
  show_tip_on_first_run_promot();
  // Without a box there must be no marker either, or the notice would count as shown though nobody
  // saw it.
  EXPECT_TRUE(boxes_.empty());
  EXPECT_FALSE(fs::exists("marker"));
  EXPECT_TRUE(fs::is_empty(".first_run"));
}

TEST_F(DbNoticeTest, ExistingMarkerSuppressesTheNotice) {
  install(true);
  std::ofstream(".first_run/promot") << "ok";
  show_tip_on_first_run_promot();
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(DbTest, WriteFileAtomicallyReplacesWholeAndSetsMode) {
  fs::create_directories("sub");
  // The first text is longer than the second, so a file overwritten in place without being cut
  // would keep a tail of it and fail the comparison.
  write_file_atomically("sub/a.json", "first version, longer");
  write_file_atomically("sub/a.json", "second", 0600);
  EXPECT_EQ(read_file("sub/a.json"), "second");
  std::vector<fs::path> entries{fs::directory_iterator("sub"), fs::directory_iterator()};
  // Just the target remains in the directory.
  ASSERT_EQ(entries.size(), 1u) << "temporary file left behind";
#ifndef _WIN32
  // The file being replaced was written without a mode; the 0600 of the second call has to hold
  // for the result all the same.
  struct stat st {};
  ASSERT_EQ(::stat("sub/a.json", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
  // A missing parent directory is an error and isn't created along the way.
  EXPECT_ANY_THROW(write_file_atomically("missing_dir/a.json", "x"));
  EXPECT_FALSE(fs::exists("missing_dir"));
}

}  // namespace
}  // namespace kestrix
