// Role binding: the roles bound in the DJC app, the account's mobile game, and the start-up
// check that every role the account's settings need is bound.
#include "djc/roles.h"

#include <fmt/format.h>

#include "config/db.h"
#include "core/log.h"
#include "core/util.h"
#include "djc/game_info.h"
#include "djc/urls.h"
#include "login/credentials.h"
#include "service/account_runner.h"
#include "service/reply.h"

namespace kestrix {
namespace {

// Logs a warning that begins with the escape code of a colour.
void warn_in(std::string_view colour, const std::string& text) {
  KLOG_WARNING("{}{}", color(colour), text);
}

void warn_other_mobile_game_hint() {
  // The second colour code sits in the middle of the line, so the two halves of the hint are shown
  // in different colours.
  KLOG_WARNING("{}若想绑定其他手游则调整config.toml配置中的手游名称，{}若不启用则将手游名称调整为无",
               color("fg_bold_cyan"), color("fg_bold_blue"));
}

void log_role(const GameRoleInfo& role) {
  const RoleInfo& info = role.sRoleInfo;
  KLOG_INFO("{}: ({}-{}-{})", log::outside(info.gameName), log::outside(info.serviceName),
            log::outside(info.roleName), log::outside(info.roleCode));
}

}  // namespace

namespace {
// Shared by the request and by read_bind_role_list, so errors about the reply carry the label of
// the query.
constexpr std::string_view kBindListCtx = "获取道聚城各游戏的绑定角色列表";
}  // namespace

void read_bind_role_list(const Json& res, BindRoleMap& roles) {
  const Json& data = reply_list(res, kBindListCtx, "data");
  for (std::size_t i = 0; i < data.size(); ++i) {
    const std::string where = fmt::format("data[{}]", i);
    const Json& element = reply_object(data[i], kBindListCtx, "", where);
    // A missing `sRoleInfo` is accepted and leaves the field's defaults. One that is present must
    // be an object, and this check reports a wrong shape with its position before the record is
    // read.
    if (element.contains("sRoleInfo")) reply_object(element, kBindListCtx, "sRoleInfo", where);
    GameRoleInfo role;
    reply_record(role, element, kBindListCtx, where);
    // The key is copied out first: the order in which arguments are evaluated isn't fixed, so the
    // code must not be read from a role that is being moved in the same call.
    const std::string bizcode = role.sBizCode;
    roles.put(bizcode, std::move(role));
  }
}

void get_bind_role_list(AccountRunner& runner) {
  // The query comes before the clear, so a request that throws leaves the previous roles in the
  // map. Once cleared, pointers obtained earlier from find() are no longer valid.
  const Json res = runner.get(std::string(kBindListCtx), runner.catalogue<DjcUrls>().query_bind_role_list, {}, false);
  runner.bizcode_2_bind_role_map().clear();
  read_bind_role_list(res, runner.bizcode_2_bind_role_map());
}

// Changes the account's settings as a side effect when any mobile game is allowed: the chosen name
// is stored, and the lookup at the end then works as for a configured name.
std::optional<GameInfo> get_mobile_game_info(AccountRunner& runner) {
  MobileGameRoleInfoConfig& setting = runner.cfg().mobile_game_role_info;
  if (setting.use_any_binded_mobile_game()) {
    bool chosen = false;
    for (const auto& [bizcode, role] : runner.bizcode_2_bind_role_map()) {
      if (!role.is_mobile_game()) continue;
      // This name comes from the bind list but is looked up in the catalogue by exact match; a
      // difference, even a blank, leads to get_game_info's message box and the end of the program.
      setting.game_name = role.sRoleInfo.gameName;
      KLOG_WARNING("当前游戏名称配置为任意手游，将从道聚城已绑定的手游中随便选一个，挑选为：{}",
                   setting.game_name);
      chosen = true;
      break;
    }
    // The setting is left unchanged here, so a later call after a new bind list can still choose a
    // game.
    if (!chosen) return std::nullopt;
  }
  return get_game_info(setting.game_name);
}

bool check_mobile_game_bind(AccountRunner& runner) {
  const std::optional<GameInfo> game = get_mobile_game_info(runner);
  if (!game) {
    warn_in("fg_bold_yellow",
            "当前游戏名称配置为【任意手游】，但未在道聚城找到任何绑定的手游，请前往道聚城绑定任意一个手游，如王者荣耀");
    return false;
  }
  const GameRoleInfo* role = runner.bizcode_2_bind_role_map().find(game->bizCode);
  const std::string biz_name = get_game_info_by_bizcode(game->bizCode).bizName;
  if (role == nullptr) {
    warn_in("fg_bold_yellow",
            fmt::format("未在道聚城绑定【{}】的角色信息，请前往道聚城app进行绑定。", biz_name));
    warn_other_mobile_game_hint();
    return false;
  }
  // The catalogue lookup doesn't tell PC games from mobile ones, so a configured name may be found
  // and bound and still fail this test.
  if (!role->is_mobile_game()) {
    warn_in("fg_bold_yellow", fmt::format("【{}】是端游，不是手游。", biz_name));
    warn_other_mobile_game_hint();
    return false;
  }
  return true;
}

// The bind list must be loaded before the tests below, which only look into the role map. It is
// loaded even with `get_djc` off; in that case nothing is required and the result is true.
bool check_djc_role_binding(AccountRunner& runner) {
  show_tip_on_first_run_promot();
  show_tip_on_first_run_any();
  show_tip_on_first_run_document();
  show_tip_on_first_run_use_old_config();
  check_skey_expired(runner);
  get_bind_role_list(runner);

  bool bound = true;
  if (runner.cfg().function_switches.get_djc) {
    if (!runner.cfg().cannot_band_dnf && !runner.bizcode_2_bind_role_map().contains("dnf")) {
      warn_in("fg_bold_yellow", "未在道聚城绑定【地下城与勇士】的角色信息，请前往道聚城app进行绑定");
      bound = false;
    }
    // Runs even after the DNF test has failed, so one start reports both missing bindings.
    if (runner.cfg().mobile_game_role_info.enabled() && !check_mobile_game_bind(runner)) bound = false;
  }

  if (bound) {
    KLOG_INFO("已获取道聚城目前绑定的角色信息如下");
    if (const GameRoleInfo* dnf = runner.bizcode_2_bind_role_map().find("dnf")) log_role(*dnf);
    if (runner.cfg().mobile_game_role_info.enabled()) {
      // With `get_djc` off the binding was not checked above, so the game or its role may be
      // absent here; it is then left out of the log.
      if (const std::optional<GameInfo> game = get_mobile_game_info(runner)) {
        if (const GameRoleInfo* role = runner.bizcode_2_bind_role_map().find(game->bizCode)) log_role(*role);
      }
    }
  }
  return bound;
}

}  // namespace kestrix
