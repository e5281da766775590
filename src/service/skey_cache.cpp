// The account's credential cache: the skey renewed by a browser login, kept per account in
// ".cached/.saved_skey.{name}.json" with the skey protected at rest, and read back when the
// account's runner is made.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "config/db.h"
#include "config/record.h"
#include "core/files.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "service/account_runner.h"
#include "service/credential_health.h"
#include "service/secret_store.h"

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

// One JSON text on one line, ", " between members and ": " after names, non-ASCII escaped; a
// time that is unknown is left out.
std::string cache_file_text(const std::string& uin, const std::string& protected_skey,
                            const std::string& vuserid, const CredentialTimes& times) {
  auto quoted = [](const std::string& text) { return Json(text).dump(-1, ' ', true); };
  std::string text = fmt::format("{{\"uin\": {}, \"skey\": {}, \"vuserid\": {}", quoted(uin),
                                 quoted(protected_skey), quoted(vuserid));
  if (times.obtained_at) text += fmt::format(", \"obtained_at\": {}", static_cast<std::int64_t>(*times.obtained_at));
  if (times.last_verified_at) {
    text += fmt::format(", \"last_verified_at\": {}", static_cast<std::int64_t>(*times.last_verified_at));
  }
  return text + "}";
}

bool uses_cache(const AccountConfig& cfg) {
  return cfg.login_mode == "qr_login" || cfg.login_mode == "auto_login";
}

std::string read_text_file(const std::string& path) {
  try {
    return read_outside_file(path, TextFormat::json);
  } catch (const FileError& e) {
    throw std::runtime_error(fmt::format("无法读取本地缓存的skey文件 {}（{}），请删除该文件后重新运行", full_path(path), e.what()));
  }
}

// A text member of the cache file; a missing member is empty only when `optional`.
std::string cache_member(const Json& doc, const char* name, bool optional, const std::string& path) {
  const auto it = doc.find(name);
  if (it == doc.end()) {
    if (optional) return "";
    throw std::runtime_error(fmt::format("本地缓存的skey文件 {} 缺少 {}，请删除该文件后重新运行", full_path(path), name));
  }
  if (!it->is_string()) {
    throw std::runtime_error(fmt::format("本地缓存的skey文件 {} 中的 {} 不是文本，请删除该文件后重新运行", full_path(path), name));
  }
  return it->get<std::string>();
}

// The values among uin, skey and vuserid that can't go into the Cookie header, each with what is
// wrong with it; "" when all can.
std::string unfit_cookie_values(const std::string& uin, const std::string& skey, const std::string& vuserid) {
  std::string out;
  for (const auto& [name, value] : {std::pair<const char*, const std::string*>{"uin", &uin},
                                    {"skey", &skey}, {"vuserid", &vuserid}}) {
    if (const std::string problem = header_value_problem(*value); !problem.empty()) {
      out += fmt::format("{}{}: {}", out.empty() ? "" : "; ", name, problem);
    }
  }
  return out;
}

}  // namespace

void AccountRunner::save_uin_skey(const std::string& uin, const std::string& skey,
                                  const std::string& new_vuserid) {
  // A login whose cookies can't be sent back is as good as no login: the account keeps its
  // configured uin without a skey, which the next credential check finds expired.
  if (const std::string unfit = unfit_cookie_values(uin, skey, new_vuserid); !unfit.empty()) {
    KLOG_WARNING("账号({})登录得到的登录信息含有不能放入请求的字符（{}），将视为已过期", cfg_.name, unfit);
    const std::string kept_uin = header_value_problem(uin).empty() ? uin : cfg_.account_info.uin;
    memory_save_uin_skey(kept_uin, "");
    local_save_uin_skey(kept_uin, "", "");
    return;
  }
  note_credential_renewed(cfg_.name, std::time(nullptr));
  memory_save_uin_skey(uin, skey);
  local_save_uin_skey(uin, skey, new_vuserid);
}

void AccountRunner::memory_save_uin_skey(const std::string& uin, const std::string& skey) {
  log::add_secret(skey);
  cfg_.updateUinSkey(uin, skey);
  init_network();
}

void AccountRunner::local_save_uin_skey(const std::string& uin, const std::string& skey,
                                        const std::string& new_vuserid) {
  vuserid_ = new_vuserid;
  const std::string path = get_local_saved_skey_file();
  create_directories(path_text(utf8_path(path).parent_path()));
  // A new credential: obtained now, not yet confirmed by a request.
  const CredentialTimes times{std::time(nullptr), std::nullopt};
  write_file_atomically(path, cache_file_text(uin, secret_store::protect(skey), new_vuserid, times), 0600);
  KLOG_DEBUG("本地保存skey信息，具体内容如下：{}", record_text(uin, skey, new_vuserid));
}

void AccountRunner::local_load_uin_skey() {
  if (!uses_cache(cfg_)) return note_credential_loaded(cfg_.name, {});
  const std::string path = get_local_saved_skey_file();
  if (!file_exists(path)) return note_credential_loaded(cfg_.name, {});

  const Json doc = Json::parse(read_text_file(path), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    throw std::runtime_error(fmt::format("本地缓存的skey文件 {} 格式有误，请删除该文件后重新运行", full_path(path)));
  }
  const std::string uin = cache_member(doc, "uin", false, path);
  const std::string stored_skey = cache_member(doc, "skey", false, path);
  const std::string cached_vuserid = cache_member(doc, "vuserid", true, path);
  std::string skey;
  try {
    skey = secret_store::unprotect(stored_skey);
  } catch (const secret_store::UnreadableSecretError& e) {
    // Protected under a key this user doesn't have here (a scheduled task with another HOME, a
    // deleted key file): as good as expired. The credential check finds it so and renews it by
    // the login mode, which writes the file anew, so later runners read it without a warning.
    KLOG_WARNING("账号({})本地缓存的skey无法解密（{}），将视为已过期，按登录方式重新获取", cfg_.name, e.what());
  }

  // Values that would add headers or cookies to every request (a line break, a ";") are refused
  // like a skey that doesn't decrypt: the credential counts as expired and is renewed.
  if (const std::string unfit = unfit_cookie_values(uin, skey, cached_vuserid); !unfit.empty()) {
    KLOG_WARNING("账号({})本地缓存的登录信息含有不能放入请求的字符（{}），将视为已过期，按登录方式重新获取", cfg_.name,
                 unfit);
    memory_save_uin_skey(header_value_problem(uin).empty() ? uin : cfg_.account_info.uin, "");
    vuserid_.clear();
    note_credential_loaded(cfg_.name, {});
    return;
  }

  memory_save_uin_skey(uin, skey);
  vuserid_ = cached_vuserid;
  note_credential_loaded(cfg_.name, read_credential_times(doc));
  KLOG_DEBUG("读取本地缓存的skey信息，具体内容如下：{}", record_text(uin, skey, cached_vuserid));
}

void AccountRunner::confirm_credentials() {
  const std::time_t now = std::time(nullptr);
  note_credential_verified(cfg_.name, now);
  if (!uses_cache(cfg_)) return;
  const std::string path = get_local_saved_skey_file();
  if (!file_exists(path)) return;
  // The cache holds the credential in use (the runner took it from there, or a login of this
  // run wrote it): keep the time in it for later runs, the rest as it stands. The time is only
  // bookkeeping, so a file that can't be rewritten is no reason to end the run.
  try {
    const Json doc = Json::parse(read_text_file(path), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return;
    CredentialTimes times = read_credential_times(doc);
    times.last_verified_at = now;
    write_file_atomically(path,
                          cache_file_text(cache_member(doc, "uin", false, path), cache_member(doc, "skey", false, path),
                                          cache_member(doc, "vuserid", true, path), times),
                          0600);
  } catch (const std::exception& e) {
    KLOG_WARNING("账号({})的登录凭据确认时间未能写入本地缓存：{}", cfg_.name, e.what());
  }
}

std::string AccountRunner::get_local_saved_skey_file() const {
  return fmt::format("{}/.saved_skey.{}.json", cached_dir, cfg_.name);
}

}  // namespace kestrix
