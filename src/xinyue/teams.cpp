#include "xinyue/teams.h"

#include <algorithm>
#include <exception>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "config/db.h"
#include "config/sign.h"
#include "core/files.h"
#include "core/json.h"
#include "core/log.h"
#include "service/network.h"
#include "service/reply.h"
#include "xinyue/flows.h"

namespace kestrix {

namespace {

constexpr const char* kMyTeamFlowId = "513818";
constexpr const char* kTeamByIdFlowId = "513919";
constexpr const char* kJoinTeamFlowId = "513803";
constexpr const char* kCreateTeamFlowId = "513512";
// iRet of a join that the club refuses because the team is full or gone.
constexpr std::int64_t kTeamFullOrGone = 700;

constexpr const char* kMyTeamCtx = "查询我的心悦队伍信息";
constexpr const char* kTeamByIdCtx = "查询特定id的心悦队伍信息";
constexpr const char* kJoinTeamCtx = "尝试加入小队";
constexpr const char* kCreateTeamCtx = "尝试创建小队";

// The team record of a team flow's answer to the step `ctx`.
XinYueTeamInfo team_of(const Json& res, std::string_view ctx) {
  return parse_teaminfo(reply_object(res, ctx, "modRet.jData"), ctx);
}

// A stored club team id: empty (no team known) or decimal digits.
bool is_team_id(const std::string& id) {
  return std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool join_refused(const Json& res) {
  const auto flow = res.find("flowRet");
  if (flow == res.end() || !flow->is_object() || !flow->contains("iRet")) return false;
  return reply_int(res, kJoinTeamCtx, "flowRet.iRet") == kTeamFullOrGone;
}

}  // namespace

void try_join_fixed_xinyue_team(AccountRunner& runner) {
  try {
    _try_join_fixed_xinyue_team(runner);
  } catch (const std::exception& e) {
    KLOG_EXCEPTION(e, "加入固定心悦队伍出现异常");
  }
}

void _try_join_fixed_xinyue_team(AccountRunner& runner) {
  const FixedTeamConfig* fixed_team = get_fixed_team(runner);
  if (fixed_team == nullptr) {
    KLOG_WARNING("未找到本地固定队伍信息，跳过队伍相关流程");
    return;
  }
  KLOG_INFO("当前账号的本地固定队信息为{}", fixed_team->to_string());

  const XinYueTeamInfo current = query_xinyue_teaminfo(runner);
  if (!current.id.empty()) {
    KLOG_INFO("目前已有队伍={}", current.to_string());
    save_teamid(fixed_team->id, current.id);
    return;
  }

  KLOG_INFO("尝试从本地查找当前固定队对应的远程队伍ID");
  const std::string stored = load_teamid(fixed_team->id);
  if (!stored.empty()) {
    KLOG_INFO("尝试加入远程队伍id={}", stored);
    if (query_xinyue_teaminfo_by_id(runner, stored).id == stored) {
      const auto joined = join_xinyue_team(runner, stored);
      // The club may refuse a join in its team data (a non-zero result and no team id) as well
      // as with iRet 700: only a team id in the answer means the account is in the team.
      if (joined && !joined->id.empty()) {
        KLOG_INFO("成功加入远程队伍，队伍信息为{}", joined->to_string());
        return;
      }
      if (joined) KLOG_WARNING("加入远程队伍={}被拒绝，队伍信息为{}", stored, joined->to_string());
    }
    KLOG_INFO("远程队伍={}已失效，应该是新的一周自动解散了，将重新创建队伍", stored);
  }

  const XinYueTeamInfo created = create_xinyue_team(runner);
  if (created.id.empty()) {
    // A refused creation leaves the stored id as it was: an empty id would tell nobody anything,
    // and the next member tries the stored team (or creates one) in any case.
    KLOG_ERROR("创建小队失败，本地保存的固定队信息保持不变，队伍信息={}", created.to_string());
    return;
  }
  save_teamid(fixed_team->id, created.id);
  KLOG_INFO("创建小队并保存到本地成功，队伍信息={}", created.to_string());
}

const FixedTeamConfig* get_fixed_team(AccountRunner& runner) {
  const std::string qq = uin2qq(runner.cfg().account_info.uin);
  for (const FixedTeamConfig& team : runner.common_cfg().fixed_teams) {
    if (!team.enable) continue;
    if (std::find(team.members.begin(), team.members.end(), qq) == team.members.end()) continue;
    if (!team.check()) {
      KLOG_WARNING("本地调试日志：本地固定队伍={}的队伍成员({})不符合要求，请确保是三个有效的qq号", team.id,
                   fmt::join(team.members, ", "));
      continue;
    }
    return &team;
  }
  return nullptr;
}

XinYueTeamInfo query_xinyue_teaminfo(AccountRunner& runner, bool print_res) {
  return team_of(xinyue_battle_ground_op(runner, kMyTeamCtx, kMyTeamFlowId, "", print_res), kMyTeamCtx);
}

XinYueTeamInfo query_xinyue_teaminfo_by_id(AccountRunner& runner, const std::string& remote_teamid) {
  return team_of(xinyue_battle_ground_op(runner, kTeamByIdCtx, kTeamByIdFlowId, "", true, 1, remote_teamid),
                 kTeamByIdCtx);
}

std::optional<XinYueTeamInfo> join_xinyue_team(AccountRunner& runner, const std::string& remote_teamid) {
  const Json res = xinyue_battle_ground_op(runner, kJoinTeamCtx, kJoinTeamFlowId, "", true, 1, remote_teamid);
  if (join_refused(res)) return std::nullopt;
  return team_of(res, kJoinTeamCtx);
}

XinYueTeamInfo create_xinyue_team(AccountRunner& runner) {
  return team_of(xinyue_battle_ground_op(runner, kCreateTeamCtx, kCreateTeamFlowId), kCreateTeamCtx);
}

std::string teamid_file(const std::string& fixed_teamid) {
  return fmt::format("{}/.teamid.{}.json", db_dir, fixed_teamid);
}

std::string teamid_file_text(const std::string& fixed_teamid, const std::string& remote_teamid) {
  const auto text = [](const std::string& value) { return Json(value).dump(-1, ' ', true); };
  return fmt::format("{{\"fixed_teamid\": {}, \"remote_teamid\": {}}}", text(fixed_teamid), text(remote_teamid));
}

void save_teamid(const std::string& fixed_teamid, const std::string& remote_teamid) {
  const std::string text = teamid_file_text(fixed_teamid, remote_teamid);
  write_file_atomically(teamid_file(fixed_teamid), text);
  KLOG_DEBUG("本地保存固定队信息，具体内容如下：{}", text);
}

namespace {

// The stored club team id of an existing id file, or what is wrong with the file ("" and the id).
std::pair<std::string, std::string> read_teamid(const std::string& path) {
  try {
    const Json stored = Json::parse(read_outside_file(path, TextFormat::json));
    KLOG_DEBUG("读取本地缓存的固定队信息，具体内容如下：{}", stored.dump());
    const auto remote = stored.is_object() ? stored.find("remote_teamid") : stored.end();
    if (!stored.is_object() || remote == stored.end()) return {"", "缺少remote_teamid"};
    if (!remote->is_string()) return {"", "remote_teamid不是文本"};
    // The id goes into a request body as it stands: only the club's own digits may go there.
    if (!is_team_id(remote->get<std::string>())) return {"", "remote_teamid不是由数字组成的队伍ID"};
    return {remote->get<std::string>(), ""};
  } catch (const std::exception& e) {
    return {"", e.what()};
  }
}

}  // namespace

std::string teamid_file_problem(const std::string& fixed_teamid) {
  const std::string path = teamid_file(fixed_teamid);
  if (!file_exists(path)) return "";
  return read_teamid(path).second;
}

std::string load_teamid(const std::string& fixed_teamid) {
  const std::string path = teamid_file(fixed_teamid);
  if (!file_exists(path)) return "";
  const auto [remote_teamid, problem] = read_teamid(path);
  if (problem.empty()) return remote_teamid;
  KLOG_WARNING("本地固定队信息文件{}已损坏（{}），本次将当作没有保存过队伍ID，确定队伍后会重新写入该文件；"
               "若每次运行都出现此提示，请删除该文件",
               path, problem);
  return "";
}

}  // namespace kestrix
