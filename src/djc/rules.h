// Decisions of the DJC operations that depend only on the services' replies and the bound
// roles: which sign-in rewards to claim, which gift packages make up the seven-day sign-in and
// which of them is today's, and the parameters of a wish.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_fwd.h"
#include "djc/records.h"

namespace kestrix {

// A reply value as text: a text as it stands, any other value as its JSON text (12 -> "12").
std::string json_text(const Json& value);

// Python-style emptiness of a reply member: null, false, 0, "", [] and {} are empty.
bool is_empty_value(const Json& value);

// The consecutive-sign-in reward rules to claim, in the reply's order: those whose `iCanUse` is
// the JSON number 1 and whose `iDays` (read as an integer) is at most `signed_days`. `rules` is
// the `data` list of the reply of the step labelled `ctx`; a rule that isn't an object, or a
// claimable one without `iDays` or `iFlowId`, throws ReplyError naming the label.
std::vector<Json> sign_rewards_to_claim(const Json& rules, std::int64_t signed_days, std::string_view ctx);

// The seven-day sign-in packages of a package list (`iCategory` 10, read as an integer), sorted
// stably by `iSort` as the reply gives it: numbers by value, texts as texts. `packages` is the
// `data.list.data` list of the reply of the step labelled `ctx`; a package without one of the
// members read throws ReplyError naming the label.
std::vector<MobileGameGiftInfo> seven_day_sign_in_gifts(const Json& packages, std::string_view ctx);

// The weekday of a local time as an index from Monday 0 to Sunday 6.
int weekday_index(const std::tm& local_time);

// True when a text reads as a decimal integer (optional sign, blanks around it).
bool is_integer_text(const std::string& text);

// The values of a wish request for a role and the goods item wished for. A role of `type` "0"
// is a PC-game role; every other role is a mobile-game role and needs a numeric `systemID`.
// Texts that go into the query as they are given (zone, role and dream) are form-encoded here.
// Throws std::invalid_argument when the goods item has no offer or a mobile role's systemID
// is not an integer.
std::vector<std::pair<std::string, std::string>> wish_parameters(const RoleInfo& role,
                                                                  const GoodsInfo& goods);

// The dream text that every wish carries.
inline constexpr const char* wish_dream_text = "不要888！不要488！9.98带回家";

}  // namespace kestrix
