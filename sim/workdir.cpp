/*
 * Generates the files of the working directory from the run's settings and the account state. TOML
 * files are put together as text, with toml_string quoting the strings, while sim.json is built as
 * a JSON document; both kinds go out through write_file. write_deployment puts this run's values
 * first and fills up with shipped keys, and copy_resources skips the shipped deployment file so
 * that it can't replace the generated one. write_sim_json belongs last, so that whoever finds
 * sim.json also finds the rest.
 */
#include "workdir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <toml++/toml.h>

#include "activities_state.h"
#include "hosts.h"

namespace kestrix::sim {

namespace fs = std::filesystem;

void write_file(const std::string& path, const std::string& text, unsigned mode) {
  // The mode given to open counts only for a new file and is narrowed by the umask; the fchmod
  // below makes the bits exact in both cases.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (fd < 0) throw std::runtime_error("cannot write " + path);
  ::fchmod(fd, mode);
  std::size_t done = 0;
  // write may accept fewer bytes than asked: if 4096 of 10000 are taken, the next round goes on at
  // offset 4096. Empty text skips the loop and leaves an empty file.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error("cannot write " + path);
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

std::string toml_string(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{:04X}", c);
        else out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::map<std::string, std::string> read_shipped_deployment(const std::string& path) {
  toml::table table;
  try {
    table = toml::parse_file(path);
  } catch (const toml::parse_error& e) {
    throw std::runtime_error(fmt::format("cannot read {}: {}", path, e.description()));
  }
  std::map<std::string, std::string> out;
  for (const auto& [key, node] : table) {
    std::ostringstream text;
    // Strings are quoted anew and other values printed by the TOML library, so each result can be
    // pasted after "key = " without knowing its type.
    if (auto s = node.value<std::string>()) text << toml_string(*s);
    else node.visit([&text](const auto& n) { text << n; });
    out.emplace(std::string(key.str()), text.str());
  }
  return out;
}

std::string shipped_string(const std::string& path, const std::string& key) {
  toml::table table = toml::parse_file(path);
  return table[key].value_or(std::string());
}

void write_deployment(const Settings& s, const std::string& shipped_path) {
  auto shipped = read_shipped_deployment(shipped_path);
  std::string text =
      "# kestrix-sim 为本次运行生成的部署设置：各服务主机指向本机的替身服务，并信任其临时 CA。\n";
  std::set<std::string> written;
  // Expects the value as finished TOML text and records the key, because TOML allows a key only
  // once per table.
  auto put = [&](const std::string& key, const std::string& toml_value) {
    text += key + " = " + toml_value + "\n";
    written.insert(key);
  };
  // The pages host is left out here; write_config puts it into the page addresses instead.
  for (const auto& h : host_table())
    if (h.setting != kPagesSetting) put(h.setting, toml_string(s.host_value(h.setting)));
  put("djc_aes_key", toml_string(s.djc_aes_key));
  put("counter_app_id", toml_string(s.counter_app_id));
  put("counter_app_key", toml_string(s.counter_app_key));
  put("ca_file", toml_string(s.ca_file));
  // A shipped ca_file or host is thus dropped in favour of this run's, while keys not set above
  // are carried over.
  for (const auto& [key, value] : shipped)
    if (!written.count(key)) put(key, value);
  // Readable by the owner only, since the file holds the AES key and the counter store's key.
  write_file(fs::path(s.dir) / "deployment.toml", text, 0600);
}

void copy_resources(const std::string& resources_dir, const std::string& dir) {
  for (const auto& e : fs::directory_iterator(resources_dir)) {
    if (e.path().filename() == "deployment.toml") continue;
    fs::copy(e.path(), fs::path(dir) / e.path().filename(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
}

namespace {

// The club part of the default configuration: every account runs the club with two daily
// tasks and Sailiyam; the enabled accounts visit each other's Sailiyam; the first three
// accounts are one fixed team.
constexpr const char* kClubAccountConfig =
    "\n[account_configs.function_switches]\nget_xinyue = true\nget_xinyue_sailiyam = true\n"
    "\n[[account_configs.xinyue_operations]]\niFlowId = \"512490\"\npackage_id = \"\"\n"
    "sFlowName = \"每日登录游戏\"\ncount = 1\n"
    "\n[[account_configs.xinyue_operations]]\niFlowId = \"512491\"\npackage_id = \"\"\n"
    "sFlowName = \"每日通关副本\"\ncount = 1\n";

// The map is ordered by QQ number as text, so the team is the first three keys, disabled accounts
// included. The default state gives two visit targets and a team of three; with fewer than three
// accounts no team is written.
std::string club_common_config(const State& state) {
  std::vector<std::string> visits, team;
  for (const auto& [qq, a] : state.accounts) {
    if (a.enable) visits.push_back(toml_string(qq));
    if (team.size() < 3) team.push_back(toml_string(qq));
  }
  // This plain key must stand before the fixed_teams header, or TOML would count it as part of
  // that table.
  std::string text = fmt::format("sailiyam_visit_target_qqs = [{}]\n", fmt::join(visits, ", "));
  if (team.size() == 3)
    text += fmt::format("\n[[common.fixed_teams]]\nenable = true\nid = \"1\"\nmembers = [{}]\n",
                        fmt::join(team, ", "));
  return text;
}

}  // namespace

void write_config(const Settings& s, const State& state, bool quick) {
  std::string pages = "https://" + s.host_value(kPagesSetting);
  std::string text =
      "# kestrix-sim 生成的配置：替身服务认得的账号与凭据，更新检查读取替身服务的说明页面。\n"
      "[common]\n";
  text += "readme_page = " + toml_string(pages + "/README.html") + "\n";
  text += "changelog_page = " + toml_string(pages + "/CHANGELOG.html") + "\n";
  // Must follow the page keys directly: its first line still belongs to [common], and the team
  // table it may open would swallow any plain key written after it.
  text += club_common_config(state);
  for (const auto& [qq, a] : state.accounts) {
    // Opens a new array element; the account_configs sub-tables that follow attach to this latest
    // element, so an account's parts must stay together.
    text += "\n[[account_configs]]\n";
    text += "name = " + toml_string(a.name) + "\n";
    text += fmt::format("enable = {}\n", a.enable);
    text += "login_mode = \"by_hand\"\n";
    text += "\n[account_configs.account_info]\n";
    text += "uin = " + toml_string(a.uin) + "\n";
    text += "skey = " + toml_string(a.skey) + "\n";
    text += dnf_helper_config(qq);
    text += kClubAccountConfig;
  }
  // For tests: no pause after each request and none in the Sailiyam step.
  if (quick) text += "\n[common.retry]\nrequest_wait_time = 0\n\n[common.xinyue]\n_sailiyam_wait_time = 0\n";
  write_file(fs::path(s.dir) / "config.toml", text, 0600);
}

void write_sim_json(const Settings& s) {
  json hosts = json::object();
  // Unlike deployment.toml, this list includes the pages host.
  for (const auto& h : host_table()) hosts[h.setting] = s.host_value(h.setting);
  json doc = {{"port", s.https_port},
              {"control_url", fmt::format("http://127.0.0.1:{}", s.control_port)},
              {"ca_file", s.ca_file},
              {"hosts", hosts},
              {"pid", static_cast<long>(::getpid())}};
  // The text goes to sim.json.tmp in the same directory and is then renamed over the target, so a
  // test polling for sim.json can't read a half-written file.
  fs::path final_path = fs::path(s.dir) / "sim.json";
  fs::path temp = final_path;
  temp += ".tmp";
  write_file(temp, doc.dump(2) + "\n");
  fs::rename(temp, final_path);
}

}  // namespace kestrix::sim
