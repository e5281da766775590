// Fixed teams: which configured team an account belongs to, and the team id file that the
// members of a fixed team share (its one-line form with \u escapes, written whole, read back).
// Every test runs in a fresh temporary working directory.
#include "xinyue/teams.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/files.h"
#include "support/log_capture.h"
#include "support/scratch_dir.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;

FixedTeamConfig fixed_team(const std::string& id, bool enable, std::vector<std::string> members) {
  FixedTeamConfig team;
  team.id = id;
  team.enable = enable;
  team.members = std::move(members);
  return team;
}

class XinYueTeams : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / ".db");
    dir_.enter();
    account_.name = "队员";
    account_.account_info.uin = "o0100000002";
  }

  std::string fixed_team_id() {
    AccountRunner runner(account_, common_);
    const FixedTeamConfig* team = get_fixed_team(runner);
    return team == nullptr ? "<none>" : team->id;
  }

  test::ScratchDir dir_{"kestrix_xinyue_teams_test"};
  AccountConfig account_;
  CommonConfig common_;
};

TEST_F(XinYueTeams, FirstEnabledValidTeamHoldingTheQqNumber) {
  common_.fixed_teams = {
      fixed_team("off", false, {"100000001", "100000002", "100000003"}),
      fixed_team("two", true, {"100000001", "100000002"}),
      fixed_team("letter", true, {"100000001", "100000002", "10000000x"}),
      fixed_team("other", true, {"100000004", "100000005", "100000006"}),
      fixed_team("mine", true, {"100000003", "100000002", "100000001"}),
      fixed_team("later", true, {"100000002", "100000007", "100000008"}),
  };
  EXPECT_EQ(fixed_team_id(), "mine");

  common_.fixed_teams.erase(common_.fixed_teams.begin() + 4);
  EXPECT_EQ(fixed_team_id(), "later");

  account_.account_info.uin = "o0100000009";
  EXPECT_EQ(fixed_team_id(), "<none>");
}

TEST_F(XinYueTeams, TeamIdFileIsOneLineWithEscapes) {
  EXPECT_EQ(teamid_file("1"), ".db/.teamid.1.json");
  EXPECT_EQ(teamid_file_text("1", "7000001"), R"({"fixed_teamid": "1", "remote_teamid": "7000001"})");
  EXPECT_EQ(teamid_file_text("固定队", ""), R"({"fixed_teamid": "\u56fa\u5b9a\u961f", "remote_teamid": ""})");
}

TEST_F(XinYueTeams, SavedIdIsReadBackAndOverwritten) {
  EXPECT_EQ(load_teamid("1"), "");  // no file yet
  save_teamid("1", "7000001");
  EXPECT_EQ(read_whole_file(".db/.teamid.1.json"), R"({"fixed_teamid": "1", "remote_teamid": "7000001"})");
  EXPECT_EQ(load_teamid("1"), "7000001");
  save_teamid("1", "");
  EXPECT_EQ(load_teamid("1"), "");
  EXPECT_EQ(load_teamid("2"), "");
  // Nothing but the file itself is left behind by the whole-file write.
  EXPECT_EQ(list_directory(".db").size(), 1u);
}

TEST_F(XinYueTeams, DamagedTeamIdFileIsTakenAsAbsentAndNamed) {
  const std::string deep = R"({"remote_teamid": "7", "x": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
  const std::string damaged[] = {
      "",                                                      // empty
      "{\"fixed_teamid\": \"1\", ",                             // cut short
      "{\"fixed_teamid\": \"1\"}",                              // no remote_teamid
      "[\"7000001\"]",                                          // not an object
      "{\"fixed_teamid\": \"1\", \"remote_teamid\": 7000001}",    // a number
      "{\"fixed_teamid\": \"1\", \"remote_teamid\": \"1&KXINJ=1\"}",  // would go into a request body
      "{\"fixed_teamid\": \"1\", \"remote_teamid\": \" 7000001\"}",
      deep,                                                    // refused before it is parsed
  };
  for (const std::string& content : damaged) {
    SCOPED_TRACE(content.substr(0, 60));
    test::LogCapture log;
    write_file_atomically(".db/.teamid.1.json", content);
    EXPECT_EQ(load_teamid("1"), "");
    const auto warnings = log.lines_at(log::Level::warning);
    ASSERT_EQ(warnings.size(), 1u) << log.text();
    EXPECT_NE(warnings[0].find("本地固定队信息文件.db/.teamid.1.json已损坏（"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("确定队伍后会重新写入该文件"), std::string::npos) << warnings[0];
  }
  // The next save writes the file anew, and it reads back without a warning.
  test::LogCapture log;
  save_teamid("1", "7000002");
  EXPECT_EQ(load_teamid("1"), "7000002");
  EXPECT_TRUE(log.lines_at(log::Level::warning).empty()) << log.text();
}

}  // namespace
}  // namespace kestrix
