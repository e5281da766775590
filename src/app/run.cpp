#include "app/run.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "config/config.h"
#include "config/db.h"
#include "config/deployment.h"
#include "config/version.h"
#include "core/desktop.h"
#include "core/exit.h"
#include "core/files.h"
#include "core/http_client.h"
#include "core/log.h"
#include "core/maximize_console.h"
#include "core/process.h"
#include "core/run_lock.h"
#include "core/unattended.h"
#include "core/util.h"
#include "core/working_folder.h"
#include "djc/game_info.h"
#include "maintenance/update.h"
#include "maintenance/show_usage.h"
#include "maintenance/usage_count.h"
#include "activities/activities.h"
#include "app/account_run.h"
#include "app/command_line.h"
#include "app/credential_status.h"
#include "app/overview.h"
#include "app/run_history.h"
#include "app/run_summary.h"
#include "djc/roles.h"
#include "login/credentials.h"
#include "login/webdriver.h"
#include "service/account_runner.h"
#include "xinyue/club.h"
#include "xinyue/sailiyam.h"
#include "xinyue/teams.h"

namespace kestrix {

namespace {

constexpr const char* kSupportPicture = "支持一下.png";

void head_line(const std::string& title) { show_head_line(title, color("fg_bold_yellow")); }

std::string colored(const char* color_name, const std::string& text) {
  return color(color_name) + text;
}

// The steps of one account phase: what is shown and done for each enabled account.
struct AccountPhase {
  std::string title;
  std::string banner;            // "{}" filled with index and name
  const char* banner_color;
  bool blank_line_before_banner;
  bool debug_switch;
  // Runs the account's step; false when the account was skipped before its step.
  std::function<bool(AccountConfig&, CommonConfig&)> step;
};

// Runs one account's step. In unattended mode an account that can't go on without a person is
// left out of the rest of the run, with one line saying what the user must do; false then.
template <class Step>
bool for_account(const AccountConfig& account, Step&& step) {
  try {
    step();
    return true;
  } catch (const AccountNeedsPerson& need) {
    skip_account(account.name, need.what_to_do());
    KLOG_WARNING("{}", colored("fg_bold_red", fmt::format("账号({})需要人工处理，本次运行中跳过该账号：{}",
                                                          account.name, need.what_to_do())));
    return false;
  }
}

// Loads the configuration and turns unattended mode on when it asks for it.
void load_configuration() {
  load_config("config.toml", "config.toml.local");
  if (config().common.unattended) enter_unattended_mode();
}

// Walks the enabled accounts through one phase: gate, head line, banner, step, debug switch.
void run_account_phase(Config& cfg, const AccountPhase& phase) {
  if (!has_any_account_in_normal_run(cfg)) return;
  head_line(phase.title);
  for (std::size_t i = 0; i < cfg.account_configs.size(); ++i) {
    AccountConfig& account = cfg.account_configs[i];
    if (!account.is_enabled()) continue;
    if (phase.blank_line_before_banner) KLOG_INFO("");
    KLOG_WARNING("{}", colored(phase.banner_color, fmt::format(fmt::runtime(phase.banner), i + 1,
                                                                account.name)));
    note_current_account(account.name);
    bool reached_step = false;
    for_account(account, [&] { reached_step = phase.step(account, cfg.common); });
    note_current_account("");
    if (phase.debug_switch && reached_step && cfg.common._debug_run_first_only) {
      KLOG_WARNING("调试开关打开，不再处理后续账户");
      return;
    }
  }
}

void report_failure(const std::exception& e) {
  KLOG_EXCEPTION(e, "{}", colored("fg_bold_red",
                                  fmt::format("ver {} 运行过程中出现未捕获的异常，请加群{}反馈或自行解决。",
                                              now_version, deployment().feedback_group)));
  KLOG_WARNING("{}", colored("fg_bold_cyan", "如果稳定报错，不妨打开网盘，看看是否有新版本修复了这个问题~"));
  KLOG_WARNING("{}", colored("fg_bold_cyan", "链接：" + deployment().netdisk_share_page));
}

}  // namespace

void startup() {
  open_missing_standard_streams();
  install_interrupt_handling();
  try {
    init_local_dirs();
  } catch (const std::exception& e) {
    std::fprintf(stdout, "创建本地目录失败，请确认是否限制了基础的运行权限：%s\n", e.what());
    std::exit(-1);
  }
  // Before the log: a second copy in this directory must not write into the first one's log.
  static RunLock run_lock;
  std::string lock_problem;
  try {
    if (!run_lock.try_acquire(run_lock_file)) {
      std::fprintf(stdout, "%s\n", run_lock_busy_message);
      std::fflush(stdout);
      std::exit(unattended() ? 3 : -1);
    }
  } catch (const RunLockPathError&) {
    // Every copy would fail the same way and run beside the others: leave as when another
    // copy holds the lock.
    std::fprintf(stdout, "%s\n", fmt::format(fmt::runtime(run_lock_not_a_file_message), full_path(run_lock_file)).c_str());
    std::fflush(stdout);
    std::exit(unattended() ? 3 : -1);
  } catch (const std::exception& e) {
    // A lock that can't be taken for another reason (a file system without locks) must not
    // stop the day's work.
    lock_problem = e.what();
  }
  log::init("logs");
  if (!working_folder_note().empty()) KLOG_WARNING("{}", working_folder_note());
  if (!lock_problem.empty()) KLOG_WARNING("无法确认是否有其他小助手正在运行：{}", lock_problem);
  try {
    load_deployment(shipped_file("deployment.toml"));
    http::set_extra_ca_file(deployment().ca_file);
    init_db();
    load_game_catalogue();
    // The counter names and periods are fixed now: a run that goes past midnight counts and
    // reports under the day it started on.
    init_usage_count();
  } catch (const std::exception& e) {
    KLOG_EXCEPTION(e, "启动失败");
    std::exit(1);
  }
}

int run_program() {
  int status = 0;
  note_run_started(history_now());
  // However the run ends: into the run history (whose warnings the summary carries), then the
  // summary.
  const auto finish = [](int end_status, const std::string& failure) {
    record_run_history(config(), end_status, failure);
    send_run_summary(config(), failure);
  };
  try {
    main_sequence();
    if (report_skipped_accounts()) status = 2;
    finish(status, "");
  } catch (const AccountNeedsPerson& need) {
    // Needed outside any account's step: nothing more can be done without a person.
    KLOG_WARNING("{}", colored("fg_bold_red", "需要人工处理，本次运行提前结束：" + need.what_to_do()));
    status = 2;
    finish(status, "需要人工处理：" + need.what_to_do());
  } catch (const ExitRequest& exit_request) {
    status = exit_request.status();
    show_credential_renewal_failures();
    finish(status, status == 0 ? "" : fmt::format("运行提前结束（退出状态 {}），详见日志", status));
  } catch (const std::exception& e) {
    // A failure that an interruption's clean-up caused (a browser it ended) is no failure of the
    // run: the interruption ends the program with its own status, without report or pause.
    if (interruption_in_progress()) wait_for_interrupted_end();
    report_failure(e);
    show_credential_renewal_failures();
    status = 1;
    finish(status, e.what());
  }
  desktop()->pause();
  // A browser of the login may still be closing in the background: it must not outlive us.
  finish_browser_closes(std::chrono::seconds(15));
  // A usage counter still talking to its store must not run on while the process tears down
  // what it uses (the log, the HTTP client): after a short wait the program ends without that.
  if (!wait_for_counter_threads(std::chrono::seconds(2))) {
    KLOG_DEBUG("usage counters still running at the end; not waiting for them");
    end_process_now(status);
  }
  return status;
}

bool report_skipped_accounts() {
  const std::vector<SkippedAccount> skipped = skipped_accounts();
  if (skipped.empty()) return false;
  KLOG_WARNING("{}", colored("fg_bold_red", fmt::format("本次运行中有{}个账号因需要人工处理而被跳过：", skipped.size())));
  for (const SkippedAccount& account : skipped) {
    KLOG_WARNING("{}", colored("fg_bold_red", fmt::format("  账号({})：{}", account.name, account.what_to_do)));
  }
  return true;
}

bool has_any_account_in_normal_run(const Config& cfg) {
  for (const auto& account : cfg.account_configs) {
    if (account.is_enabled()) return true;
  }
  return false;
}

void main_sequence() {
  if (is_daily_first_run()) {
    KLOG_INFO("今日首次运行，尝试上报使用统计~");
    increase_counter(this_version_global_usage_counter_name());
    increase_counter(global_usage_counter_name);
    increase_counter(this_version_my_usage_counter_name());
    increase_counter(my_usage_counter_name());
  } else {
    KLOG_INFO("今日已运行过，不再尝试上报使用统计");
  }

  KLOG_INFO("尝试最大化窗口，打包exe可能会运行的比较慢");
  maximize_console();

  KLOG_WARNING("开始运行DNFQuibbet小助手，ver={} {}，powered by {}", now_version, ver_time, author);
  KLOG_WARNING("{}", colored("fg_bold_cyan",
                             "如果觉得我的小工具对你有所帮助，想要支持一下我的话，可以帮忙宣传一下或打开支持一下.png，扫码打赏哦~"));

  check_djc_role_binding();

  load_configuration();
  Config& cfg = config();
  if (cfg.account_configs.empty()) {
    KLOG_ERROR("未找到有效的账号配置，请检查是否正确配置。ps：多账号版本配置与旧版本不匹配，请重新配置");
    request_exit(-1);
  }

  check_all_skey_and_pskey(cfg);
  show_accounts_status(cfg, "启动时展示账号概览");
  try_join_xinyue_team(cfg);
  run(cfg);
  try_take_xinyue_team_award(cfg);
  try_xinyue_sailiyam_start_work(cfg);
  show_accounts_status(cfg, "运行完毕展示账号概览");
  show_credential_health(cfg);
  show_support_pic(cfg);
  temp_code(cfg);
  if (cfg.common._show_usage) show_usage();
  check_update(cfg);
}

void check_djc_role_binding() {
  load_configuration();
  Config& cfg = config();
  if (!has_any_account_in_normal_run(cfg)) {
    KLOG_WARNING("未发现任何有效的账户配置，请检查配置文件");
    desktop()->pause();
    request_exit(-1);
  }

  head_line("启动时检查各账号是否在道聚城绑定了dnf账号和任意手游账号");
  while (true) {
    bool all_bound = true;
    for (std::size_t i = 0; i < cfg.account_configs.size(); ++i) {
      AccountConfig& account = cfg.account_configs[i];
      if (!account.is_enabled()) continue;
      KLOG_WARNING("{}", colored("fg_bold_yellow", fmt::format("------------检查第{}个账户({})------------",
                                                               i + 1, account.name)));
      note_current_account(account.name);
      for_account(account, [&] {
        AccountRunner runner(account, cfg.common);
        if (check_djc_role_binding(runner)) return;
        // Nobody can bind the roles now: the other accounts go on without this one.
        if (unattended()) {
          throw AccountNeedsPerson("道聚城中未绑定dnf或任意手游的角色，请按上方提示完成绑定（或将该账号的cannot_band_dnf设为true、"
                                   "game_name设为无以跳过道聚城相关操作）后再运行");
        }
        all_bound = false;
      });
      note_current_account("");
    }
    if (all_bound) return;

    KLOG_WARNING("{}", colored("fg_bold_yellow",
                               "请前往道聚城将上述提示的未绑定dnf或任意手游的账号进行绑定，具体操作流程可以参考使用文档或者教学视频。"));
    KLOG_WARNING("{}", colored("fg_bold_yellow",
                               "如果本账号不需要道聚城相关操作，可以打开配置表，将该账号的cannot_band_dnf设为true，game_name设为无，即可跳过道聚城相关操作"));
    if (!desktop()->can_wait_for_key()) {
      // Nobody can bind the roles and press a key now (a scheduled run): checking again at once
      // would repeat the same requests without end.
      KLOG_WARNING("{}", colored("fg_bold_cyan", "当前没有可以按键的控制台（如通过计划任务运行），"
                                                 "无法等待绑定完成，本次运行将结束，绑定后请重新运行"));
      request_exit(-1);
    }
    KLOG_WARNING("{}", colored("fg_bold_cyan", "操作完成后点击任意键即可再次进行检查流程..."));
    desktop()->pause();
    load_configuration();
  }
}

void check_all_skey_and_pskey(Config& cfg) {
  run_account_phase(cfg, {"启动时检查各账号skey/pskey/openid是否过期",
                          "------------检查第{}个账户({})------------", "fg_bold_yellow", false,
                          false, [](AccountConfig& account, CommonConfig& common) {
                            AccountRunner runner(account, common);
                            check_skey_expired(runner);
                            get_bind_role_list(runner);
                            return true;
                          }});
}

void try_join_xinyue_team(Config& cfg) {
  run_account_phase(cfg, {"尝试加入心悦固定队", "------------尝试第{}个账户({})------------",
                          "fg_bold_yellow", true, true,
                          [](AccountConfig& account, CommonConfig& common) {
                            AccountRunner runner(account, common);
                            check_skey_expired(runner);
                            try_join_fixed_xinyue_team(runner);
                            return true;
                          }});
}

void run(Config& cfg) {
  head_line("开始核心逻辑");
  for (std::size_t i = 0; i < cfg.account_configs.size(); ++i) {
    AccountConfig& account = cfg.account_configs[i];
    if (!account.is_enabled()) {
      if (account_skipped(account.name)) {
        KLOG_INFO("第{}个账号({})需要人工处理，将跳过", i + 1, account.name);
      } else {
        KLOG_INFO("第{}个账号({})未启用，将跳过", i + 1, account.name);
      }
      continue;
    }
    head_line(fmt::format("开始处理第{}个账户({})", i + 1, account.name));
    note_current_account(account.name);
    for_account(account, [&] {
      AccountRunner runner(account, cfg.common);
      run(runner);
    });
    note_current_account("");
    if (cfg.common._debug_run_first_only) {
      KLOG_WARNING("调试开关打开，不再处理后续账户");
      return;
    }
  }
}

void try_take_xinyue_team_award(Config& cfg) {
  run_account_phase(
      cfg, {"尝试领取心悦组队奖励", "------------开始尝试为第{}个账户({})领取心悦组队奖励------------",
            "fg_bold_green", true, true, [](AccountConfig& account, CommonConfig& common) {
              if (account.xinyue_operations.empty()) {
                KLOG_WARNING("未设置心悦相关操作信息，将跳过");
                return false;
              }
              AccountRunner runner(account, common);
              take_xinyue_team_award(runner);
              return true;
            }});
}

void try_xinyue_sailiyam_start_work(Config& cfg) {
  run_account_phase(
      cfg, {"尝试派赛利亚出去打工", "------------开始尝试派第{}个账户({})的赛利亚出去打工------------",
            "fg_bold_green", true, false, [](AccountConfig& account, CommonConfig& common) {
              if (!account.function_switches.get_xinyue_sailiyam) {
                KLOG_WARNING("未设置赛利亚活动，将跳过");
                return true;
              }
              AccountRunner runner(account, common);
              send_sailiyam_to_work(runner);
              return true;
            }});
}

void show_support_pic(Config& cfg) {
  KLOG_INFO("");
  KLOG_WARNING("{}", colored("fg_bold_cyan",
                             "如果觉得我的小工具对你有所帮助，想要支持一下我的话，可以打开支持一下.png，扫码打赏哦~"));
  if (cfg.common.show_support_pic || is_weekly_first_run()) {
    // The picture isn't shipped with every copy: without it there is nothing to open.
    if (file_exists(kSupportPicture)) {
      desktop()->open_file(kSupportPicture);
    } else {
      KLOG_DEBUG("未找到{}，不打开", kSupportPicture);
    }
  }
}

void temp_code(Config& cfg) {
  if (!has_any_account_in_normal_run(cfg)) return;
  head_line("一些临时tips");
  KLOG_WARNING("{}", colored("fg_bold_yellow",
                             "公众号的DNF每日签到需要稳定的微信登录态，而这里无法获取，所以无法自动完成。"
                             "推荐在手机上用自动化工具（如auto.js）设置定时任务来完成签到，"
                             "具体方案可以看网盘中的《一个微信自动签到的方案.txt》与示例脚本wx_dnf_checkin.7z"));
  KLOG_WARNING("{}", colored("fg_bold_cyan",
                             "DNF进击吧赛利亚活动推荐每天运行两次，间隔超过五小时，同时确保第一次运行时已在线30分钟，"
                             "这样就可以第一次放出去打工，第二次完成打工领取奖励"));
}

void check_update(Config& cfg) {
  const std::string plus(40, '+');
  KLOG_INFO("\n{}\n全部账号操作已经成功完成\n现在准备访问github仓库相关页面来检查是否有新版本\n"
            "由于国内网络问题，访问可能会比较慢，请不要立即关闭，可以选择最小化或切换到其他窗口0-0\n"
            "若有新版本会自动弹窗提示~\n{}\n",
            plus, plus);
  note_new_version(check_update_on_start(cfg.common));
}

}  // namespace kestrix
