// AMS activity flows: the 28-field bodies of the three activities with their encodings and the
// club level rule, and the POST that each op sends (checked against a loopback server standing in
// for the activity hosts). Every test runs in a fresh temporary working directory.
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "config/db.h"
#include "config/deployment.h"
#include "activities/female_mage.h"
#include "config/sign.h"
#include "core/json.h"
#include "service/account_runner.h"
#include "xinyue/flows.h"
#include "support/form_pairs.h"
#include "support/loopback_server.h"
#include "support/reply_server.h"
#include "support/sample_account.h"
#include "support/saved_deployment.h"
#include "support/scratch_dir.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;

using Fields = test::FormPairs;
using test::form_pairs;

// The value of a field that the body must carry, empty or not.
std::string field(const Fields& fields, const std::string& name) {
  for (const auto& [key, value] : fields) {
    if (key == name) return value;
  }
  ADD_FAILURE() << "no field " << name;
  return {};
}

// The names are compared as a whole vector, so a missing, extra, repeated or moved field fails.
// xhrPostKey stands at index 4, which the posting test relies on when it blanks the time stamp.
const std::vector<std::string> kFieldOrder = {
    "iActivityId", "g_tk",     "iFlowId",  "package_id", "xhrPostKey",
    "eas_refer",   "lqlevel",  "teamid",   "weekDay",    "e_code",
    "g_code",      "eas_url",  "xhr",      "sServiceDepartment", "sServiceType",
    "sArea",       "sRoleId",  "uin",      "userId",     "token",
    "sRoleName",   "serverId", "skey",     "nickName",   "date",
    "dzid",        "page",     "iPackageId"};

class AmsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    deployment().xinyue_site_host = "xinyue.test";
    deployment().dnf_helper_site_host = "dnf-helper.test";

    dir_.enter();

    account_.dnf_helper_info.userId = "5046";
    account_.dnf_helper_info.token = "tok3n";
    account_.dnf_helper_info.nickName = "小 明";
  }

  static GameRoleInfo dnf_role(const std::string& roleName) {
    GameRoleInfo role;
    role.sBizCode = "dnf";
    role.sRoleInfo.bizCode = "dnf";
    role.sRoleInfo.serviceID = "11";
    role.sRoleInfo.roleCode = "2048";
    role.sRoleInfo.roleName = roleName;
    role.sRoleInfo.type = "0";
    return role;
  }

  test::SavedDeployment saved_deployment_;
  test::ScratchDir dir_{"kestrix_ams_test"};
  AccountConfig account_ = test::sample_account("ams", "@skey+/=");
  CommonConfig common_ = test::quick_settings();
};

// The fixed part of every body and the activity's own five values.
TEST_F(AmsTest, BodiesHaveTheTwentyEightFieldsOfTheirActivity) {
  AccountRunner runner(account_, common_);
  runner.bizcode_2_bind_role_map().put("dnf", dnf_role("Velmor"));

  struct Case {
    const char* name;
    std::function<std::string()> body;
    const char* iActivityId;
    const char* sServiceType;
    const char* sServiceDepartment;
    const char* eas_url;
  };
  const std::vector<Case> cases = {
      {"club", [&] { return xinyue_flow_data(runner, "166962", "512411"); }, "166962", "xinyue",
       "xinyue", "http%3A%2F%2Fxinyue.test%2Fact%2Fa20181101rights%2F"},
      {"sailiyam", [&] { return xinyue_sailiyam_flow_data(runner, "339263", "713053"); }, "339263",
       "tgclub", "xinyue", "http%3A%2F%2Fxinyue.test%2Fact%2Fa20201023sailiyam%2F"},
      {"female mage", [&] { return dnf_female_mage_awaken_flow_data(runner, "336524", "712497"); },
       "336524", "bb", "group_k", "http%3A%2F%2Fdnf-helper.test%2Fact%2Fdnf%2Fmageawaken%2Findex1%2F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string today;
    Fields fields;
    const std::int64_t before = getMillSecondsUnix();
    do {
      today = get_today();
      fields = form_pairs(c.body());
    } while (today != get_today());
    const std::int64_t after = getMillSecondsUnix();

    std::vector<std::string> names;
    for (const auto& f : fields) names.push_back(f.first);
    EXPECT_EQ(names, kFieldOrder);

    EXPECT_EQ(field(fields, "iActivityId"), c.iActivityId);
    EXPECT_EQ(field(fields, "sServiceType"), c.sServiceType);
    EXPECT_EQ(field(fields, "sServiceDepartment"), c.sServiceDepartment);
    EXPECT_EQ(field(fields, "eas_url"), c.eas_url);
    EXPECT_EQ(field(fields, "g_tk"), "193485963");
    EXPECT_EQ(field(fields, "eas_refer"),
              "http%3A%2F%2Fnoreferrer%2F%3Freqid%3D01234567-89ab-cdef-0123-456789abcdef%26version%3D23");
    EXPECT_EQ(field(fields, "weekDay"), "");
    EXPECT_EQ(field(fields, "e_code"), "0");
    EXPECT_EQ(field(fields, "g_code"), "0");
    EXPECT_EQ(field(fields, "xhr"), "1");
    EXPECT_EQ(field(fields, "date"), today);

    const std::string key = field(fields, "xhrPostKey");
    ASSERT_EQ(key.rfind("xhr_", 0), 0u) << key;
    const std::int64_t millseconds = std::stoll(key.substr(4));
    EXPECT_LE(before, millseconds);
    EXPECT_LE(millseconds, after);
  }
}

TEST_F(AmsTest, ClubBodyCarriesPackageTeamAndTheLevelRule) {
  AccountRunner runner(account_, common_);
  struct Case {
    std::int64_t level;
    const char* sent;
  };
  for (const Case& c : std::vector<Case>{{-1, "1"}, {0, "1"}, {1, "1"}, {3, "1"}, {4, "1"},
                                         {5, "5"}, {6, "6"}, {8, "8"}}) {
    const Fields fields =
        form_pairs(xinyue_flow_data(runner, "166962", "513581", "766040", c.level, "T-100"));
    EXPECT_EQ(field(fields, "lqlevel"), c.sent) << "level " << c.level;
    EXPECT_EQ(field(fields, "package_id"), "766040");
    EXPECT_EQ(field(fields, "teamid"), "T-100");
    EXPECT_EQ(field(fields, "iFlowId"), "513581");
  }

  // Without a package or team every optional field is present and empty.
  const Fields fields = form_pairs(xinyue_flow_data(runner, "166962", "512411"));
  EXPECT_EQ(field(fields, "lqlevel"), "1");
  for (const char* name : {"package_id", "teamid", "weekDay", "sArea", "sRoleId", "uin", "userId",
                           "token", "sRoleName", "serverId", "skey", "nickName", "dzid", "page",
                           "iPackageId"}) {
    EXPECT_EQ(field(fields, name), "") << name;
  }
}

TEST_F(AmsTest, SailiyamBodyAlwaysAsksPageOne) {
  AccountRunner runner(account_, common_);
  Fields fields = form_pairs(xinyue_sailiyam_flow_data(runner, "339263", "715724", "10001", "1784"));
  EXPECT_EQ(field(fields, "dzid"), "10001");
  EXPECT_EQ(field(fields, "iPackageId"), "1784");
  EXPECT_EQ(field(fields, "page"), "1");
  EXPECT_EQ(field(fields, "lqlevel"), "");

  fields = form_pairs(xinyue_sailiyam_flow_data(runner, "339263", "713053"));
  EXPECT_EQ(field(fields, "dzid"), "");
  EXPECT_EQ(field(fields, "iPackageId"), "");
  EXPECT_EQ(field(fields, "page"), "1");
}

TEST_F(AmsTest, FemaleMageBodyCarriesTheBoundRoleAndHelperLogin) {
  struct Case {
    const char* roleName;
    const char* sent;
  };
  for (const Case& c : std::vector<Case>{{"Velmor", "Velmor"},
                                         {"Old Hand 90", "Old+Hand+90"},
                                         {"剑魂", "%E5%89%91%E9%AD%82"},
                                         {"a+b/c:d&e", "a%2Bb%2Fc%3Ad%26e"}}) {
    AccountRunner runner(account_, common_);
    runner.bizcode_2_bind_role_map().put("dnf", dnf_role(c.roleName));
    const Fields fields = form_pairs(dnf_female_mage_awaken_flow_data(runner, "336524", "712951"));
    for (const auto& [name, sent] : Fields{{"sRoleName", c.sent},
                                           {"sArea", "11"},
                                           {"serverId", "11"},
                                           {"sRoleId", "2048"},
                                           {"uin", "123456789"},
                                           {"userId", "5046"},
                                           {"token", "tok3n"},
                                           {"nickName", "%E5%B0%8F+%E6%98%8E"},
                                           {"skey", "@skey+/="},  // as it stands, like every value
                                           {"lqlevel", ""},
                                           {"page", ""}}) {
      EXPECT_EQ(field(fields, name), sent) << name << " of " << c.roleName;
    }
  }
}

TEST_F(AmsTest, FemaleMageBodyWithoutADnfRoleLeavesTheRoleEmpty) {
  AccountRunner runner(account_, common_);
  GameRoleInfo mobile_role;  // a bound role of another game is not used
  runner.bizcode_2_bind_role_map().put(mobile_role.sBizCode, mobile_role);
  const Fields fields = form_pairs(dnf_female_mage_awaken_flow_data(runner, "336524", "712497"));
  for (const char* name : {"sArea", "serverId", "sRoleId", "sRoleName"}) {
    EXPECT_EQ(field(fields, name), "") << name;
  }
  EXPECT_EQ(field(fields, "uin"), "123456789");
  EXPECT_EQ(field(fields, "token"), "tok3n");
}

TEST_F(AmsTest, EachOpPostsItsFlowToItsActivityHost) {
  // A reply that the success rule judges a failure still comes back to the caller.
  const std::string reply =
      R"({"ret": "99998", "flowRet": {"iRet": "700", "sMsg": "登录态失效,请重新登录"}, "modRet": {}})";
  test::ReplyServer act(reply);
  test::ReplyServer comm(reply);
  deployment().ams_act_host = act.host();
  deployment().ams_comm_host = comm.host();

  AccountRunner runner(account_, common_);
  runner.bizcode_2_bind_role_map().put("dnf", dnf_role("Old Hand"));
  // The stand-in speaks plain http; everything after the scheme is the catalogue's.
  ASSERT_EQ(runner.urls().amesvr.rfind("https://", 0), 0u);
  runner.urls().amesvr.replace(0, 8, "http://");

  struct Case {
    const char* name;
    std::function<Json()> op;
    std::function<std::string()> body;
    test::ReplyServer* server;
    const char* iActivityId;
    const char* iFlowId;
    const char* sServiceType;
    const char* sServiceDepartment;
  };
  const std::vector<Case> cases = {
      {"club", [&] { return xinyue_battle_ground_op(runner, "查询", "512411", "766040", false, 6, "T1"); },
       [&] { return xinyue_flow_data(runner, "166962", "512411", "766040", 6, "T1"); }, &act,
       "166962", "512411", "xinyue", "xinyue"},
      {"club by id", [&] { return xinyue_op(runner, "查询", "166962", "513818"); },
       [&] { return xinyue_flow_data(runner, "166962", "513818"); }, &act, "166962", "513818",
       "xinyue", "xinyue"},
      {"sailiyam", [&] { return xinyue_sailiyam_op(runner, "拜访", "715724", "10001", "", true); },
       [&] { return xinyue_sailiyam_flow_data(runner, "339263", "715724", "10001"); }, &act,
       "339263", "715724", "tgclub", "xinyue"},
      {"female mage", [&] { return dnf_female_mage_awaken_op(runner, "查询", "712497"); },
       [&] { return dnf_female_mage_awaken_flow_data(runner, "336524", "712497"); }, &comm,
       "336524", "712497", "bb", "group_k"},
  };
  const std::regex milo_tag("AMS-MILO-(\\d+)-(\\d+)-o0123456789-\\d{13}-[A-Za-z0-9]{6}");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t sent_before = c.server->requests().size();
    EXPECT_EQ(c.op(), Json::parse(reply));
    const std::vector<httplib::Request> sent = c.server->requests();
    ASSERT_EQ(sent.size(), sent_before + 1);
    const httplib::Request& req = sent.back();

    EXPECT_EQ(req.get_header_value("Content-Type"), "application/x-www-form-urlencoded");
    const std::string query = req.target.substr(req.target.find('?') + 1);
    const Fields params = form_pairs(query);
    std::vector<std::string> names;
    for (const auto& p : params) names.push_back(p.first);
    EXPECT_EQ(names, (std::vector<std::string>{"ameVersion", "sSDID", "sMiloTag", "sServiceType",
                                               "iActivityId", "sServiceDepartment", "isXhrPost"}));
    EXPECT_EQ(field(params, "ameVersion"), "0.3");
    EXPECT_EQ(field(params, "sSDID"), "0123456789abcdef0123456789abcdef");
    std::smatch m;
    const std::string tag = field(params, "sMiloTag");
    ASSERT_TRUE(std::regex_match(tag, m, milo_tag)) << tag;
    EXPECT_EQ(m[1], c.iActivityId);
    EXPECT_EQ(m[2], c.iFlowId);
    EXPECT_EQ(field(params, "sServiceType"), c.sServiceType);
    EXPECT_EQ(field(params, "iActivityId"), c.iActivityId);
    EXPECT_EQ(field(params, "sServiceDepartment"), c.sServiceDepartment);
    EXPECT_EQ(field(params, "isXhrPost"), "true");

    // The body is the flow data; only its time stamp differs from one built now.
    Fields body = form_pairs(req.body);
    Fields expected = form_pairs(c.body());
    ASSERT_EQ(body.size(), 28u);
    ASSERT_EQ(expected.size(), 28u);
    body[4].second = expected[4].second = "";  // xhrPostKey
    EXPECT_EQ(body, expected);
  }
}

}  // namespace
}  // namespace kestrix
