// The configuration records' own steps, the device id, and the loading of config.toml with its
// overlay config.toml.local.
#include "config/config.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#ifdef _WIN32
#include <windows.h>
#include <rpc.h>
#else
#include <uuid/uuid.h>
#endif

#include "config/db.h"
#include "config/deployment.h"
#include "config/sign.h"
#include "core/exit.h"
#include "core/files.h"
#include "core/log.h"
#include "core/util.h"

namespace kestrix {

const std::map<std::string, spdlog::level::level_enum> log_level_map = {
    {"debug", spdlog::level::debug}, {"info", spdlog::level::info},
    {"warning", spdlog::level::warn}, {"error", spdlog::level::err},
    {"critical", spdlog::level::critical},
};

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::size_t kDeviceIdLength = 36;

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
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    char32_t code = 0;
    if (lead < 0x80) {
      extra = 0;
      code = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      code = lead & 0x07;
    } else {
      if (problem) *problem = fmt::format("invalid UTF-8 byte 0x{:02X} at offset {}", lead, i);
      return std::nullopt;
    }
    if (i + extra >= text.size()) {
      if (problem) *problem = fmt::format("truncated UTF-8 sequence at offset {}", i);
      return std::nullopt;
    }
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) {
        if (problem) *problem = fmt::format("invalid UTF-8 sequence at offset {}", i);
        return std::nullopt;
      }
      code = (code << 6) | (next & 0x3F);
    }
    const bool overlong = (extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000);
    if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      if (problem) *problem = fmt::format("invalid UTF-8 sequence at offset {}", i);
      return std::nullopt;
    }
    i += extra + 1;
  }
  return count;
}

// Reads and parses a configuration file. Throws EncodingError for text that isn't UTF-8 or that
// begins with a byte-order mark directly followed by "#" (how the system editor saves a file that
// starts with a comment); a byte-order mark before anything else is dropped.
toml::table read_config_file(const std::string& path) {
  std::string text = read_whole_file(path);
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

// A new time-based (version 1) UUID in lower-case canonical form.
std::string new_time_uuid() {
#ifdef _WIN32
  UUID uuid;
  UuidCreateSequential(&uuid);
  RPC_CSTR text = nullptr;
  if (UuidToStringA(&uuid, &text) != RPC_S_OK) throw std::runtime_error("UuidToStringA failed");
  std::string result(reinterpret_cast<const char*>(text));
  RpcStringFreeA(&text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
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
  if (name == "." || name == "..") return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte == '/' || byte == '\\' || byte < 0x20 || byte == 0x7F) return false;
    // U+0080 to U+009F, the C1 control characters, are C2 80 to C2 9F in UTF-8.
    if (byte == 0xC2 && i + 1 < name.size()) {
      const auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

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
  log::set_console_level(level->second);
}

bool MobileGameRoleInfoConfig::enabled() const { return game_name != "无" && game_name != "none"; }

bool MobileGameRoleInfoConfig::use_any_binded_mobile_game() const { return game_name == "任意手游"; }

void AccountConfig::updateUinSkey(const std::string& uin, const std::string& skey) {
  account_info.uin = uin;
  account_info.skey = skey;
  g_tk = std::to_string(getACSRFTokenForAMS(skey));
  if (aes_key.empty()) {
    throw std::runtime_error("djc_aes_key is not set: deployment.toml must supply the DJC signing key");
  }
  sDjcSign = getDjcSignParams(aes_key, rsa_public_key_file, uin2qq(uin), sDeviceID, appVersion);
}

std::string AccountConfig::getSDeviceID() const {
  if (!is_plain_file_name(name)) {
    throw std::runtime_error(fmt::format("the account name \"{}\" can't be part of a file name", visible(name)));
  }
  const std::string path = fmt::format("{}/.sDeviceID.{}.txt", cached_dir, name);
  if (is_regular_file(path)) {
    const std::string content = read_whole_file(path);
    if (utf8_length(content) == kDeviceIdLength) return content;
  }
  const std::string device_id = new_time_uuid();
  create_directories(cached_dir);
  write_file_atomically(path, device_id);
  return device_id;
}

void AccountConfig::on_config_update() {
  if (!is_plain_file_name(name)) return;
  sDeviceID = getSDeviceID();
  aes_key = deployment().djc_aes_key;
  rsa_public_key_file = "public_key.der";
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
      KLOG_ERROR("第{}个账号的名称 {} 不能用作文件名（不能包含路径分隔符或控制字符，也不能是.或..），请调整为其他名字",
                 i + 1, visible(name));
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
      KLOG_ERROR("第{}个固定队的id {} 不能用作文件名（不能包含路径分隔符或控制字符，也不能是.或..），请调整为其他id",
                 i + 1, visible(id));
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
    cfg.auto_update_config(read_config_file(config_path));
  } catch (const ExitRequest&) {
    throw;
  } catch (const EncodingError& e) {
    KLOG_ERROR("{}{}的编码格式有问题，应为utf-8，如果使用系统自带记事本的话，请下载vscode或notepad++等文本编辑器\n错误信息：{}",
               color("fg_bold_yellow"), config_path, e.what());
    request_exit(-1);
  } catch (const std::exception& e) {
    KLOG_ERROR("{}读取{}文件出错，是否直接在压缩包中打开了或者toml语法有问题？\n具体出错为：{}\n{}"
               "若未完整解压，请先解压。否则请根据上面的英文报错信息，自行百度学习toml的基本语法，然后处理对应行的语法错误（看不懂的话自行用百度翻译或有道翻译）",
               color("fg_bold_red"), config_path, e.what(), color("fg_bold_yellow"));
    request_exit(-1);
  }

  // The overlay is optional: only its name check may end the program.
  try {
    cfg.auto_update_config(read_config_file(local_config_path));
  } catch (const ExitRequest&) {
    throw;
  } catch (const std::exception&) {
  }
}

}  // namespace kestrix
