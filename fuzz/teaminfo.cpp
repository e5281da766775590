// A club team flow's reply as the team queries read it: the reply through
// Network::process_result, then parse_teaminfo on its `modRet.jData` (the team id as a text or a
// list, one JSON text per member), and the team's record text for the log.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "fuzz_support.h"
#include "service/network.h"
#include "service/reply.h"
#include "xinyue/records.h"

using namespace kestrix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const Json res = Network::process_result("查询我的心悦队伍信息", fuzz::response(fuzz::input(data, size)), false);
    const XinYueTeamInfo team = parse_teaminfo(reply_object(res, "查询我的心悦队伍信息", "modRet.jData"), "查询我的心悦队伍信息");
    (void)team.to_string();
    for (const XinYueTeamMember& member : team.members) (void)json_scalar_text(member.score);
  } catch (const nlohmann::json::exception&) {
    // A member missing or of another kind: the team step reports it and goes on.
  } catch (const std::runtime_error&) {
    // ReplyError, or a team id that is neither a text nor a list.
  }
  return 0;
}
