// Bound roles from the bind list and the account's mobile game, against a loopback server that
// answers the bind list: the role map's order and replacement, the replies that are refused, and
// the choice of "任意手游".
#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "djc/game_info.h"
#include "djc/roles.h"
#include "djc/urls.h"
#include "service/account_runner.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/reply_server.h"
#include "support/sample_account.h"
#include "support/scratch_dir.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;

// type_member is raw JSON placed straight after the name, so it brings its own leading comma, as
// in , "type": "0". An empty string leaves the type out, and the role then counts as mobile.
// Nothing is escaped, so the arguments must not contain quotes or backslashes.
std::string role(const std::string& bizcode, const std::string& game, const std::string& name,
                 const std::string& type_member) {
  return R"({"sBizCode": ")" + bizcode + R"(", "sOpenId": "", "sRoleInfo": {"gameName": ")" + game +
         R"(", "roleName": ")" + name + "\"" + type_member + R"(}, "dtUpdateTime": "2021-01-01 00:00:00"})";
}

class DjcRolesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.enter();
    load_game_catalogue(std::string(KESTRIX_SOURCE_DIR) + "/resources/reference_data/djc_biz_list.json");
  }
  // A runner whose bind list comes from `server`.
  std::unique_ptr<AccountRunner> runner_for(const test::ReplyServer& server) {
    auto runner = std::make_unique<AccountRunner>(account_, common_);
    runner->catalogue<DjcUrls>().query_bind_role_list = server.url();
    return runner;
  }

  // Returns the codes in the map's own iteration order, so comparing the result checks order as
  // well as content.
  static std::vector<std::string> codes(const AccountRunner& runner) {
    std::vector<std::string> out;
    for (const auto& [code, bound] : runner.bizcode_2_bind_role_map()) out.push_back(code);
    return out;
  }

  test::ScratchDir dir_{"kestrix_djc_roles_test"};
  AccountConfig account_ = test::sample_account("roles");
  CommonConfig common_ = test::quick_settings();
};

TEST_F(DjcRolesTest, SameCodeTwiceKeepsTheLaterRoleAtTheFirstPlace) {
  test::ReplyServer server(R"({"ret": 0, "data": [)" + role("dnf", "地下城与勇士", "first", R"(, "type": "0")") + "," +
                        role("jx3", "剑网3:指尖江湖", "mobile", "") + "," +
                        role("dnf", "地下城与勇士", "second", R"(, "type": "0")") + "]}");
  auto runner = runner_for(server);
  // An entry left from an earlier fetch, which must be gone afterwards: fetching rebuilds the map
  // instead of adding to it.
  runner->bizcode_2_bind_role_map().put("stale", GameRoleInfo{});
  get_bind_role_list(*runner);
  // The second dnf role replaces the value but keeps the first one's place, so dnf still comes
  // before jx3 while its name is now "second".
  EXPECT_EQ(codes(*runner), (std::vector<std::string>{"dnf", "jx3"}));
  EXPECT_EQ(runner->bizcode_2_bind_role_map().find("dnf")->sRoleInfo.roleName, "second");
  EXPECT_TRUE(runner->bizcode_2_bind_role_map().find("jx3")->is_mobile_game());  // no type: "1"
}

TEST_F(DjcRolesTest, RefusedRepliesLeaveThePartOfTheMapBuiltSoFar) {
  {
    test::ReplyServer server(R"({"ret": 0, "msg": "ok"})");
    auto runner = runner_for(server);
    // The reply has no data list. The map must be empty after the error, so it is cleared before
    // the roles are read.
    runner->bizcode_2_bind_role_map().put("stale", GameRoleInfo{});
    EXPECT_ANY_THROW(get_bind_role_list(*runner));
    EXPECT_TRUE(runner->bizcode_2_bind_role_map().empty());
  }
  // sRoleInfo must be an object; a string, null and a list are each refused. The dnf role in front
  // of the bad entry has been stored by then and stays in the map.
  for (const char* bad_role_info : {R"("x")", "null", "[]"}) {
    test::ReplyServer server(R"({"ret": 0, "data": [)" + role("dnf", "地下城与勇士", "r", "") +
                          R"(, {"sBizCode": "yxzj", "sRoleInfo": )" + bad_role_info + "}]}");
    auto runner = runner_for(server);
    EXPECT_ANY_THROW(get_bind_role_list(*runner)) << bad_role_info;
    EXPECT_EQ(codes(*runner), (std::vector<std::string>{"dnf"})) << bad_role_info;
  }
}

TEST_F(DjcRolesTest, AnyMobileGameTakesTheFirstMobileRoleAndKeepsIt) {
  test::ReplyServer server(R"({"ret": 0, "data": [)" + role("dnf", "地下城与勇士", "pc", R"(, "type": "0")") + "," +
                        role("yxzj", "王者荣耀", "m1", R"(, "type": "1")") + "," +
                        role("jx3", "剑网3:指尖江湖", "m2", R"(, "type": "1")") + "]}");
  // Set before the runner resolves its game, since this name asks for whichever mobile game is
  // bound.
  account_.mobile_game_role_info.game_name = "任意手游";
  auto runner = runner_for(server);
  get_bind_role_list(*runner);
  const auto game = get_mobile_game_info(*runner);
  ASSERT_TRUE(game.has_value());
  // The dnf role has type 0 and is passed over. yxzj is the first mobile role in reply order, so
  // jx3 behind it is not considered.
  EXPECT_EQ(game->bizCode, "yxzj");
  // The choice is written back over "任意手游", which turns it into a fixed game name for later runs
  // on this account.
  EXPECT_EQ(account_.mobile_game_role_info.game_name, "王者荣耀");
  EXPECT_TRUE(check_mobile_game_bind(*runner));

  // A later runner of the same account resolves the same game.
  auto later = runner_for(server);
  get_bind_role_list(*later);
  EXPECT_EQ(get_mobile_game_info(*later)->bizCode, "yxzj");
}

// What the user reads for each result, in its colours: bold yellow for the problem, then bold cyan
// and bold blue for the two ways out.
TEST_F(DjcRolesTest, MobileGameBindingResults) {
  const std::string yellow = "\033[01;33m";
  // Both ways out form one warning line, with the colour changing in the middle, so a case expects
  // this as a single entry.
  const std::string hint =
      "\033[01;36m若想绑定其他手游则调整config.toml配置中的手游名称，\033[01;34m若不启用则将手游名称调整为无";
  struct Case {
    const char* game_name;
    std::string roles;
    bool has_game;
    bool bound;
    std::vector<std::string> warnings;
  };
  // Having a game and having it bound are separate results. In the first case the only role is a
  // PC game, so nothing is chosen and the hint is left out. A named game is found even when its
  // role is of type 0 or absent, and a bound jx3 role does not stand in for it. The last role has
  // no type, counts as mobile and passes without a warning.
  const std::vector<Case> cases = {
      {"任意手游", role("dnf", "地下城与勇士", "pc", R"(, "type": "0")"), false, false,
       {yellow + "当前游戏名称配置为【任意手游】，但未在道聚城找到任何绑定的手游，请前往道聚城绑定任意一个手游，如王者荣耀"}},
      {"王者荣耀", role("yxzj", "王者荣耀", "pc?", R"(, "type": "0")"), true, false,
       {yellow + "【王者荣耀】是端游，不是手游。", hint}},
      {"王者荣耀", role("jx3", "剑网3:指尖江湖", "m", ""), true, false,
       {yellow + "未在道聚城绑定【王者荣耀】的角色信息，请前往道聚城app进行绑定。", hint}},
      {"剑网3:指尖江湖", role("jx3", "剑网3:指尖江湖", "m", ""), true, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.game_name + c.roles);
    test::ReplyServer server(R"({"ret": 0, "data": [)" + c.roles + "]}");
    // Set anew in each round, because resolving a game can overwrite the name in the shared
    // account.
    account_.mobile_game_role_info.game_name = c.game_name;
    auto runner = runner_for(server);
    get_bind_role_list(*runner);
    EXPECT_EQ(get_mobile_game_info(*runner).has_value(), c.has_game);
    // Capturing starts after the roles are fetched and the game is resolved, so the expected
    // warnings are those of the binding check alone.
    const test::LogCapture log;
    EXPECT_EQ(check_mobile_game_bind(*runner), c.bound);
    EXPECT_EQ(log.lines_at(log::Level::warning), c.warnings);
  }
}

}  // namespace
}  // namespace kestrix
