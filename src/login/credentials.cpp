// An account's credentials over their life: the expiry test with a balance query, the renewal by
// the account's login mode (by hand, QR login or automatic login), and the per-account cache of
// the renewed skey, which is protected at rest.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "config/db.h"
#include "config/deployment.h"
#include "config/record.h"
#include "core/desktop.h"
#include "core/exit.h"
#include "core/log.h"
#include "login/qq_login.h"
#include "login/secret_store.h"
#include "service/account_runner.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;

// The cache file's record as the debug lines show it: the skey masked.
struct SavedSkeyRecord : Record<SavedSkeyRecord> {
  std::string uin;
  std::string skey;
  std::string vuserid;

  KFIELDS(KFIELD(uin), KFIELD(skey).secret(), KFIELD(vuserid))
};

std::string record_text(const std::string& uin, const std::string& skey, const std::string& vuserid) {
  SavedSkeyRecord record;
  record.uin = uin;
  record.skey = skey;
  record.vuserid = vuserid;
  return record.to_string();
}

// A reply member as text: a text as it is, anything else in its JSON form (the number 0 is "0").
std::string member_text(const Json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// One JSON text on one line, ", " between members and ": " after names, non-ASCII escaped.
std::string cache_file_text(const std::string& uin, const std::string& protected_skey,
                            const std::string& vuserid) {
  auto quoted = [](const std::string& text) { return Json(text).dump(-1, ' ', true); };
  return fmt::format("{{\"uin\": {}, \"skey\": {}, \"vuserid\": {}}}", quoted(uin),
                     quoted(protected_skey), quoted(vuserid));
}

std::string read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(fmt::format("无法打开本地缓存的skey文件 {}", path));
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// A text member of the cache file; a missing member is empty only when `optional`.
std::string cache_member(const Json& doc, const char* name, bool optional, const std::string& path) {
  const auto it = doc.find(name);
  if (it == doc.end()) {
    if (optional) return "";
    throw std::runtime_error(fmt::format("本地缓存的skey文件 {} 缺少 {}，请删除该文件后重新运行", path, name));
  }
  if (!it->is_string()) {
    throw std::runtime_error(fmt::format("本地缓存的skey文件 {} 中的 {} 不是文本，请删除该文件后重新运行", path, name));
  }
  return it->get<std::string>();
}

// The browser JavaScript that prints uin and skey from the page's cookies.
constexpr const char* kCookieSnippet =
    "var cookies = {}; document.cookie.split(/;\\s*/).forEach(function (item) { "
    "var pos = item.indexOf(\"=\"); if (pos > 0) { cookies[item.substring(0, pos)] = "
    "item.substring(pos + 1); } }); console.log(\"uin=\" + cookies[\"uin\"] + \"\\nskey=\" + "
    "cookies[\"skey\"] + \"\\n\");";
// For browsers that refuse the snippet above: the list of the page's cookie strings.
constexpr const char* kFallbackCookieSnippet = "document.cookie.split(/;\\s*/)";

std::string by_hand_instructions(const Json& query_data) {
  const std::string ret = member_text(query_data.at("ret"));
  const std::string msg = query_data.contains("msg") ? member_text(query_data["msg"]) : "";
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

void AccountRunner::check_skey_expired() {
  const Json query_data = query_balance("判断skey是否过期", false);
  if (member_text(query_data.at("ret")) == "0") return;

  KLOG_INFO("");
  KLOG_WARNING("账号({})的skey已过期，即将尝试更新skey", cfg.name);
  update_skey(query_data);
}

void AccountRunner::update_skey(const Json& query_data) {
  const std::string& mode = cfg.login_mode;
  if (mode == "by_hand") return update_skey_by_hand(query_data);
  if (mode == "qr_login") return update_skey_qr_login(query_data);
  if (mode == "auto_login") return update_skey_auto_login(query_data);
  throw std::runtime_error(fmt::format(
      "账号({})的login_mode配置有误：{}，只能是 by_hand、qr_login 或 auto_login 之一", cfg.name, mode));
}

void AccountRunner::update_skey_by_hand(const Json& query_data) {
  KLOG_ERROR("{}", by_hand_instructions(query_data));

  const char* config_file = fs::exists("./config.toml.local") ? "./config.toml.local" : "./config.toml";
  desktop().start_program(deployment().editor_path, {"-n53", config_file}, false);
  desktop().set_clipboard(kCookieSnippet);
  desktop().open_url("https://" + deployment().dnf_site_host +
                     "/lbact/a20200716wgmhz/index.html?wg_ad_from=loginfloatad");
  desktop().input_line("\n完成上述操作后点击回车键即可退出程序，重新运行即可...");
  request_exit(-1);
}

void AccountRunner::update_skey_qr_login(const Json&) {
  QQLogin login(common_cfg);
  const std::optional<LoginResult> result = login.qr_login();
  if (!result) throw std::runtime_error(fmt::format("账号({})扫码登录失败，未能获取新的skey", cfg.name));
  save_uin_skey(result->uin, result->skey, result->vuserid);
}

void AccountRunner::update_skey_auto_login(const Json&) {
  show_tip_on_first_run_auto_login_mode();
  QQLogin login(common_cfg);
  const std::optional<LoginResult> result =
      login.login(cfg.account_info.account, cfg.account_info.password);
  if (!result) throw std::runtime_error(fmt::format("账号({})自动登录失败，未能获取新的skey", cfg.name));
  save_uin_skey(result->uin, result->skey, result->vuserid);
}

void AccountRunner::save_uin_skey(const std::string& uin, const std::string& skey,
                                  const std::string& new_vuserid) {
  memory_save_uin_skey(uin, skey);
  local_save_uin_skey(uin, skey, new_vuserid);
}

void AccountRunner::memory_save_uin_skey(const std::string& uin, const std::string& skey) {
  cfg.updateUinSkey(uin, skey);
  init_network();
}

void AccountRunner::local_save_uin_skey(const std::string& uin, const std::string& skey,
                                        const std::string& new_vuserid) {
  vuserid = new_vuserid;
  const std::string path = get_local_saved_skey_file();
  fs::create_directories(fs::path(path).parent_path());
  write_file_atomically(path, cache_file_text(uin, secret_store::protect(skey), new_vuserid), 0600);
  KLOG_DEBUG("本地保存skey信息，具体内容如下：{}", record_text(uin, skey, new_vuserid));
}

void AccountRunner::local_load_uin_skey() {
  if (cfg.login_mode != "qr_login" && cfg.login_mode != "auto_login") return;
  const std::string path = get_local_saved_skey_file();
  if (!fs::exists(path)) return;

  const Json doc = Json::parse(read_text_file(path), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    throw std::runtime_error(fmt::format("本地缓存的skey文件 {} 格式有误，请删除该文件后重新运行", path));
  }
  const std::string uin = cache_member(doc, "uin", false, path);
  std::string skey;
  try {
    skey = secret_store::unprotect(cache_member(doc, "skey", false, path));
  } catch (const secret_store::SecretStoreError& e) {
    throw std::runtime_error(fmt::format(
        "本地缓存的skey文件 {} 中的skey无法解密（{}），请删除该文件后重新运行", path, e.what()));
  }
  const std::string cached_vuserid = cache_member(doc, "vuserid", true, path);

  memory_save_uin_skey(uin, skey);
  vuserid = cached_vuserid;
  KLOG_DEBUG("读取本地缓存的skey信息，具体内容如下：{}", record_text(uin, skey, cached_vuserid));
}

std::string AccountRunner::get_local_saved_skey_file() const {
  return fmt::format(fmt::runtime(local_saved_skey_file), cfg.name);
}

}  // namespace kestrix
