/*
 * Runs the program's own loaders over the files of the working folder and logs what fails,
 * carrying on where it can so that one pass shows several problems. Results land in shared state,
 * deployment() and config(), so order matters: the deployment settings come before the certificate
 * they name, and the configuration before the accounts and teams read from it. The verdict isn't
 * gathered from return values: a log listener notes any warning or error, and that decides between
 * 0 and 255.
 */
#include "app/check.h"

#include <atomic>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/run.h"
#include "config/config.h"
#include "config/db.h"
#include "config/deployment.h"
#include "config/sign.h"
#include "core/exit.h"
#include "core/files.h"
#include "core/http_client.h"
#include "core/log.h"
#include "core/run_lock.h"
#include "core/util.h"
#include "core/working_folder.h"
#include "djc/game_info.h"
#include "service/account_runner.h"
#include "xinyue/teams.h"

namespace kestrix {
namespace {

constexpr const char* kConfigFile = "config.toml";
constexpr const char* kOverlayFile = "config.toml.local";
constexpr const char* kDeploymentFile = "deployment.toml";

// Notes whether anything at WARNING or above was logged while it listens.
class ProblemListener final : public log::Listener {
 public:
  // Listening lasts exactly as long as the object. Copying is deleted because a copy would be
  // unregistered, yet its destructor would still ask for removal.
  ProblemListener() { log::add_listener(*this); }
  ~ProblemListener() override { log::remove_listener(*this); }
  ProblemListener(const ProblemListener&) = delete;
  ProblemListener& operator=(const ProblemListener&) = delete;

  void receive(const log::Entry& entry) override {
    // The flag is only ever set, so one problem decides the result however many clean entries
    // follow.
    if (entry.level >= log::Level::warning) found_ = true;
  }
  bool found() const { return found_; }

 private:
  std::atomic<bool> found_{false};
};

std::string current_folder() {
  // The error_code overload reports failure without throwing, and the folder is then shown as ".".
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::current_path(error);
  return error ? "." : path_text(folder);
}

// A file that the run can't use: its full path and what is wrong.
void report(const std::string& path, const std::string& problem) {
  // Logging at error level is also what makes the whole check fail, through ProblemListener.
  KLOG_ERROR("{}{} 有问题：{}", color("fg_bold_red"), full_path(path), log::outside(problem));
}

void check_run_lock() {
  // A missing lock file is fine, and so is a regular one; only something else under that name is
  // reported.
  if (file_exists(run_lock_file) && !is_regular_file(run_lock_file)) {
    report(run_lock_file,
           "不是一个普通文件（可能是文件夹），运行时将无法确认当前目录中是否已有小助手正在运行而直接退出，请删除它");
  }
}

void check_deployment() {
  try {
    load_deployment(shipped_file(kDeploymentFile));
  } catch (const std::exception& e) {
    report(shipped_file(kDeploymentFile), e.what());
    // Without loaded settings there is no ca_file value to test, so the certificate check is
    // skipped.
    return;
  }
  const std::string& ca_file = deployment().ca_file;
  if (ca_file.empty()) return;
  try {
    http::set_extra_ca_file(ca_file);
  } catch (const std::exception& e) {
    report(ca_file, fmt::format("{} 中 ca_file 指定的证书文件无法使用：{}", kDeploymentFile, e.what()));
  }
}

// The result tells check_accounts whether game names can be looked up; without a catalogue, a
// valid name could be reported as unknown.
bool check_catalogue() {
  try {
    load_game_catalogue();
    return true;
  } catch (const std::exception& e) {
    report(game_catalogue_path(), e.what());
    return false;
  }
}

void check_public_key() {
  try {
    check_rsa_public_key(shipped_file(public_key_file));
  } catch (const std::exception& e) {
    report(shipped_file(public_key_file), e.what());
  }
}

void check_db() {
  if (!file_exists(db_file)) return;  // the run creates it
  try {
    load_db();
  } catch (const std::exception& e) {
    report(db_file, e.what());
  }
}

// The configuration and its overlay, as the run loads them; false when the run would stop there.
bool check_config() {
  try {
    // The loader asks to end the program by throwing ExitRequest; catching it here lets the check
    // finish and give its verdict.
    load_config(kConfigFile, kOverlayFile);
  } catch (const ExitRequest&) {
    KLOG_ERROR("{}{} 有误（见上面的提示），运行时程序将在加载配置时退出", color("fg_bold_red"), full_path(kConfigFile));
    return false;
  }
  const Config& cfg = config();
  // Both cases return true, since the configuration did load and the fixed teams can still be
  // checked. The logged entry alone makes the result 255.
  if (cfg.account_configs.empty()) {
    KLOG_ERROR("未找到有效的账号配置，请检查是否正确配置。ps：多账号版本配置与旧版本不匹配，请重新配置");
  } else if (!has_any_account_in_normal_run(cfg)) {
    KLOG_WARNING("未发现任何有效的账户配置，请检查配置文件");
  }
  return true;
}

// What the run reads for each enabled account: its mobile game in the catalogue and its skey
// cache (a runner reads the cache when it is made, and sends nothing).
void check_accounts(bool catalogue_loaded) {
  Config& cfg = config();
  for (std::size_t i = 0; i < cfg.account_configs.size(); ++i) {
    AccountConfig& account = cfg.account_configs[i];
    if (!account.is_enabled()) continue;
    const MobileGameRoleInfoConfig& game = account.mobile_game_role_info;
    // The name is looked up only when it stands for one particular game, not when the feature is
    // off or any bound game will do.
    if (catalogue_loaded && game.enabled() && !game.use_any_binded_mobile_game() && !has_game_info(game.game_name)) {
      KLOG_ERROR("{}第{}个账号({})的game_name {} 不在游戏列表 {} 中，运行时程序将在检查绑定时退出，"
                 "请改为游戏列表中的名字（或 任意手游、无）",
                 color("fg_bold_red"), i + 1, account.name, log::outside(game.game_name), full_path(game_catalogue_path()));
    }
    try {
      // Made only for the cache read in its constructor, and destroyed at once.
      AccountRunner runner(account, cfg.common);
    } catch (const LoadFileError& e) {
      // LoadFileError knows which file failed. For other exceptions the path is put together from
      // the account name: "a" gives ".saved_skey.a.json" in cached_dir.
      report(e.path(), e.what());
    } catch (const std::exception& e) {
      report(fmt::format("{}/.saved_skey.{}.json", cached_dir, account.name), e.what());
    }
  }
}

// The enabled fixed teams: three QQ numbers each, and a usable team id file when there is one.
void check_fixed_teams() {
  const auto& teams = config().common.fixed_teams;
  for (std::size_t i = 0; i < teams.size(); ++i) {
    const FixedTeamConfig& team = teams[i];
    if (!team.enable) continue;
    // There is no continue here, so the team id file is examined even when the members are
    // unsuitable.
    if (!team.check()) {
      KLOG_WARNING("第{}个固定队(id {})的队伍成员({})不符合要求，运行时将跳过该固定队，请确保是三个有效的qq号", i + 1,
                   log::outside(team.id), log::outside(fmt::format("{}", fmt::join(team.members, ", "))));
    }
    if (const std::string problem = teamid_file_problem(team.id); !problem.empty()) {
      report(teamid_file(team.id),
             fmt::format("固定队信息文件已损坏（{}），运行时将当作没有保存过队伍ID，并在确定队伍后重新写入；也可以直接删除它",
                         problem));
    }
  }
}

}  // namespace

int check_working_folder() {
  // Must exist before the first check, or a problem logged earlier would be missed.
  ProblemListener problems;
  // A shared switch, so it is set before the first loader runs and reset after the last one.
  set_check_only_loading(true);
  KLOG_INFO("开始检查目录 {} 中运行时会读取的文件（不会发送任何请求，也不会改动任何文件）", current_folder());

  check_run_lock();
  check_deployment();
  const bool catalogue_loaded = check_catalogue();
  check_public_key();
  check_db();
  if (check_config()) {
    check_accounts(catalogue_loaded);
    check_fixed_teams();
  }
  set_check_only_loading(false);

  if (problems.found()) {
    KLOG_ERROR("{}检查完成：发现问题，请根据上面的提示修改后再运行", color("fg_bold_red"));
    return 255;
  }
  // Reached only when no problem was logged. A failed check_config logs an error, so config()
  // holds a loaded configuration here.
  const Config& cfg = config();
  std::size_t enabled = 0;
  for (const AccountConfig& account : cfg.account_configs) enabled += account.is_enabled() ? 1 : 0;
  KLOG_INFO("{}检查完成：一切正常，共{}个账号（其中{}个启用），运行时会读取的文件均可正常使用", color("fg_bold_green"),
            cfg.account_configs.size(), enabled);
  return 0;
}

}  // namespace kestrix
