// Fixed club teams: three of the user's accounts that should be in one club team every week. The
// first member without a live team creates one and keeps its id in a small file per fixed team
// (.db/.teamid.{id}.json); the later members read the id and join. Also the team queries that the
// daily club step and the account overview show.
#pragma once

#include <optional>
#include <string>

#include "config/config.h"
#include "service/account_runner.h"
#include "xinyue/records.h"

namespace kestrix {

// The team-joining step of an account: runs _try_join_fixed_xinyue_team and logs any failure of
// it at ERROR ("加入固定心悦队伍出现异常") instead of letting it end the run.
void try_join_fixed_xinyue_team(AccountRunner& runner);
// The joining algorithm; its failures reach the caller.
void _try_join_fixed_xinyue_team(AccountRunner& runner);

// The first enabled fixed team whose members hold the account's QQ number and that passes its
// check (teams that fail it are skipped with a warning); nullptr when none.
const FixedTeamConfig* get_fixed_team(AccountRunner& runner);

// Flow 513818: the account's current team (empty id when it has none).
XinYueTeamInfo query_xinyue_teaminfo(AccountRunner& runner, bool print_res = true);
// Flow 513919: the team of that id (empty id when it doesn't exist).
XinYueTeamInfo query_xinyue_teaminfo_by_id(AccountRunner& runner, const std::string& remote_teamid);
// Flow 513803: joins the team; nothing when the club answers iRet 700 (full or gone).
std::optional<XinYueTeamInfo> join_xinyue_team(AccountRunner& runner, const std::string& remote_teamid);
// Flow 513512: a new team with the account in it (empty id when the club refused).
XinYueTeamInfo create_xinyue_team(AccountRunner& runner);

// The team id file of a fixed team: ".db/.teamid.{fixed_teamid}.json".
std::string teamid_file(const std::string& fixed_teamid);
// Its content: {"fixed_teamid": ..., "remote_teamid": ...} on one line, non-ASCII as \u escapes.
std::string teamid_file_text(const std::string& fixed_teamid, const std::string& remote_teamid);
// Writes the file whole (replacing it atomically). Throws FileError.
void save_teamid(const std::string& fixed_teamid, const std::string& remote_teamid);
// The stored club team id; "" when the file doesn't exist. A damaged file (unreadable, not a JSON
// object, no `remote_teamid` text, or an id that isn't decimal digits) is taken as no file, with a
// warning that names it: the next save writes it anew.
std::string load_teamid(const std::string& fixed_teamid);
// What is wrong with the team id file of a fixed team, as load_teamid judges it; "" when the file
// is usable or doesn't exist.
std::string teamid_file_problem(const std::string& fixed_teamid);

}  // namespace kestrix
