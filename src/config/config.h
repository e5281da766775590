// The configuration model: every setting that a user chooses, read from config.toml and the
// optional overlay config.toml.local into one global record, with built-in defaults for every
// key that both files omit. Loading also derives what the service calls need per account: the
// device id, the AMS token g_tk and the DJC signature sDjcSign.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/record.h"
#include "core/log.h"
#include "core/unattended.h"

namespace kestrix {

// Why a value can't be sent in a cookie (header_value_problem: control characters, ";", bytes
// outside printable ASCII); "" when it can.
std::string cookie_value_problem(const std::string& value);

// Checks of the time settings for their fields: "" for a usable value, else what is wrong. Each
// of these values is converted (to milliseconds, to a point of a clock) where an infinite, an
// undefined or a huge number has no meaning.
// A time-out in seconds: a number above 0, at most one day.
std::string timeout_seconds_problem(const double& seconds);
// A pause in seconds: a number from 0 to one hour.
std::string wait_seconds_problem(const double& seconds);
// Attempts of a request or of a login: 1 to 10.
std::string retry_count_problem(const std::int64_t& count);
// Times an exchange or a club operation is done each day: 1 to 100.
std::string operation_count_problem(const std::int64_t& count);
// Ids that go into request bodies as they stand, where the services use decimal digits: goods,
// flow and package ids, the DNF helper's user id. Required, or (optional_) possibly empty.
std::string digits_id_problem(const std::string& id);
std::string optional_digits_id_problem(const std::string& id);
// QQ numbers: each one or more decimal digits.
std::string qq_numbers_problem(const std::vector<std::string>& qqs);
// The DNF helper's token: empty, or letters and digits only.
std::string helper_token_problem(const std::string& token);
// A fixed team's local id: not empty, since it names the team's id file.
std::string team_id_problem(const std::string& id);
// How an expired skey is renewed: "by_hand", "qr_login" or "auto_login".
std::string login_mode_problem(const std::string& mode);

// A file other than the configuration files that loading needs and can't use: the deployment's
// settings without the DJC signing key, the public key of the signature, a device-id file that
// can't be written. path() names that file, so the message doesn't blame config.toml.
class LoadFileError : public std::runtime_error {
 public:
  LoadFileError(std::string path, const std::string& what)
      : std::runtime_error(what), path_(std::move(path)) {}
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Timing of the browser login.
struct LoginConfig : Record<LoginConfig> {
  std::int64_t max_retry_count = 3;        // attempts of a browser login
  double retry_wait_time = 1;              // seconds between login attempts
  double load_page_timeout = 60;           // wait for the login page
  double load_login_iframe_timeout = 5;    // wait for the login frame and its controls
  double login_timeout = 600;              // wait for the login to be completed
  double login_finished_timeout = 60;      // wait for the page to show the finished login
  // Draw the QR login's code in the console as well; it is drawn anyway without a desktop or
  // with a headless browser, where nobody could see the browser's window.
  bool show_qr_code_in_console = false;

  KFIELDS(KFIELD(max_retry_count).checked(retry_count_problem),
          KFIELD(retry_wait_time).checked(wait_seconds_problem),
          KFIELD(load_page_timeout).checked(timeout_seconds_problem),
          KFIELD(load_login_iframe_timeout).checked(timeout_seconds_problem),
          KFIELD(login_timeout).checked(timeout_seconds_problem),
          KFIELD(login_finished_timeout).checked(timeout_seconds_problem),
          KFIELD(show_qr_code_in_console))
};

// Request pacing and retries.
struct RetryConfig : Record<RetryConfig> {
  double request_wait_time = 1;   // pause after a request in operation sequences
  std::int64_t max_retry_count = 3;  // attempts of a request or operation
  double retry_wait_time = 1;     // wait between attempts

  KFIELDS(KFIELD(request_wait_time).checked(wait_seconds_problem),
          KFIELD(max_retry_count).checked(retry_count_problem),
          KFIELD(retry_wait_time).checked(wait_seconds_problem))
};

// Timing of the club operations.
struct XinYueConfig : Record<XinYueConfig> {
  std::int64_t submit_task_after = 0;  // club operations are skipped before this local hour
  // Seconds of each pause of the Sailiyam activity, which answers "too fast" without them;
  // meant for tests, which shorten it.
  double _sailiyam_wait_time = 5;

  KFIELDS(KFIELD(submit_task_after), KFIELD(_sailiyam_wait_time).checked(wait_seconds_problem))
};

// A fixed club team of three of the user's accounts.
struct FixedTeamConfig : Record<FixedTeamConfig> {
  bool enable = false;
  std::string id = "1";  // local id; names the team's id file
  std::vector<std::string> members{"小队第一个账号的QQ号", "小队第二个账号的QQ号", "小队第三个账号的QQ号"};

  KFIELDS(KFIELD(enable), KFIELD(id).checked(team_id_problem), KFIELD(members))

  // True when `members` holds exactly three QQ numbers (one or more decimal digits each).
  bool check() const;
};

// The settings shared by all accounts: the `common` table.
struct CommonConfig : Record<CommonConfig> {
  bool _debug_run_first_only = false;
  bool _show_usage = false;
  bool force_use_portable_chrome = false;
  double http_timeout = 10;
  bool _debug_show_chrome_logs = false;
  bool run_in_headless_mode = false;
  std::string log_level = "info";
  bool check_update_on_start = true;
  std::string readme_page = "https://github.com/kestrix/kestrix/blob/master/README.md";
  std::string changelog_page = "https://github.com/kestrix/kestrix/blob/master/CHANGELOG.MD";
  bool show_support_pic = true;
  // Nothing waits for a person (a scheduled run); the same as --unattended.
  bool unattended = false;
  LoginConfig login;
  RetryConfig retry;
  XinYueConfig xinyue;
  std::vector<FixedTeamConfig> fixed_teams;
  std::vector<std::string> sailiyam_visit_target_qqs;

  KFIELDS(KFIELD(_debug_run_first_only), KFIELD(_show_usage), KFIELD(force_use_portable_chrome),
          KFIELD(http_timeout).checked(timeout_seconds_problem), KFIELD(_debug_show_chrome_logs),
          KFIELD(run_in_headless_mode),
          KFIELD(log_level), KFIELD(check_update_on_start), KFIELD(readme_page),
          KFIELD(changelog_page), KFIELD(show_support_pic), KFIELD(unattended), KFIELD(login),
          KFIELD(retry), KFIELD(xinyue), KFIELD(fixed_teams),
          KFIELD(sailiyam_visit_target_qqs).checked(qq_numbers_problem))

 protected:
  // Sets the console level from log_level; a value outside log_level_map throws.
  void on_config_update() override;
};

// Which daily features run for an account; every switch is on by default.
struct FunctionSwitchesConfig : Record<FunctionSwitchesConfig> {
  bool get_djc = true;
  bool get_xinyue = true;
  bool get_credit_xinyue_gift = true;
  bool get_heizuan_gift = true;
  bool get_xinyue_sailiyam = true;
  bool get_qq_video = true;
  bool get_dnf_female_mage_awaken = true;
  bool make_wish = true;

  KFIELDS(KFIELD(get_djc), KFIELD(get_xinyue), KFIELD(get_credit_xinyue_gift),
          KFIELD(get_heizuan_gift), KFIELD(get_xinyue_sailiyam), KFIELD(get_qq_video),
          KFIELD(get_dnf_female_mage_awaken), KFIELD(make_wish))
};

// The account's credentials. The defaults are placeholders for the user to replace.
struct AccountInfoConfig : Record<AccountInfoConfig> {
  std::string uin = "o123456789";   // "o" and the QQ number, possibly with leading zeros
  std::string skey = "@a1b2c3d4e";  // the current skey
  std::string account = "123456789";  // QQ number of the automatic login
  std::string password = "使用账号密码自动登录有风险，密码将以明文形式保存在本地的配置文件中，请在理解并接受该风险后再填写";

  KFIELDS(KFIELD(uin).checked(cookie_value_problem), KFIELD(skey).checked(cookie_value_problem).secret(),
          KFIELD(account), KFIELD(password).secret())
};

// The mobile game whose gifts are claimed.
struct MobileGameRoleInfoConfig : Record<MobileGameRoleInfoConfig> {
  std::string game_name = "任意手游";  // a name of the game catalogue, "任意手游", or "无"/"none"

  KFIELDS(KFIELD(game_name))

  // False when the mobile-game features are turned off ("无" or "none").
  bool enabled() const;
  // True when any bound mobile game will do ("任意手游").
  bool use_any_binded_mobile_game() const;
};

// An item bought with DJC beans every day.
struct ExchangeItemConfig : Record<ExchangeItemConfig> {
  std::string iGoodsId = "753";
  std::string sGoodsName = "装备品级调整箱（5个）";
  std::int64_t count = 2;

  KFIELDS(KFIELD(iGoodsId).checked(digits_id_problem), KFIELD(sGoodsName),
          KFIELD(count).checked(operation_count_problem))
};

// A club operation (an AMS flow) run `count` times.
struct XinYueOperationConfig : Record<XinYueOperationConfig> {
  std::string iFlowId = "512411";
  std::string package_id;
  std::string sFlowName = "输出我的任务积分";
  std::int64_t count = 1;

  KFIELDS(KFIELD(iFlowId).checked(digits_id_problem),
          KFIELD(package_id).checked(optional_digits_id_problem), KFIELD(sFlowName),
          KFIELD(count).checked(operation_count_problem))
};

// The DNF helper app's identity for the female-mage activity.
struct DnfHelperInfoConfig : Record<DnfHelperInfoConfig> {
  std::string userId;
  std::string nickName;
  std::string token;

  KFIELDS(KFIELD(userId).checked(optional_digits_id_problem), KFIELD(nickName),
          KFIELD(token).secret().checked(helper_token_problem))
};

// One element of `account_configs`.
struct AccountConfig : Record<AccountConfig> {
  bool enable = true;
  std::string name = "默认账号";
  std::string login_mode = "by_hand";  // "by_hand", "qr_login" or "auto_login"
  bool cannot_band_dnf = false;
  FunctionSwitchesConfig function_switches;
  AccountInfoConfig account_info;
  MobileGameRoleInfoConfig mobile_game_role_info;
  std::vector<ExchangeItemConfig> exchange_items;
  std::vector<XinYueOperationConfig> xinyue_operations;
  DnfHelperInfoConfig dnf_helper_info;

  // Derived on every update, never read from the file.
  std::string sDeviceID;            // the account's stable device id (36 characters)
  std::string aes_key;              // the DJC signing key of the deployment
  std::string rsa_public_key_file;  // "public_key.der" in the working directory
  std::string g_tk;                 // decimal AMS token of the current skey
  std::string sDjcSign;             // DJC signature of the current credentials

  KFIELDS(KFIELD(enable), KFIELD(name), KFIELD(login_mode).checked(login_mode_problem), KFIELD(cannot_band_dnf),
          KFIELD(function_switches), KFIELD(account_info), KFIELD(mobile_game_role_info),
          KFIELD(exchange_items), KFIELD(xinyue_operations), KFIELD(dnf_helper_info),
          KFIELD(sDeviceID).derived(), KFIELD(aes_key).derived().secret(),
          KFIELD(rsa_public_key_file).derived(), KFIELD(g_tk).derived(), KFIELD(sDjcSign).derived())

  // Enabled, and not left out of this run for needing a person (core/unattended.h).
  bool is_enabled() const { return enable && !account_skipped(name); }

  // Stores a uin and skey and recomputes g_tk and sDjcSign from them. Throws LoadFileError when
  // the signing key is missing from the deployment or the public key file can't be used.
  void updateUinSkey(const std::string& uin, const std::string& skey);

  // The device id kept in .cached/.sDeviceID.{name}.txt: its content when that is exactly 36
  // characters, otherwise a new time-based UUID written there. Throws for a name that can't be
  // part of a file name, and LoadFileError when the file can't be written.
  std::string getSDeviceID() const;

 protected:
  // Sets the derived fields: sDeviceID, aes_key, rsa_public_key_file, then g_tk and sDjcSign.
  // Skipped for a name that can't be part of a file name (Config's check reports it).
  void on_config_update() override;
};

// Checks of the [notify] addresses: "" for a usable value, else what is wrong.
// A webhook: empty (none), https, or http only to this machine (127.0.0.1, ::1, localhost,
// *.localhost), since the summary must not cross a network in the clear.
std::string webhook_url_problem(const std::string& url);
// A mail server: empty (none), "smtps://host[:port]" or "smtp://host[:port]" (STARTTLS is then
// required when sending).
std::string smtp_url_problem(const std::string& url);
// When the summary is sent: "always" or "problems".
std::string notify_on_problem(const std::string& value);

// The kinds of push channel, as `kind` names them.
inline constexpr const char* kNotifyKinds[] = {"webhook", "serverchan", "pushplus", "dingtalk",
                                               "wecom",   "feishu",     "telegram", "bark",
                                               "gotify",  "ntfy",       "mail"};

// One way of sending the summary: an element of [[notify.channels]]. Which keys a channel needs
// depends on its kind:
//   webhook     url                      POST of {"title", "text"}
//   serverchan  sendkey [api_base]       ServerChan (sctapi.ftqq.com)
//   pushplus    token [api_base] [topic] PushPlus (www.pushplus.plus)
//   dingtalk    url [secret]             a DingTalk group robot (url with access_token)
//   wecom       url                      a WeCom group robot (url with key)
//   feishu      url [secret]             a Feishu / Lark custom bot
//   telegram    bot_token chat_id [api_base]
//   bark        url                      Bark server and device key
//   gotify      url token [priority]     a Gotify server and an application token
//   ntfy        url [token]              an ntfy server and topic
//   mail        smtp_url mail_from mail_to [smtp_user smtp_password]
// Every key, token and secret, and every address that carries one, is a secret.
struct NotifyChannelConfig : Record<NotifyChannelConfig> {
  std::string kind;
  std::string name;  // what warnings call the channel; "<kind>（第N个）" without it
  std::string url;
  std::string secret;
  std::string sendkey;
  std::string token;
  std::string bot_token;
  std::string chat_id;
  std::string api_base;
  std::string topic;
  std::int64_t priority = 5;
  std::string smtp_url;
  std::string smtp_user;
  std::string smtp_password;
  std::string mail_from;
  std::vector<std::string> mail_to;

  KFIELDS(KFIELD(kind), KFIELD(name), KFIELD(url).checked(webhook_url_problem).secret(),
          KFIELD(secret).secret(), KFIELD(sendkey).secret(), KFIELD(token).secret(),
          KFIELD(bot_token).secret(), KFIELD(chat_id),
          KFIELD(api_base).checked(webhook_url_problem).secret(), KFIELD(topic), KFIELD(priority),
          KFIELD(smtp_url).checked(smtp_url_problem).secret(), KFIELD(smtp_user),
          KFIELD(smtp_password).secret(), KFIELD(mail_from), KFIELD(mail_to))

  // What warnings and --test-notify call the channel: its name, else "<kind>（第N个）" with its
  // 1-based place among the channels; the two channels of the older keys are "webhook" and "邮件".
  std::string label() const;
  // Set when the list of channels is built.
  std::size_t position = 0;
  bool legacy = false;

  // Every secret value of the channel (keys, tokens, addresses that carry them, a mail
  // address's user and password), for the masking of texts.
  std::vector<std::string> secret_values() const;

 protected:
  // An unknown kind, or a key its kind needs left empty, throws ConfigTypeError.
  void on_config_update() override;
};

// Where the summary of each run is sent, for users who run the program unattended. With no
// channel (the default) nothing is sent. The older keys webhook_url and smtp_* still work: they
// stand for a webhook and a mail channel, before those of `channels`.
struct NotifyConfig : Record<NotifyConfig> {
  std::string webhook_url;  // POST of {"title": ..., "text": ...}; may carry a key: masked in logs
  std::string smtp_url;
  std::string smtp_user;
  std::string smtp_password;
  std::string mail_from;
  std::vector<std::string> mail_to;
  double timeout_seconds = 10;  // bounds each send as a whole
  // "always": after every run; "problems": only after a run that failed, skipped an account,
  // could not renew a credential or found a new version.
  std::string notify_on = "always";
  std::vector<NotifyChannelConfig> channels;

  KFIELDS(KFIELD(webhook_url).checked(webhook_url_problem).secret(),
          KFIELD(smtp_url).checked(smtp_url_problem).secret(), KFIELD(smtp_user),
          KFIELD(smtp_password).secret(), KFIELD(mail_from), KFIELD(mail_to),
          KFIELD(timeout_seconds).checked(timeout_seconds_problem),
          KFIELD(notify_on).checked(notify_on_problem), KFIELD(channels))

  bool webhook_enabled() const { return !webhook_url.empty(); }
  bool mail_enabled() const { return !smtp_url.empty(); }

  // Every channel: the older keys' webhook and mail first, then `channels`, each with its
  // position and label set.
  std::vector<NotifyChannelConfig> all_channels() const;
  // Why the [notify] settings can't be used (the last update of them failed): nothing may be
  // sent then. "" when they are fine.
  const std::string& problem() const { return problem_; }

  // The update, remembering its failure in problem() before passing it on.
  void auto_update_config(TomlTableRef table) override;
  void auto_update_config(const nlohmann::ordered_json& object) override;

 protected:
  // A mail server without a sender or a recipient throws: the mail could never be sent.
  void on_config_update() override;

 private:
  std::string problem_;
};

// The whole configuration.
struct Config : Record<Config> {
  CommonConfig common;
  std::vector<AccountConfig> account_configs;
  NotifyConfig notify;

  KFIELDS(KFIELD(common), KFIELD(account_configs), KFIELD(notify))

  // True when every account has a non-empty, unique name usable in a file name and every fixed
  // team's id is usable in a file name; logs the first problem at ERROR.
  bool check() const;

 protected:
  // Runs check(); on failure logs "配置有误，请根据提示信息修改" and requests exit -1.
  void on_config_update() override;
};

// log_level to console level: "debug", "info", "warning", "error", "critical" (exact names).
extern const std::map<std::string, log::Level> log_level_map;

// True when `name` can stand as one component of a file name on every system, since a
// configuration moves between machines: none of / \ : * ? " < > |, no control character,
// neither "." nor "..", and not a device name of Windows (CON, PRN, AUX, NUL, COM1-COM9,
// LPT1-LPT9 in any case, alone or before an extension: "nul.txt").
bool is_plain_file_name(std::string_view name);

// Loading for a check of the folder (kestrix --check) rather than for a run, while on: nothing is
// written (a device-id file that is missing or malformed is left as it is, the account gets an id
// for this process only), the console level stays as it is whatever log_level says, so that every
// warning shows, and a failure of the overlay is logged at ERROR instead of being ignored.
void set_check_only_loading(bool on);
bool check_only_loading();

// The global configuration record (defaults until load_config).
Config& config();

// Applies `config_path` and then the optional overlay `local_config_path` to config(). A main file
// in the wrong encoding, missing, not valid TOML or failing while applied, and a failed name check
// in either file, log their messages and request exit -1. Every other failure of the overlay is
// ignored silently. Keys that the configuration doesn't read get a WARNING each (file, line, full
// path, the nearest known key), once per process.
void load_config(const std::string& config_path = "config.toml",
                 const std::string& local_config_path = "config.toml.local");

}  // namespace kestrix
