// The configuration records' own steps, the device id, and the loading of config.toml with its
// overlay config.toml.local.
#include "config/config.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#ifdef _WIN32
#include <windows.h>
#include <rpc.h>
#else
#include <uuid/uuid.h>
#endif

#include "config/db.h"
#include "config/deployment.h"
#include "config/record_toml.h"
#include "config/sign.h"
#include "core/exit.h"
#include "core/files.h"
#include "core/log.h"
#include "core/text.h"
#include "core/util.h"
#include "core/working_folder.h"

namespace kestrix {

const std::map<std::string, log::Level> log_level_map = {
    {"debug", log::Level::debug}, {"info", log::Level::info},
    {"warning", log::Level::warning}, {"error", log::Level::error},
    {"critical", log::Level::critical},
};

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::size_t kDeviceIdLength = 36;
// Characters that some system refuses in a file name.
constexpr const char* kNotInFileNames = "/\\:*?\"<>|";
// What a name that becomes part of a file name may not be, as the messages say it.
constexpr const char* kFileNameRule =
    "不能包含 / \\ : * ? \" < > | 或控制字符，不能是.或..，也不能是CON、PRN、AUX、NUL、COM1-COM9、"
    "LPT1-LPT9等Windows设备名";

// A file in the wrong encoding: the message asks for another editor.
class EncodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Length in code points of a UTF-8 text, or nothing when the text isn't valid UTF-8 (the
// description of the first bad byte goes to `problem`).
std::optional<std::size_t> utf8_length(std::string_view text, std::string* problem = nullptr) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    const Utf8Sequence sequence = utf8_sequence_at(text, i);
    if (!sequence.valid) {
      const auto lead = static_cast<unsigned char>(text[i]);
      const std::size_t expected = utf8_sequence_length(lead);
      if (problem == nullptr) return std::nullopt;
      if (expected == 0) {
        *problem = fmt::format("invalid UTF-8 byte 0x{:02X} at offset {}", lead, i);
      } else if (i + expected > text.size()) {
        *problem = fmt::format("truncated UTF-8 sequence at offset {}", i);
      } else {
        *problem = fmt::format("invalid UTF-8 sequence at offset {}", i);
      }
      return std::nullopt;
    }
    i += sequence.length;
  }
  return count;
}

// Reads and parses a configuration file. Throws EncodingError for text that isn't UTF-8 or that
// begins with a byte-order mark directly followed by "#" (how the system editor saves a file that
// starts with a comment); a byte-order mark before anything else is dropped.
toml::table read_config_file(const std::string& path) {
  std::string text = read_outside_file(path, TextFormat::toml);
  std::string problem;
  if (!utf8_length(text, &problem)) throw EncodingError(problem);
  if (text.starts_with(kUtf8Bom)) {
    if (text.size() > kUtf8Bom.size() && text[kUtf8Bom.size()] == '#') {
      throw EncodingError("the file begins with a UTF-8 byte-order mark (BOM) followed by \"#\"");
    }
    text.erase(0, kUtf8Bom.size());
  }
  return parse_toml(text, path);
}

// A name shown in a message with its control characters made visible.
std::string visible(std::string_view name) {
  std::string out;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      out += fmt::format("\\x{:02x}", byte);
    } else {
      out += c;
    }
  }
  return out;
}

// True for a name that Windows takes as a device: CON, PRN, AUX, NUL, COM1-COM9 or LPT1-LPT9, in
// any case, alone or before an extension.
bool is_windows_device_name(std::string_view name) {
  std::string base(name.substr(0, name.find('.')));
  std::transform(base.begin(), base.end(), base.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '1' &&
         base[3] <= '9';
}

// True for the canonical text of a UUID: 8-4-4-4-12 hexadecimal digits with hyphens.
bool is_uuid_text(std::string_view text) {
  if (text.size() != kDeviceIdLength) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    const bool hyphen = text[i] == '-';
    if (hyphen != hyphen_place) return false;
    if (!hyphen && std::isxdigit(static_cast<unsigned char>(text[i])) == 0) return false;
  }
  return true;
}

// A new time-based (version 1) UUID in lower-case canonical form.
std::string new_time_uuid() {
#ifdef _WIN32
  UUID uuid;
  UuidCreateSequential(&uuid);
  RPC_CSTR text = nullptr;
  if (UuidToStringA(&uuid, &text) != RPC_S_OK) throw std::runtime_error("UuidToStringA failed");
  const std::string result = lower_ascii(reinterpret_cast<const char*>(text));
  RpcStringFreeA(&text);
  return result;
#else
  uuid_t uuid;
  uuid_generate_time(uuid);
  char text[37];
  uuid_unparse_lower(uuid, text);
  return text;
#endif
}

}  // namespace

bool is_plain_file_name(std::string_view name) {
  if (name == "." || name == ".." || is_windows_device_name(name)) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x20 || byte == 0x7F) return false;
    if (std::string_view(kNotInFileNames).find(static_cast<char>(byte)) != std::string_view::npos) {
      return false;
    }
    // U+0080 to U+009F, the C1 control characters, are C2 80 to C2 9F in UTF-8.
    if (byte == 0xC2 && i + 1 < name.size()) {
      const auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

namespace {

std::atomic<bool>& check_only_flag() {
  static std::atomic<bool> on{false};
  return on;
}

}  // namespace

void set_check_only_loading(bool on) { check_only_flag() = on; }

bool check_only_loading() { return check_only_flag(); }

bool FixedTeamConfig::check() const {
  if (members.size() != 3) return false;
  return std::all_of(members.begin(), members.end(), [](const std::string& qq) {
    return !qq.empty() && std::all_of(qq.begin(), qq.end(), [](char c) { return c >= '0' && c <= '9'; });
  });
}

void CommonConfig::on_config_update() {
  const auto level = log_level_map.find(log_level);
  if (level == log_level_map.end()) {
    throw std::runtime_error(fmt::format(
        "log_level \"{}\" is not one of \"debug\", \"info\", \"warning\", \"error\", \"critical\"",
        log_level));
  }
  if (!check_only_loading()) log::set_console_level(level->second);
}

bool MobileGameRoleInfoConfig::enabled() const { return game_name != "无" && game_name != "none"; }

bool MobileGameRoleInfoConfig::use_any_binded_mobile_game() const { return game_name == "任意手游"; }

// ---- Bounds of the values that reach requests and loops -------------------------------------
// Each check answers "" for a usable value, else what was expected and what was found; the field
// keeps its old value and loading stops with the key named. The bounds are what a user can mean
// (resources/config.toml.example states each one beside its key); past them a value only stalls
// or floods the run, or adds parameters to a request body that takes it as it stands.

namespace {

constexpr double kOneDaySeconds = 86400;
constexpr double kOneHourSeconds = 3600;
constexpr std::int64_t kMaxRetryCount = 10;
constexpr std::int64_t kMaxOperationCount = 100;

std::string seconds_problem(double seconds, bool zero_allowed, double most) {
  const bool usable =
      std::isfinite(seconds) && (zero_allowed ? seconds >= 0 : seconds > 0) && seconds <= most;
  if (usable) return "";
  return fmt::format("expected a number of seconds {} and at most {}, got {}",
                     zero_allowed ? "from 0" : "above 0", most, seconds);
}

std::string count_problem(std::int64_t count, std::int64_t most) {
  if (count >= 1 && count <= most) return "";
  return fmt::format("expected a whole number from 1 to {}, got {}", most, count);
}

bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string cookie_value_problem(const std::string& value) {
  const std::string problem = header_value_problem(value);
  if (problem.empty()) return "";
  return fmt::format("the value goes into the Cookie header of every request, so it may hold only printable "
                     "ASCII without \";\", found {}",
                     problem);
}

std::string timeout_seconds_problem(const double& seconds) {
  return seconds_problem(seconds, false, kOneDaySeconds);
}

std::string wait_seconds_problem(const double& seconds) {
  return seconds_problem(seconds, true, kOneHourSeconds);
}

std::string retry_count_problem(const std::int64_t& count) { return count_problem(count, kMaxRetryCount); }

std::string operation_count_problem(const std::int64_t& count) {
  return count_problem(count, kMaxOperationCount);
}

std::string digits_id_problem(const std::string& id) {
  if (!id.empty() && all_digits(id)) return "";
  return fmt::format("expected an id of digits only, got \"{}\"", visible(id));
}

std::string optional_digits_id_problem(const std::string& id) {
  if (all_digits(id)) return "";
  return fmt::format("expected an id of digits only (or \"\" for none), got \"{}\"", visible(id));
}

std::string qq_numbers_problem(const std::vector<std::string>& qqs) {
  for (std::size_t i = 0; i < qqs.size(); ++i) {
    if (qqs[i].empty() || !all_digits(qqs[i])) {
      return fmt::format("expected QQ numbers (digits only), got \"{}\" as element {}", visible(qqs[i]), i + 1);
    }
  }
  return "";
}

std::string helper_token_problem(const std::string& token) {
  const bool usable = std::all_of(token.begin(), token.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
  // The token is a credential: the message never shows it.
  return usable ? "" : "expected letters and digits only (the value is not shown: it is a credential)";
}

std::string team_id_problem(const std::string& id) {
  return id.empty() ? "expected a non-empty id (it names the team's id file)" : "";
}

std::string login_mode_problem(const std::string& mode) {
  if (mode == "by_hand" || mode == "qr_login" || mode == "auto_login") return "";
  return fmt::format(
      "expected one of \"by_hand\" (手动更新skey), \"qr_login\" (扫码登录), \"auto_login\" (自动登录), got \"{}\"",
      visible(mode));
}

// ---- End of the bounds ------------------------------------------------------------------------

namespace {

// The scheme (lower-case) and host of an address "scheme://[user@]host[:port][/...]"; the host
// of "[::1]" is "::1". Nothing when the address has no scheme or no host.
std::optional<std::pair<std::string, std::string>> scheme_and_host(std::string_view url) {
  const std::size_t colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view rest = url.substr(colon + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  std::string_view host;
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = rest.substr(1, close - 1);
  } else {
    host = rest.substr(0, rest.find(':'));
  }
  if (host.empty()) return std::nullopt;
  return std::make_pair(lower_ascii(url.substr(0, colon)), lower_ascii(host));
}

bool is_loopback_host(const std::string& host) {
  return host == "127.0.0.1" || host == "::1" || host == "localhost" || host.ends_with(".localhost");
}

}  // namespace

std::string webhook_url_problem(const std::string& url) {
  if (url.empty()) return "";
  const auto parts = scheme_and_host(url);
  if (!parts) return "expected an address such as \"https://example.com/hook\"";
  const auto& [scheme, host] = *parts;
  if (scheme == "https") return "";
  if (scheme == "http" && is_loopback_host(host)) return "";
  if (scheme == "http") {
    return fmt::format("an http address is allowed only for this machine (127.0.0.1, ::1, localhost, "
                       "*.localhost), got host \"{}\": use https",
                       host);
  }
  return fmt::format("expected an https address, got scheme \"{}\"", scheme);
}

std::string smtp_url_problem(const std::string& url) {
  if (url.empty()) return "";
  const auto parts = scheme_and_host(url);
  if (!parts || (parts->first != "smtps" && parts->first != "smtp")) {
    return "expected an address such as \"smtps://smtp.example.com:465\" or \"smtp://smtp.example.com:587\"";
  }
  return "";
}

std::string notify_on_problem(const std::string& value) {
  if (value == "always" || value == "problems") return "";
  return fmt::format("expected \"always\" or \"problems\", got \"{}\"", value);
}

namespace {

// The keys each kind of channel can't do without.
std::vector<const char*> required_keys(const std::string& kind) {
  if (kind == "webhook" || kind == "dingtalk" || kind == "wecom" || kind == "feishu" || kind == "bark" ||
      kind == "ntfy") {
    return {"url"};
  }
  if (kind == "serverchan") return {"sendkey"};
  if (kind == "pushplus") return {"token"};
  if (kind == "telegram") return {"bot_token", "chat_id"};
  if (kind == "gotify") return {"url", "token"};
  if (kind == "mail") return {"smtp_url", "mail_from", "mail_to"};
  return {};
}

bool key_is_empty(const NotifyChannelConfig& channel, std::string_view key) {
  if (key == "url") return channel.url.empty();
  if (key == "sendkey") return channel.sendkey.empty();
  if (key == "token") return channel.token.empty();
  if (key == "bot_token") return channel.bot_token.empty();
  if (key == "chat_id") return channel.chat_id.empty();
  if (key == "smtp_url") return channel.smtp_url.empty();
  if (key == "mail_from") return channel.mail_from.empty();
  if (key == "mail_to") return channel.mail_to.empty();
  return false;
}

// The user and password of an address "scheme://user:pass@host/...", "" when it has none.
std::string userinfo_of(const std::string& url) {
  const std::size_t colon = url.find("://");
  if (colon == std::string::npos) return "";
  const std::string rest = url.substr(colon + 3, url.find_first_of("/?#", colon + 3) - (colon + 3));
  const std::size_t at = rest.rfind('@');
  return at == std::string::npos ? "" : rest.substr(0, at);
}

}  // namespace

std::string NotifyChannelConfig::label() const {
  if (!name.empty()) return name;
  if (legacy) return kind == "mail" ? "邮件" : kind;
  return fmt::format("{}（第{}个）", kind, position);
}

std::vector<std::string> NotifyChannelConfig::secret_values() const {
  std::vector<std::string> values = {url, secret, sendkey, token, bot_token, api_base, smtp_url, smtp_password};
  const std::string userinfo = userinfo_of(smtp_url);
  if (!userinfo.empty()) {
    values.push_back(userinfo);
    const std::size_t colon = userinfo.find(':');
    if (colon != std::string::npos) values.push_back(userinfo.substr(colon + 1));
  }
  std::erase_if(values, [](const std::string& v) { return v.empty(); });
  return values;
}

void NotifyChannelConfig::on_config_update() {
  bool known = false;
  for (const char* k : kNotifyKinds) known = known || kind == k;
  if (!known) {
    throw ConfigTypeError("kind",
                          fmt::format("expected one of webhook, serverchan, pushplus, dingtalk, wecom, feishu, "
                                      "telegram, bark, gotify, ntfy, mail, got \"{}\"",
                                      kind),
                          true);
  }
  for (const char* key : required_keys(kind)) {
    if (key_is_empty(*this, key)) {
      throw ConfigTypeError(key, fmt::format("a {} channel needs {}", kind, key), true);
    }
  }
}

std::vector<NotifyChannelConfig> NotifyConfig::all_channels() const {
  std::vector<NotifyChannelConfig> all;
  if (webhook_enabled()) {
    NotifyChannelConfig channel;
    channel.kind = "webhook";
    channel.url = webhook_url;
    channel.legacy = true;
    all.push_back(std::move(channel));
  }
  if (mail_enabled()) {
    NotifyChannelConfig channel;
    channel.kind = "mail";
    channel.smtp_url = smtp_url;
    channel.smtp_user = smtp_user;
    channel.smtp_password = smtp_password;
    channel.mail_from = mail_from;
    channel.mail_to = mail_to;
    channel.legacy = true;
    all.push_back(std::move(channel));
  }
  for (std::size_t i = 0; i < channels.size(); ++i) {
    all.push_back(channels[i]);
    all.back().position = i + 1;
  }
  return all;
}

namespace {

// What a failed update of [notify] says, its key seen from the whole file.
std::string notify_failure(const std::exception& e) {
  if (const auto* typed = dynamic_cast<const ConfigTypeError*>(&e)) return typed->under("notify").what();
  return e.what();
}

// Runs an update of [notify] from either kind of table and keeps what it said: "" when it held,
// else why it failed (the failure is thrown on).
template <class Update>
void noting_problem(std::string& problem, Update update) {
  try {
    update();
    problem.clear();
  } catch (const std::exception& e) {
    problem = notify_failure(e);
    throw;
  }
}

}  // namespace

void NotifyConfig::auto_update_config(TomlTableRef table) {
  noting_problem(problem_, [&] { Record<NotifyConfig>::auto_update_config(table); });
}

void NotifyConfig::auto_update_config(const nlohmann::ordered_json& object) {
  noting_problem(problem_, [&] { Record<NotifyConfig>::auto_update_config(object); });
}

void NotifyConfig::on_config_update() {
  if (!mail_enabled()) return;
  if (mail_from.empty() || mail_to.empty()) {
    throw std::runtime_error("notify: smtp_url is set, so mail_from and mail_to must be set too");
  }
}

void AccountConfig::updateUinSkey(const std::string& uin, const std::string& skey) {
  account_info.uin = uin;
  account_info.skey = skey;
  g_tk = std::to_string(getACSRFTokenForAMS(skey));
  if (aes_key.empty()) {
    const std::string& path = deployment_path();
    throw LoadFileError(path, file_exists(path)
                                  ? fmt::format("{} 中没有设置 djc_aes_key（道聚城请求的签名密钥）", full_path(path))
                                  : fmt::format("{} 不存在，而道聚城请求的签名密钥 djc_aes_key 由它提供", full_path(path)));
  }
  try {
    sDjcSign = getDjcSignParams(aes_key, rsa_public_key_file, uin2qq(uin), sDeviceID, appVersion);
  } catch (const std::runtime_error& e) {
    // The key file is the signature's only input from outside.
    throw LoadFileError(rsa_public_key_file, e.what());
  }
}

std::string AccountConfig::getSDeviceID() const {
  if (!is_plain_file_name(name)) {
    throw std::runtime_error(fmt::format("the account name \"{}\" can't be part of a file name", visible(name)));
  }
  const std::string path = fmt::format("{}/.sDeviceID.{}.txt", cached_dir, name);
  // The id goes into a request header: anything but a UUID's text is replaced, as a missing file.
  try {
    const std::string content = read_outside_file(path, TextFormat::plain, kDeviceIdLength);
    if (is_uuid_text(content)) return content;
  } catch (const FileError&) {
  }
  const std::string device_id = new_time_uuid();
  if (check_only_loading()) {
    // A check writes nothing: it only tells when the run couldn't write the file either.
    if (file_exists(path) && !is_regular_file(path)) {
      throw LoadFileError(path, fmt::format("{} 不是普通文件，无法写入设备ID", path));
    }
    return device_id;
  }
  try {
    create_directories(cached_dir);
    write_file_atomically(path, device_id, 0600);
  } catch (const FileError& e) {
    throw LoadFileError(path, e.what());
  }
  return device_id;
}

void AccountConfig::on_config_update() {
  if (!is_plain_file_name(name)) return;
  sDeviceID = getSDeviceID();
  aes_key = deployment().djc_aes_key;
  rsa_public_key_file = shipped_file(public_key_file);
  updateUinSkey(account_info.uin, account_info.skey);
}

bool Config::check() const {
  for (std::size_t i = 0; i < account_configs.size(); ++i) {
    const std::string& name = account_configs[i].name;
    if (name.empty()) {
      KLOG_ERROR("第{}个账号未设置名称，请确保已填写对应账号配置的name", i + 1);
      return false;
    }
    if (!is_plain_file_name(name)) {
      KLOG_ERROR("第{}个账号的名称 {} 不能用作文件名（{}），请调整为其他名字", i + 1,
                 visible(name), kFileNameRule);
      return false;
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (account_configs[j].name == name) {
        KLOG_ERROR("第{}个账号的名称 {} 与第{}个账号的名称重复，请调整为不同的名字", i + 1, name, j + 1);
        return false;
      }
    }
  }
  for (std::size_t i = 0; i < common.fixed_teams.size(); ++i) {
    const std::string& id = common.fixed_teams[i].id;
    if (!is_plain_file_name(id)) {
      KLOG_ERROR("第{}个固定队的id {} 不能用作文件名（{}），请调整为其他id", i + 1, visible(id),
                 kFileNameRule);
      return false;
    }
  }
  return true;
}

void Config::on_config_update() {
  if (check()) return;
  KLOG_ERROR("配置有误，请根据提示信息修改");
  request_exit(-1);
}

Config& config() {
  static Config global;
  return global;
}

void load_config(const std::string& config_path, const std::string& local_config_path) {
  Config& cfg = config();
  try {
    const toml::table table = read_config_file(config_path);
    warn_unknown_keys(unknown_keys<Config>(table), config_path);
    cfg.auto_update_config(toml_ref(table));
  } catch (const ExitRequest&) {
    throw;
  } catch (const LoadFileError& e) {
    // Not a fault of the configuration file: name the file that failed.
    KLOG_ERROR("{}加载{}时出错：无法使用文件 {}\n具体出错为：{}\n{}"
               "若未完整解压，请先解压。否则请确认该文件存在且完整，并且程序所在的目录可以写入（不是只读目录，也没有被安全软件拦截）",
               color("fg_bold_red"), config_path, full_path(e.path()), e.what(), color("fg_bold_yellow"));
    request_exit(-1);
  } catch (const EncodingError& e) {
    KLOG_ERROR("{}{}的编码格式有问题，应为utf-8，如果使用系统自带记事本的话，请下载vscode或notepad++等文本编辑器\n错误信息：{}",
               color("fg_bold_yellow"), config_path, log::outside(e.what()));
    request_exit(-1);
  } catch (const std::exception& e) {
    KLOG_ERROR("{}读取{}文件出错，是否直接在压缩包中打开了或者toml语法有问题？\n具体出错为：{}\n{}"
               "若未完整解压，请先解压。否则请根据上面的英文报错信息，自行百度学习toml的基本语法，然后处理对应行的语法错误（看不懂的话自行用百度翻译或有道翻译）",
               color("fg_bold_red"), config_path, log::outside(e.what()), color("fg_bold_yellow"));
    if (!file_exists(config_path)) {
      // A first run in a new folder: say where the example that explains every key is.
      KLOG_WARNING("{}第一次使用时，请把随程序提供的示例配置 {} 复制为 {}，按其中的说明填好账号后再运行"
                   "（运行 kestrix --check 可检查填写是否有误）",
                   color("fg_bold_yellow"), full_path(shipped_file("config.toml.example")), full_path(config_path));
    }
    request_exit(-1);
  }

  // The overlay is optional: only its name check may end the program. A check tells what the
  // run would pass over in silence.
  if (check_only_loading() && !file_exists(local_config_path)) return;
  try {
    const toml::table table = read_config_file(local_config_path);
    warn_unknown_keys(unknown_keys<Config>(table), local_config_path);
    cfg.auto_update_config(toml_ref(table));
  } catch (const ExitRequest&) {
    throw;
  } catch (const std::exception& e) {
    if (check_only_loading()) {
      KLOG_ERROR("{}读取{}（{}）出错，运行时程序不会提示这个错误，但该文件不会完整生效\n具体出错为：{}", color("fg_bold_red"),
                 local_config_path, full_path(local_config_path), log::outside(e.what()));
    }
  }
}

}  // namespace kestrix
