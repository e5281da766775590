// The endpoint catalogues (the shared one, the DJC app's and the gift endpoints'): every entry is checked against the services' own template text,
// written out here, and filled with fixed values from the values its callers give, so that a
// changed character in the catalogue or a placeholder nobody can fill shows up here.
#include "service/urls.h"

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "activities/female_mage.h"
#include "activities/gift_urls.h"
#include "config/config.h"
#include "config/deployment.h"
#include "djc/urls.h"
#include "service/account_runner.h"
#include "xinyue/flows.h"
#include "support/sample_account.h"
#include "support/saved_deployment.h"
#include "support/scratch_dir.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;

// An entry of one of the catalogues, as a runner holds it.
using Entry = std::function<const std::string&(AccountRunner&)>;

// Turns a pointer to a string member of any catalogue into an Entry, so that entries of Urls,
// DjcUrls and GiftUrls can stand in one table. Catalogue is deduced from the member:
// &DjcUrls::sign gives DjcUrls.
template <class Catalogue>
Entry in(std::string Catalogue::*member) {
  // The return type is spelled out because a plain lambda would return a copy of the string, and
  // the reference that Entry hands on would then refer to a temporary already gone. The member
  // pointer is captured by value, since the parameter ends with the call to in().
  return [member](AccountRunner& runner) -> const std::string& {
    // Urls is reached through the runner's urls(), the other catalogues through
    // catalogue<Catalogue>(). The choice is made at compile time, so only the branch that applies
    // is instantiated for a given type.
    if constexpr (std::is_same_v<Catalogue, Urls>) {
      return runner.urls().*member;
    } else {
      return runner.catalogue<Catalogue>().*member;
    }
  };
}

// One expected entry: how to read it from a runner, and the parts its template must consist of.
// The name serves only to tell entries apart in failure messages.
struct CatalogueEntry {
  const char* name;
  Entry member;
  // A pointer to member and not the host's text, so that the host is looked up when
  // expected_template runs, after SetUp has put the test hosts in place.
  std::string DeploymentConfig::*host;  // nullptr: a body template or a whole address
  const char* path;
  const char* text;                     // query template (addresses) or the whole template
  // Names of the placeholders that the calling code must supply. The filling test gives each the
  // value "V-" plus its name, so iruleId becomes V-iruleId. A placeholder that is neither listed
  // here nor covered by the defaults in that test makes it fail.
  std::vector<std::string> caller_values;
};

// The catalogue as the services expect it.
const std::vector<CatalogueEntry>& catalogue() {
  // Built once, on the first call, and shared by the tests. That works because an entry holds no
  // runner and no host text, only member pointers and literals; each test passes in its own
  // runner.
  static const std::vector<CatalogueEntry> entries = {
    {"balance", in(&Urls::balance), &DeploymentConfig::djc_app_host, "/cgi-bin/daoju/djcapp/v5/solo/jfcloud_flow.cgi",
     "?&appVersion={appVersion}&p_tk={p_tk}&sDeviceID={sDeviceID}&weexVersion=0.9.4&platform=android&deviceModel=MIX%202&&method=balance&page=0&osVersion=Android-28&ch=10003&sVersionName=v4.1.6.0&appSource=android",
     {}},
    {"imsdk_login", in(&DjcUrls::imsdk_login), &DeploymentConfig::djc_app_host, "/daoju/igw/main/",
     "?_service=app.message.imsdk.login&appVersion={appVersion}&p_tk={p_tk}&sDeviceID={sDeviceID}&sDjcSign={sDjcSign}&osVersion=Android-28&ch=10003&sVersionName=v4.1.6.0&appSource=android",
     {}},
    {"user_login_event", in(&DjcUrls::user_login_event), &DeploymentConfig::djc_app_host, "/daoju/igw/main/",
     "?_service=app.login.user.first&appVersion={appVersion}&p_tk={p_tk}&sDeviceID={sDeviceID}&sDjcSign={sDjcSign}&osVersion=Android-28&ch=10003&sVersionName=v4.1.6.0&appSource=android",
     {}},
    {"sign", in(&DjcUrls::sign), &DeploymentConfig::ams_comm_host, "/ams/ame/amesvr",
     "?ameVersion=0.3&appVersion={appVersion}&p_tk={p_tk}&sDeviceID={sDeviceID}&sServiceType=dj&iActivityId=11117&sServiceDepartment=djc&set_info=newterminals&&weexVersion=0.9.4&platform=android&deviceModel=MIX%202&&appSource=android&ch=10003&osVersion=Android-28&sVersionName=v4.1.6.0",
     {}},
    {"sign_reward_rule", in(&DjcUrls::sign_reward_rule), &DeploymentConfig::djc_app_host, "/daoju/igw/main/",
     "?_service=app.reward.sign.rule&appVersion={appVersion}&p_tk={p_tk}&sDeviceID={sDeviceID}&sDjcSign={sDjcSign}&output_format=json&&weexVersion=0.9.4&platform=android&deviceModel=MIX%202&&osVersion=Android-28&ch=10003&sVersionName=v4.1.6.0&appSource=android",
     {}},
    {"usertask", in(&DjcUrls::usertask), &DeploymentConfig::djc_app_host, "/daoju/v3/api/we/usertaskv2/Usertask.php",
     "?iAppId=1001&appVersion={appVersion}&p_tk={p_tk}&sDeviceID={sDeviceID}&_app_id=1001&output_format=json&_output_fmt=json&appid=1001&optype=get_usertask_list&osVersion=Android-28&ch=10003&sVersionName=v4.1.6.0&appSource=android",
     {}},
    {"take_task_reward", in(&DjcUrls::take_task_reward), &DeploymentConfig::djc_app_host, "/daoju/v3/api/we/usertaskv2/Usertask.php",
     "?iAppId=1001&appVersion={appVersion}&iruleId={iruleId}&p_tk={p_tk}&sDeviceID={sDeviceID}&_app_id=1001&output_format=json&_output_fmt=json&appid=1001&optype=receive_usertask&osVersion=Android-28&ch=10003&sVersionName=v4.1.6.0&appSource=android",
     {"iruleId"}},
    {"task_report", in(&DjcUrls::task_report), &DeploymentConfig::djc_app_host, "/daoju/igw/main/",
     "?_service=app.task.report&appVersion={appVersion}&task_type={task_type}&p_tk={p_tk}&sDeviceID={sDeviceID}&sDjcSign={sDjcSign}&&weexVersion=0.9.4&platform=android&deviceModel=MIX%202&osVersion=Android-28&ch=10003&sVersionName=v4.1.6.0&appSource=android",
     {"task_type"}},
    {"exchangeItems", in(&DjcUrls::exchangeItems), &DeploymentConfig::game_apps_host, "/cgi-bin/daoju/v3/hs/i_buy.cgi",
     "?&weexVersion=0.9.4&appVersion={appVersion}&iGoodsSeqId={iGoodsSeqId}&iZone={iZone}&lRoleId={lRoleId}&rolename={rolename}&p_tk={p_tk}&sDeviceID={sDeviceID}&sDjcSign={sDjcSign}&platform=android&deviceModel=MIX%202&&&_output_fmt=1&_plug_id=9800&_from=app&iActionId=2594&iActionType=26&_biz_code=dnf&biz=dnf&appid=1003&_app_id=1003&_cs=2&osVersion=Android-28&ch=10003&sVersionName=v4.1.6.0&appSource=android",
     {"iGoodsSeqId", "iZone", "lRoleId", "rolename"}},
    {"query_bind_role_list", in(&DjcUrls::query_bind_role_list), &DeploymentConfig::djc_app_host, "/daoju/igw/main/",
     "?_service=app.role.bind_list&appVersion={appVersion}&p_tk={p_tk}&sDeviceID={sDeviceID}&sDjcSign={sDjcSign}&&weexVersion=0.9.4&platform=android&deviceModel=MIX%202&type=1&output_format=json&osVersion=Android-28&ch=10003&sVersionName=v4.1.6.0&appSource=android",
     {}},
    {"query_game_gift_bags", in(&DjcUrls::query_game_gift_bags), &DeploymentConfig::djc_app_host, "/daoju/igw/main/",
     "?_service=app.package.list&bizcode={bizcode}&appVersion={appVersion}&p_tk={p_tk}&sDeviceID={sDeviceID}&sDjcSign={sDjcSign}&output_format=json&optype=get_user_package_list&appid=1001&&weexVersion=0.9.4&platform=android&deviceModel=MIX%202&showType=qq&osVersion=Android-28&ch=10003&sVersionName=v4.1.6.0&appSource=android",
     {"bizcode"}},
    {"recieve_game_gift", in(&DjcUrls::recieve_game_gift), &DeploymentConfig::djc_app_host, "/daoju/igw/main/",
     "?_service=app.package.receive&bizcode={bizcode}&appVersion={appVersion}&iruleId={iruleId}&sPartition={sPartition}&roleCode={roleCode}&sRoleName={sRoleName}&channelID={channelID}&channelKey={channelKey}&systemID={systemID}&p_tk={p_tk}&sDeviceID={sDeviceID}&sDjcSign={sDjcSign}&&weexVersion=0.9.4&platform=android&deviceModel=MIX%202&appid=1001&output_format=json&optype=receive_usertask_game&osVersion=Android-28&ch=10003&sVersionName=v4.1.6.0&appSource=android",
     {"bizcode", "iruleId", "sPartition", "roleCode", "sRoleName", "channelID", "channelKey", "systemID"}},
    {"query_wish_goods_list", in(&DjcUrls::query_wish_goods_list), &DeploymentConfig::djc_app_host, "/daoju/igw/main/",
     "?_service=app.goods.list&appVersion={appVersion}&p_tk={p_tk}&plat={plat}&biz={biz}&sDeviceID={sDeviceID}&sDjcSign={sDjcSign}&output_format=json&&weexVersion=0.9.4&deviceModel=MIX%202&&wishing=1&view=biz_portal&page=1&ordertype=desc&orderby=dtModifyTime&osVersion=Android-28&ch=10003&sVersionName=v4.1.6.0&appSource=android",
     {"plat", "biz"}},
    {"query_wish", in(&DjcUrls::query_wish), &DeploymentConfig::djc_app_host, "/daoju/igw/main/",
     "?_service=app.demand.user.demand&&weexVersion=0.9.4&platform=android&deviceModel=MIX%202&_app_id=1001&_biz_code=&pn=1&ps=5&appUid={appUid}&sDeviceID={sDeviceID}&appVersion={appVersion}&p_tk={p_tk}&osVersion=Android-28&ch=10003&sVersionName=v4.1.6.0&appSource=android&sDjcSign={sDjcSign}",
     {"appUid"}},
    {"delete_wish", in(&DjcUrls::delete_wish), &DeploymentConfig::game_apps_host, "/daoju/djcapp/v5/demand/DemandDelete.php",
     "?output_format=jsonp&iAppId=1001&_app_id=1001&p_tk={p_tk}&output_format=json&_output_fmt=json&sKeyId={sKeyId}&sDeviceID={sDeviceID}&appVersion={appVersion}&p_tk={p_tk}&osVersion=Android-28&ch=10003&sVersionName=v4.1.6.0&appSource=android",
     {"sKeyId"}},
    {"make_wish", in(&DjcUrls::make_wish), &DeploymentConfig::djc_app_host, "/daoju/igw/main/",
     "?_service=app.demand.create&p_tk={p_tk}&iActionId={iActionId}&iGoodsId={iGoodsId}&sBizCode={sBizCode}&partition={partition}&iZoneId={iZoneId}&platid={platid}&sZoneDesc={sZoneDesc}&sRoleId={sRoleId}&sRoleName={sRoleName}&sGetterDream={sGetterDream}&sDeviceID={sDeviceID}&appVersion={appVersion}&p_tk={p_tk}&sDjcSign={sDjcSign}&iAppId=1001&_app_id=1001&osVersion=Android-28&ch=10003&sVersionName=v4.1.6.0&appSource=android",
     {"iActionId", "iGoodsId", "sBizCode", "partition", "iZoneId", "platid", "sZoneDesc", "sRoleId", "sRoleName", "sGetterDream"}},
    {"heizuan_gift", in(&GiftUrls::heizuan_gift), &DeploymentConfig::dnf_act_host, "/mtask/lottery/",
     "?r={rand}&serviceType=dnf&channelId=1&actIdList=44c24e",
     {}},
    {"credit_gift", in(&GiftUrls::credit_gift), &DeploymentConfig::dnf_act_host, "/mtask/lottery/",
     "?r={rand}&serviceType=dnf&channelId=1&actIdList=13c48b",
     {}},
    {"credit_xinyue_gift", in(&GiftUrls::credit_xinyue_gift), &DeploymentConfig::game_credit_host, "/api/qq/proxy/credit_xinyue_gift",
     "?gift_group={gift_group}",
     {"gift_group"}},
    {"qq_video", in(&GiftUrls::qq_video), &DeploymentConfig::video_activity_host, "/fcgi-bin/asyn_activity",
     "?act_id={act_id}&module_id={module_id}&type={type}&option={option}&ptag=dnf&otype=xjson&_ts={millseconds}",
     {"act_id", "module_id", "type", "option"}},
    {"sign_raw_data", in(&DjcUrls::sign_raw_data), nullptr, "",
     "appVersion={appVersion}&g_tk={g_tk}&iFlowId={iFlowId}&month={month}&p_tk={p_tk}&sDeviceID={sDeviceID}&sDjcSign={sDjcSign}&sign_version=1.0&ch=10003&iActivityId=11117&osVersion=Android-28&sVersionName=v4.1.6.0&sServiceDepartment=djc&sServiceType=dj&appSource=android",
     {"iFlowId"}},
    {"amesvr", in(&Urls::amesvr), nullptr, "",
     "https://{amesvr_host}/ams/ame/amesvr?ameVersion=0.3&sSDID={sSDID}&sMiloTag={sMiloTag}&sServiceType={sServiceType}&iActivityId={iActivityId}&sServiceDepartment={sServiceDepartment}&isXhrPost=true",
     {"amesvr_host", "sMiloTag", "sServiceType", "iActivityId", "sServiceDepartment"}},
    {"amesvr_raw_data", in(&Urls::amesvr_raw_data), nullptr, "",
     "iActivityId={iActivityId}&g_tk={g_tk}&iFlowId={iFlowId}&package_id={package_id}&xhrPostKey=xhr_{millseconds}&eas_refer=http%3A%2F%2Fnoreferrer%2F%3Freqid%3D{uuid}%26version%3D23&lqlevel={lqlevel}&teamid={teamid}&weekDay={weekDay}&e_code=0&g_code=0&eas_url={eas_url}&xhr=1&sServiceDepartment={sServiceDepartment}&sServiceType={sServiceType}&sArea={sArea}&sRoleId={sRoleId}&uin={uin}&userId={userId}&token={token}&sRoleName={sRoleName}&serverId={serverId}&skey={skey}&nickName={nickName}&date={date}&dzid={dzid}&page={page}&iPackageId={iPackageId}",
     {"iActivityId", "iFlowId", "eas_url", "sServiceDepartment", "sServiceType"}},
  };
  return entries;
}

// Replaces every "{name}" of `text` by its value, one name after another.
std::string replace_all(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  // The order of the pairs matters. Once a name has been replaced, no mark of it is left, so a
  // later pair with the same name changes nothing: the first value wins. The filling test relies
  // on this to let a caller's value override an empty default.
  for (const auto& [name, value] : values) {
    const std::string mark = "{" + name + "}";
    // The search goes on behind the inserted value, so a value that contained its own mark could
    // not loop forever. Repeated marks are all replaced, as with p_tk, which stands twice in the
    // delete_wish template.
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
      text.replace(at, mark.size(), value);
    }
  }
  return text;
}

class UrlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DeploymentConfig& d = deployment();
    d.djc_app_host = "djc-app.test";
    d.game_apps_host = "game-apps.test";
    d.ams_comm_host = "ams-comm.test";
    d.ams_act_host = "ams-act.test";
    d.dnf_act_host = "dnf-act.test";
    d.game_credit_host = "game-credit.test";
    d.video_activity_host = "video-activity.test";

    dir_.enter();
  }

  std::string expected_template(const CatalogueEntry& entry) const {
    if (entry.host == nullptr) return entry.text;
    return "https://" + deployment().*entry.host + entry.path + entry.text;
  }

  test::SavedDeployment saved_deployment_;
  test::ScratchDir dir_{"kestrix_urls_test"};
  AccountConfig account_ = test::sample_account("urls");
  CommonConfig common_;
};

// Compares the raw templates, before any filling. A changed parameter, path or host is reported
// here under the entry's name, and since EXPECT_EQ does not stop the loop, one run lists all
// entries that differ.
TEST_F(UrlsTest, EveryEntryIsTheServicesTemplateOnItsHost) {
  AccountRunner runner(account_, common_);
  for (const CatalogueEntry& entry : catalogue()) {
    EXPECT_EQ(entry.member(runner), expected_template(entry)) << entry.name;
  }
}

// Fills each template twice, once with the runner's format() and once with the plain replace_all
// above, and compares the results. The two share only the values a caller would pass; what the
// runner adds by itself is written out in the table as literals.
TEST_F(UrlsTest, EveryEntryIsFilledFromTheDefaultsAndItsCallersValues) {
  AccountRunner runner(account_, common_);
  // The time values are fixed by the caller so that the filled text is known.
  const FormatValues time_values = {{"millseconds", "1605661200123"},
                                    {"rand", "0.8444218515250481"},
                                    {"month", "202011"},
                                    {"date", "20201118"}};
  for (const CatalogueEntry& entry : catalogue()) {
    // A fresh copy for each entry, so that the caller values of one entry cannot fill a
    // placeholder that the next one forgot to list.
    FormatValues values = time_values;
    // The values consist of letters, digits, hyphens and underscores, which percent-encoding
    // leaves as they are, so the expected text can be built by plain replacement.
    for (const std::string& name : entry.caller_values) values.emplace_back(name, "V-" + name);

    // The caller's values have to come first in the table, because replace_all lets the first
    // value of a name win over the defaults added below.
    std::vector<std::pair<std::string, std::string>> table = values;
    table.insert(table.end(), {{"appVersion", "106"},
                               {"p_tk", "193485963"},
                               {"g_tk", "193485963"},
                               {"sDeviceID", "01234567-89ab-cdef-0123-456789abcdef"},
                               {"uuid", "01234567-89ab-cdef-0123-456789abcdef"},
                               {"sSDID", "0123456789abcdef0123456789abcdef"},
                               {"sDjcSign", "0a1b2c3d4e5f"}});
    // The optional fields that the caller leaves out are empty.
    for (const char* name : {"package_id", "lqlevel", "teamid", "weekDay", "sArea", "serverId",
                             "nickName", "sRoleId", "sRoleName", "uin", "skey", "userId", "token",
                             "iActionId", "iGoodsId", "sBizCode", "partition", "iZoneId", "platid",
                             "sZoneDesc", "sGetterDream", "dzid", "page", "iPackageId"}) {
      // For make_wish, sRoleId has already become V-sRoleId and this empty value finds no mark;
      // amesvr_raw_data does not list sRoleId, so there it becomes empty. The fields uin and skey
      // are expected empty as well, although the account has both: the runner must not fill them
      // in by itself.
      table.emplace_back(name, "");
    }
    const std::string expected = replace_all(expected_template(entry), table);
    // In these templates a brace occurs only around a placeholder, so one that is left over means
    // that the table above lacks a name. Stopping here keeps that apart from a wrong result of
    // format().
    ASSERT_EQ(expected.find('{'), std::string::npos) << entry.name << ": the test table lacks a value";

    std::string filled;
    // An exception ends the test at this entry, instead of going on to compare an empty string.
    // The variable is declared outside because the macro runs the statement in a block of its own.
    ASSERT_NO_THROW(filled = runner.format(entry.member(runner), values)) << entry.name;
    EXPECT_EQ(filled, expected) << entry.name;
  }
}

// Changes a host between two constructions and checks which catalogues notice. Code that changes
// the deployment settings must do so before it builds the catalogues that are to use them.
TEST_F(UrlsTest, HostsAreReadWhenTheCatalogueIsBuilt) {
  const Urls before;
  AccountRunner runner(account_, common_);
  // Asking for the catalogue here makes sure that it is built before the host changes. The string
  // is copied, not bound by reference, since a reference would later be compared with itself and
  // hide a change.
  const std::string djc_before = runner.catalogue<DjcUrls>().imsdk_login;
  deployment().djc_app_host = "other-djc.test";
  const Urls after;
  // With a start position of 0, rfind can match only at the very beginning, so the result is 0
  // when the address starts with this prefix and npos otherwise.
  EXPECT_EQ(before.balance.rfind("https://djc-app.test/", 0), 0u);
  EXPECT_EQ(after.balance.rfind("https://other-djc.test/", 0), 0u);
  // A runner's subsystem catalogue, once built, stays as it was built (tests point entries of it
  // at servers of their own); a new runner reads the hosts again.
  EXPECT_EQ(runner.catalogue<DjcUrls>().imsdk_login, djc_before);
  AccountRunner later(account_, common_);
  EXPECT_EQ(later.catalogue<DjcUrls>().imsdk_login.rfind("https://other-djc.test/", 0), 0u);
}

// Checks the activities that are defined outside the catalogues. Their functions are called inside
// the test body, after SetUp, so the hosts must be the test names. The first two belong on
// ams_act_host and the third on ams_comm_host, and the different names show a mix-up.
TEST_F(UrlsTest, ActivitiesAndTheirHosts) {
  struct Case {
    const char* name;
    AmsActivity activity;
    const char* iActivityId;
    const char* host;
  };
  // The temporary vector lives until the loop ends, because the range-based for binds it to a
  // reference, so c stays valid in each pass.
  for (const Case& c : std::vector<Case>{
           {"club", xinyue_battle_ground_activity(), "166962", "ams-act.test"},
           {"sailiyam", xinyue_sailiyam_activity(), "339263", "ams-act.test"},
           {"female mage", dnf_female_mage_awaken_activity(), "336524", "ams-comm.test"}}) {
    EXPECT_EQ(c.activity.iActivityId, c.iActivityId) << c.name;
    EXPECT_EQ(c.activity.host, c.host) << c.name;
  }
}

}  // namespace
}  // namespace kestrix
