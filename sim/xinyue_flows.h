// Pieces shared by the club's flow handlers (xinyue.cpp, xinyue_teams.cpp, xinyue_sailiyam.cpp):
// the club's state for one AMS flow request, and the checks of the body fields that the club's
// two activities give or leave empty.
#pragma once

#include <functional>
#include <string>

#include "router.h"
#include "xinyue_state.h"

namespace kestrix::sim {

inline constexpr const char* kClubActivity = "166962";
inline constexpr const char* kSailiyamActivity = "339263";

using MemberHandler = std::function<Reply(Exchange&, ClubState&, ClubMember&)>;

// What a flow of the privilege area carries besides the common fields.
struct ClubFlow {
  // The queries and team flows are sent with lqlevel 1 whatever the member's level: only 1 is
  // accepted. Every other flow carries the member's page level (below).
  bool query = false;
  // A query that the team-award phase sends too, with the member's page level: both are accepted.
  bool also_page_level = false;
  bool package = false;     // may carry a package id (the user's configured operations)
  bool names_team = false;  // carries the id of a team; every other flow leaves teamid empty
};

// A handler of a privilege-area flow: checks the body as the club does (lqlevel is 1 below
// level 5 and the level itself from 5 on; the Sailiyam and female-mage fields are empty), then
// runs `work` on the sender's member.
Handler club_flow(ClubFlow kind, MemberHandler work);

// Runs `work` on the club's state, under its lock, for the member who sent the flow. A request
// whose changes are to be dropped (the accounts' state is a scratch copy while a result_code
// fault answers it) works on a copy of the club's state too.
Reply with_member(Exchange& ex, const std::function<Reply(ClubState&, ClubMember&)>& work);

// The body fields `keys` are empty.
void expect_empty(const Exchange& ex, std::initializer_list<const char*> keys);

// The name a member shows in the club: its username, else "玩家" and its QQ number.
std::string member_name(const ClubMember& m);

}  // namespace kestrix::sim
