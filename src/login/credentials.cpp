// An account's credentials over their life: the expiry test with a balance query, and the renewal
// by the account's login mode (by hand, QR login or automatic login in a browser).
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "config/db.h"
#include "config/deployment.h"
#include "core/desktop.h"
#include "core/exit.h"
#include "core/files.h"
#include "core/json.h"
#include "core/log.h"
#include "core/unattended.h"
#include "login/credentials.h"
#include "login/qq_login.h"
#include "service/account_runner.h"
#include "service/credential_health.h"
#include "service/reply.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;

// A reply member as text: a text as it is, anything else in its JSON form (the number 0 is "0").
std::string member_text(const Json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// The browser JavaScript that prints uin and skey from the page's cookies.
constexpr const char* kCookieSnippet =
    "var cookies = {}; document.cookie.split(/;\\s*/).forEach(function (item) { "
    "var pos = item.indexOf(\"=\"); if (pos > 0) { cookies[item.substring(0, pos)] = "
    "item.substring(pos + 1); } }); console.log(\"uin=\" + cookies[\"uin\"] + \"\\nskey=\" + "
    "cookies[\"skey\"] + \"\\n\");";
// For browsers that refuse the snippet above: the list of the page's cookie strings.
constexpr const char* kFallbackCookieSnippet = "document.cookie.split(/;\\s*/)";

// The label of the balance query that tells whether the skey still works.
constexpr std::string_view kSkeyCheckCtx = "判断skey是否过期";

std::string by_hand_instructions(const Json& query_data) {
  const std::string ret = log::outside(member_text(reply_member(query_data, kSkeyCheckCtx, "ret")));
  const std::string msg =
      query_data.contains("msg") ? log::outside(member_text(reply_member(query_data, kSkeyCheckCtx, "msg"))) : "";
  return fmt::format(
      "skey过期，请按下列步骤获取最新skey并更新到配置中\n"
      "1. 在本程序自动打开的活动网页中，使用页面自带的登录组件完成登录\n"
      "   即点击页面中【亲爱的玩家，请【登录】】里的登录按钮，并按提示完成登录\n"
      "2. 按F12打开浏览器的开发者工具，使用其中的Console（控制台）标签页\n"
      "   如果默认显示的不是该标签页，请点击上方的第二个标签页（Console）\n"
      "3. 在Console下方的输入区输入下面这段代码并回车，即可从cookie中读出uin和skey（这段代码已经复制到剪贴板，直接粘贴即可）\n"
      "\t\t{}\n"
      "4. 如果浏览器不接受上面的代码（执行报错），请改为执行下面这段代码\n"
      "   执行后会显示一个可展开的列表，点开后即可看到各个cookie的内容，在其中手动找到uin和skey即可\n"
      "\t\t{}\n"
      "5. 将uin和skey的值分别填写到config.toml中本账号对应的配置项中\n"
      "6. 在config.toml中填写dnf的区服信息和手游的区服信息\n"
      "7. 保存后重新运行本程序，以获取角色相关信息\n"
      "\n"
      "具体信息为：ret={} msg={}",
      kCookieSnippet, kFallbackCookieSnippet, ret, msg);
}

}  // namespace

void check_skey_expired(AccountRunner& runner) {
  const Json query_data = runner.query_balance(std::string(kSkeyCheckCtx), false);
  if (member_text(reply_member(query_data, kSkeyCheckCtx, "ret")) == "0") return runner.confirm_credentials();

  KLOG_INFO("");
  KLOG_WARNING("账号({})的skey已过期，即将尝试更新skey", runner.cfg().name);
  update_skey(runner, query_data);
}

void update_skey(AccountRunner& runner, const Json& query_data) {
  const std::string& mode = runner.cfg().login_mode;
  try {
    if (mode == "by_hand") return update_skey_by_hand(runner, query_data);
    if (mode == "qr_login") {
      // Nobody is there to scan the code: the login would only wait out its time-outs.
      if (unattended()) {
        throw AccountNeedsPerson("登录已过期，扫码登录需要有人用手机QQ扫码，无人值守时无法完成。请在电脑前（不带 --unattended）"
                                 "运行一次并扫码，或将该账号的login_mode改为auto_login");
      }
      return update_skey_qr_login(runner, query_data);
    }
    if (mode == "auto_login") {
      if (!unattended()) return update_skey_auto_login(runner, query_data);
      try {
        return update_skey_auto_login(runner, query_data);
      } catch (const BrowserUnavailable& e) {
        throw AccountNeedsPerson(fmt::format(
            "登录已过期，且无法启动浏览器完成自动登录（{}）。请按上方提示准备好浏览器后再运行", e.what()));
      } catch (const std::exception& e) {
        throw AccountNeedsPerson(fmt::format(
            "登录已过期，自动登录失败（{}）。请检查config.toml中该账号的QQ号和密码，或在电脑前（不带 --unattended）"
            "运行一次，按浏览器中的提示完成验证",
            e.what()));
      }
    }
  } catch (...) {
    // A failed login, and the by-hand renewal's exit: the run ends with an expired credential.
    note_credential_renewal_failed(runner.cfg().name);
    throw;
  }
  throw std::runtime_error(fmt::format(
      "账号({})的login_mode配置有误：{}，只能是 by_hand、qr_login 或 auto_login 之一", runner.cfg().name, mode));
}

void update_skey_by_hand(AccountRunner& runner, const Json& query_data) {
  KLOG_ERROR("{}", by_hand_instructions(query_data));
  if (unattended()) {
    throw AccountNeedsPerson("skey已过期，手动模式的skey只能由人更新：请按上方步骤获取新的skey填入config.toml后再运行"
                             "（或将该账号的login_mode改为auto_login或qr_login）");
  }

  const char* config_file = file_exists("./config.toml.local") ? "./config.toml.local" : "./config.toml";
  if (!desktop()->edit_file(deployment().editor_path, {"-n53"}, config_file, false)) {
    KLOG_WARNING("未能打开编辑器，请手动打开 {} 按上述步骤更新skey", config_file);
  }
  desktop()->set_clipboard(kCookieSnippet);
  desktop()->open_url("https://" + deployment().dnf_site_host +
                     "/lbact/a20200716wgmhz/index.html?wg_ad_from=loginfloatad");
  desktop()->input_line("\n完成上述操作后点击回车键即可退出程序，重新运行即可...");
  request_exit(-1);
}

void update_skey_qr_login(AccountRunner& runner, const Json&) {
  QQLogin login(runner.common_cfg());
  const std::optional<LoginResult> result = login.qr_login();
  if (!result) throw std::runtime_error(fmt::format("账号({})扫码登录失败，未能获取新的skey", runner.cfg().name));
  runner.save_uin_skey(result->uin, result->skey, result->vuserid);
}

void update_skey_auto_login(AccountRunner& runner, const Json&) {
  show_tip_on_first_run_auto_login_mode();
  QQLogin login(runner.common_cfg());
  const std::optional<LoginResult> result =
      login.login(runner.cfg().account_info.account, runner.cfg().account_info.password);
  if (!result) throw std::runtime_error(fmt::format("账号({})自动登录失败，未能获取新的skey", runner.cfg().name));
  runner.save_uin_skey(result->uin, result->skey, result->vuserid);
}

}  // namespace kestrix
