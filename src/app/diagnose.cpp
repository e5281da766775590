/*
 * Builds a diagnostic text and writes it to a file in the working folder. Each section appends to
 * one string and hands the secrets it meets to one shared Redactor. The finished text is redacted
 * as a whole at the end, so a secret found in a late section is masked in the earlier ones too.
 * Sections catch their own read and parse errors and note them in the report, so one bad file
 * doesn't cost the rest. Configuration is shown with masked values, state files by structure
 * alone, and the newest log by its end.
 */
#include "app/diagnose.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "config/config.h"
#include "config/db.h"
#include "config/deployment.h"
#include "config/record_toml.h"
#include "config/version.h"
#include "core/files.h"
#include "core/json.h"
#include "core/redact.h"
#include "core/system_info.h"
#include "core/text.h"
#include "core/util.h"
#include "core/working_folder.h"
#include "service/credential_health.h"
#include "service/secret_store.h"

namespace kestrix {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLogDir = "logs";
// The newest log is shown from its end; a longer one loses its beginning.
constexpr std::size_t kMaxLogShown = 1024 * 1024;
// 64 MiB, far above the 1 MiB shown, so that secrets can be collected from the part that is cut
// away as well.
constexpr std::size_t kMaxLogRead = 64 * 1024 * 1024;
// Members listed per object, and levels shown, in a state file's shape.
constexpr std::size_t kMaxShapeMembers = 60;
// Levels 0 to 7 are listed; what lies deeper appears just as a type and size on its parent's line.
constexpr int kMaxShapeDepth = 8;

std::string local_time_text(std::time_t t, const char* layout = "%Y-%m-%d %H:%M:%S") {
  return format_tm(local_tm(t), layout);
}

void section(std::string& out, const std::string& title) { out += fmt::format("\n===== {} =====\n", title); }

// --- the configuration files -----------------------------------------------------------------

Json toml_to_json(const toml::node& node);

Json toml_table_to_json(const toml::table& table) {
  Json object = Json::object();
  for (const auto& [key, child] : record_detail::ordered_entries(table)) object[std::string(key)] = toml_to_json(*child);
  return object;
}

// Calls itself for array items and, through toml_table_to_json, for tables, so nested settings
// keep their structure.
Json toml_to_json(const toml::node& node) {
  if (const auto* table = node.as_table()) return toml_table_to_json(*table);
  if (const auto* array = node.as_array()) {
    Json list = Json::array();
    for (const toml::node& item : *array) list.push_back(toml_to_json(item));
    return list;
  }
  if (const auto* text = node.as_string()) return text->get();
  if (const auto* integer = node.as_integer()) return integer->get();
  if (const auto* number = node.as_floating_point()) {
    const double value = number->get();
    // JSON has no infinity or NaN, and the library would print them as null. As text the report
    // shows what the file really said.
    return std::isfinite(value) ? Json(value) : Json(fmt::format("{}", value));
  }
  if (const auto* flag = node.as_boolean()) return flag->get();
  std::ostringstream text;  // dates and times as TOML writes them
  node.visit([&](const auto& leaf) { text << leaf; });
  return text.str();
}

// Masks the text values of members whose name looks secret, adding each to the redactor.
void mask_secret_members(Json& value, Redactor& redactor, bool under_secret_name = false) {
  // An object's members are judged by their own names, while array items below inherit the verdict
  // on the array's name: a list under a secret name has each of its plain items masked.
  if (value.is_object()) {
    for (auto& [name, child] : value.items()) mask_secret_members(child, redactor, looks_secret_name(name));
  } else if (value.is_array()) {
    for (Json& item : value) mask_secret_members(item, redactor, under_secret_name);
  } else if (under_secret_name && !value.is_null()) {
    // Numbers and booleans are masked too, by way of their JSON text: a numeric password 12345 is
    // registered as "12345" and replaced by a text mask. Null stays, as it shows that nothing is
    // set.
    const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
    redactor.add(text);
    value = mask_secret(text);
  }
}

bool is_one_of(const std::string& name, const std::vector<std::string_view>& names) {
  for (const std::string_view n : names) {
    if (n == name) return true;
  }
  return false;
}

// Masks the members of an object that its record's table marks secret (the addresses of push
// channels carry their keys, though "url" doesn't look like a secret's name).
void mask_record_secrets(Json& object, const std::vector<std::string_view>& secret_names, Redactor& redactor) {
  // The file may hold anything under these names, for instance a number among the channels, so
  // other types are passed over.
  if (!object.is_object()) return;
  for (auto& [name, child] : object.items()) {
    // Names that look secret are left to mask_secret_members, which masks them anyway.
    if (is_one_of(name, secret_names) && !looks_secret_name(name)) mask_secret_members(child, redactor, true);
  }
}

// The [notify] settings: the fields of its records marked secret, besides the names that look so.
void mask_notify_secrets(Json& doc, Redactor& redactor) {
  // contains() goes before the index: on a document without [notify], operator[] would insert an
  // empty member that then showed up in the report.
  if (!doc.is_object() || !doc.contains("notify") || !doc["notify"].is_object()) return;
  Json& notify = doc["notify"];
  mask_record_secrets(notify, secret_field_names<NotifyConfig>(), redactor);
  if (notify.contains("channels") && notify["channels"].is_array()) {
    for (Json& channel : notify["channels"]) {
      mask_record_secrets(channel, secret_field_names<NotifyChannelConfig>(), redactor);
    }
  }
}

// A TOML file as JSON with its secrets masked, or what is wrong with it.
void toml_file_section(std::string& out, const std::string& path, Redactor& redactor) {
  // The heading goes out before the file is looked for, so the report also states that a file
  // doesn't exist.
  section(out, fmt::format("配置文件 {}", path));
  if (!file_exists(path)) {
    out += "文件不存在\n";
    return;
  }
  std::string text;
  try {
    text = read_outside_file(path, TextFormat::toml);
  } catch (const std::exception& e) {
    out += fmt::format("无法读取：{}\n", e.what());
    return;
  }
  // What the text names as secret is masked even when the file doesn't parse.
  redactor.collect_from(text);
  // valid_utf8 returns its input unchanged when it is valid, so any difference means undecodable
  // bytes. The report continues with the repaired text to show as much as it can.
  if (valid_utf8(text) != text) out += "编码有误：不是UTF-8文本，程序运行时会拒绝它（无法解码的字节在下面显示为替换字符）\n";
  // The byte order mark is three bytes long in UTF-8 and isn't part of the settings.
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  try {
    Json doc = toml_table_to_json(parse_toml(valid_utf8(text), path));
    // Runs before the general pass and leaves names that look secret to it. Masking such a value
    // in both would register the first mask as a secret and mask it again.
    mask_notify_secrets(doc, redactor);
    mask_secret_members(doc, redactor);
    // Indented by two, with non-ASCII text left readable instead of escaped. The replace handler
    // keeps a stray invalid byte from throwing.
    out += doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
  } catch (const std::exception& e) {
    out += fmt::format("无法解析：{}\n", e.what());
  }
}

void deployment_section(std::string& out, Redactor& redactor) {
  toml_file_section(out, shipped_file("deployment.toml"), redactor);
  out += "生效的部署设置（未设置的项为内置默认值）：\n";
  // A reference to the program's live settings, hence the copy taken next: loading for the report
  // overwrites them, and the copy is put back at the end.
  DeploymentConfig& settings = deployment();
  const DeploymentConfig before = settings;
  try {
    load_deployment(shipped_file("deployment.toml"));
  } catch (const std::exception& e) {
    out += fmt::format("加载失败：{}\n", e.what());
  }
  // Registered before the settings are printed below; the masking itself happens in the final
  // redaction.
  for (const std::string* key : {&settings.djc_aes_key, &settings.counter_app_key, &settings.counter_app_id}) {
    redactor.add(*key);
  }
  out += settings.to_string() + "\n";
  settings = before;
}

// --- state files -------------------------------------------------------------------------------

std::string json_type(const Json& value) {
  if (value.is_object()) return fmt::format("object({})", value.size());
  if (value.is_array()) return fmt::format("array({})", value.size());
  if (value.is_string()) return fmt::format("string({})", value.get_ref<const std::string&>().size());
  if (value.is_boolean()) return "bool";
  // Must stand before is_number, which is true for integers as well.
  if (value.is_number_integer()) return "integer";
  if (value.is_number()) return "number";
  return "null";
}

// The member names and the types and sizes of a JSON value, one member a line; never a value.
void json_shape(const Json& value, int depth, std::string& out) {
  // Two spaces at depth 0, then two more a level: depth 3 gives 8.
  const std::string indent(static_cast<std::size_t>(depth) * 2 + 2, ' ');
  if (depth >= kMaxShapeDepth) return;
  if (value.is_object()) {
    std::size_t shown = 0;
    for (const auto& [name, child] : value.items()) {
      // Counts before comparing, so 60 members are listed and the 61st triggers the summary: an
      // object of 75 ends with a line for the other 15.
      if (++shown > kMaxShapeMembers) {
        out += fmt::format("{}……（另有{}项）\n", indent, value.size() - kMaxShapeMembers);
        break;
      }
      // The name bare, not as a JSON member: the report's masking must not take the type for a value.
      out += fmt::format("{}{} -> {}\n", indent, valid_utf8(name), json_type(child));
      json_shape(child, depth + 1, out);
    }
  } else if (value.is_array() && !value.empty()) {
    // The first item stands for the whole array; its length is already in the type printed by the
    // caller.
    out += fmt::format("{}[0]: {}\n", indent, json_type(value.front()));
    json_shape(value.front(), depth + 1, out);
  }
}

void state_file_shape(const std::string& path, std::string& out) {
  std::error_code error;
  const auto size = fs::file_size(utf8_path(path), error);
  out += fmt::format("{} ({})\n", path, error ? "大小未知" : fmt::format("{} 字节", size));
  // Other files, such as a database, get their name and size and aren't opened.
  if (!path.ends_with(".json")) return;
  try {
    // With exceptions switched off, bad JSON comes back as a discarded value. The handler below is
    // for a file that can't be read.
    const Json doc = Json::parse(read_outside_file(path, TextFormat::json), nullptr, false);
    if (doc.is_discarded()) {
      out += "  不是有效的JSON\n";
      return;
    }
    out += fmt::format("  {}\n", json_type(doc));
    json_shape(doc, 0, out);
  } catch (const std::exception& e) {
    out += fmt::format("  无法读取：{}\n", e.what());
  }
}

std::vector<std::string> sorted_entries(const std::string& dir) {
  std::vector<std::string> names = list_directory(dir);
  // Sorting makes reports comparable, and newest_log_file relies on it to settle ties.
  std::sort(names.begin(), names.end());
  return names;
}

void state_files_section(std::string& out) {
  section(out, "本地状态文件（只列出结构、类型和大小，不含内容）");
  for (const char* dir : {db_dir, cached_dir, first_run_dir}) {
    if (!file_exists(dir)) {
      out += fmt::format("{}/ 不存在\n", dir);
      continue;
    }
    const std::vector<std::string> names = sorted_entries(dir);
    out += fmt::format("{}/（{}项）\n", dir, names.size());
    for (const std::string& name : names) {
      const std::string path = fmt::format("{}/{}", dir, name);
      if (!is_regular_file(path)) {
        out += fmt::format("{} (不是普通文件)\n", path);
        continue;
      }
      state_file_shape(path, out);
    }
  }
}

// --- the skey caches -----------------------------------------------------------------------

void add_text_member(const Json& doc, const char* name, Redactor& redactor) {
  // `doc` must be an object, which skey_cache_file checks first. An absent or non-text member is
  // ignored.
  const auto it = doc.find(name);
  if (it != doc.end() && it->is_string()) redactor.add(it->get<std::string>());
}

std::string time_or_unknown(const std::optional<std::time_t>& t) {
  return t ? local_time_text(*t) : "未知";
}

void skey_cache_file(const std::string& path, Redactor& redactor, std::string& out) {
  out += path + "\n";
  Json doc;
  try {
    doc = Json::parse(read_outside_file(path, TextFormat::json), nullptr, false);
  } catch (const std::exception& e) {
    out += fmt::format("  无法读取：{}\n", e.what());
    return;
  }
  if (doc.is_discarded() || !doc.is_object()) {
    out += "  格式有误（不是JSON对象），程序运行时会要求删除该文件\n";
    return;
  }
  // This registers the skey as stored, which may be the encrypted form; the plain one is added
  // below once decrypted.
  for (const char* name : {"uin", "skey", "vuserid"}) add_text_member(doc, name, redactor);
  const auto skey = doc.find("skey");
  if (skey == doc.end() || !skey->is_string()) {
    out += "  skey: 缺失或不是文本\n";
  } else if (!secret_store::is_protected(skey->get<std::string>())) {
    out += "  skey: 未加密（旧版本写入）\n";
  } else {
    try {
      // The plain skey isn't printed here. It is registered because other sections, the log above
      // all, might contain it. Failure to decrypt is itself a finding, so it gets a line.
      redactor.add(secret_store::unprotect(skey->get<std::string>()));
      out += "  skey: 已加密，本机可以解密\n";
    } catch (const std::exception& e) {
      out += fmt::format("  skey: 已加密，本机无法解密（{}）\n", e.what());
    }
  }
  const CredentialTimes times = read_credential_times(doc);
  out += fmt::format("  获取时间: {}\n  最近确认: {}\n", time_or_unknown(times.obtained_at),
                     time_or_unknown(times.last_verified_at));
}

void skey_cache_section(std::string& out, Redactor& redactor) {
  section(out, "skey缓存");
  std::size_t count = 0;
  for (const std::string& name : sorted_entries(cached_dir)) {
    // The folder holds other caches too; a name such as ".saved_skey.abc.json" matches.
    if (!name.starts_with(".saved_skey.") || !name.ends_with(".json")) continue;
    ++count;
    skey_cache_file(fmt::format("{}/{}", cached_dir, name), redactor, out);
  }
  if (count == 0) out += "没有skey缓存文件\n";
}

// --- the newest log --------------------------------------------------------------------------

std::optional<std::string> newest_log_file() {
  std::optional<std::string> newest;
  fs::file_time_type newest_time{};
  for (const std::string& name : sorted_entries(kLogDir)) {
    if (!name.ends_with(".log")) continue;
    const std::string path = fmt::format("{}/{}", kLogDir, name);
    std::error_code error;
    const fs::file_time_type written = fs::last_write_time(utf8_path(path), error);
    // A log that vanished or can't be queried since the listing is skipped, so it can't hide an
    // older readable one.
    if (error || !is_regular_file(path)) continue;
    // With equal times the later name wins, as the names arrive sorted.
    if (!newest || written >= newest_time) {
      newest = path;
      newest_time = written;
    }
  }
  return newest;
}

void log_section(std::string& out, Redactor& redactor) {
  const std::optional<std::string> path = newest_log_file();
  section(out, fmt::format("最近一次运行的日志 {}", path.value_or("")));
  if (!path) {
    out += "logs/ 中没有日志文件\n";
    return;
  }
  std::string text;
  try {
    text = read_outside_file(*path, TextFormat::plain, kMaxLogRead);
  } catch (const std::exception& e) {
    out += fmt::format("无法读取：{}\n", e.what());
    return;
  }
  // Every secret the whole log names, also those of the part that is cut off.
  redactor.collect_from(text);
  if (text.size() > kMaxLogShown) {
    // The cut moves on to the next line start. For 1500000 bytes it begins at 451424; with the
    // next newline at 451500 the text starts at 451501 and 1048499 bytes remain. Without a newline
    // it falls inside the line, and valid_utf8 below repairs a character split there.
    std::size_t start = text.size() - kMaxLogShown;
    const std::size_t line = text.find('\n', start);
    start = line == std::string::npos ? start : line + 1;
    out += fmt::format("（日志共{}字节，只附上最后{}字节）\n", text.size(), text.size() - start);
    text.erase(0, start);
  }
  out += valid_utf8(text);
  // The empty test protects back(), which may not be called on an empty string. The newline keeps
  // what follows off the log's last line.
  if (!text.empty() && text.back() != '\n') out += '\n';
}

}  // namespace

std::string diagnostic_report_text(std::time_t now) {
  Redactor redactor;
  std::string out = fmt::format(
      "kestrix 诊断报告，生成于 {}\n"
      "其中的skey、密码、token、cookie和密钥等敏感信息已替换为掩码（保留前两个字符和长度，如 @a***(10)），"
      "发送前仍请自行检查一遍。\n",
      local_time_text(now));

  section(out, "版本");
  out += fmt::format("kestrix {}（{}），构建架构 {}\n", now_version, ver_time, kBuildArchitecture);

  section(out, "系统");
  const SystemInfo system = system_info();
  out += fmt::format("系统: {}\n版本: {}\n架构: {}\n", system.name, system.version, system.architecture);

  toml_file_section(out, "config.toml", redactor);
  toml_file_section(out, "config.toml.local", redactor);
  deployment_section(out, redactor);
  state_files_section(out);
  skey_cache_section(out, redactor);
  log_section(out, redactor);

  // A last look for secrets in the assembled text, before redact masks whatever any section has
  // registered. Returning `out` without this step would expose them.
  redactor.collect_from(out);
  return redactor.redact(out);
}

std::string write_diagnostic_report(std::time_t now) {
  // A relative name, so the report lands in the working folder, for example as
  // kestrix-diagnose-20260102-030405.txt. Two reports in the same second share a name.
  const std::string path = fmt::format("kestrix-diagnose-{}.txt", local_time_text(now, "%Y%m%d-%H%M%S"));
  // 0600 lets just the owner read and write it. A failure isn't caught here but reaches the caller
  // as an exception.
  write_file_atomically(path, diagnostic_report_text(now), 0600);
  return path;
}

}  // namespace kestrix
