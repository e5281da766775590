// Role binding, the daily DJC routine, gifts and wishes: not carried out yet.
#include <stdexcept>

#include "djc/game_info.h"
#include "service/account_runner.h"

namespace kestrix {

// Ignores the path and stores nothing, so both lookups below throw whatever was passed. The
// signature is also defined in djc/game_info.cpp, and a program can link only one of the two.
void load_game_catalogue(const std::string&) {}
GameInfo get_game_info(const std::string&) { throw std::runtime_error("game catalogue not loaded"); }
GameInfo get_game_info_by_bizcode(const std::string&) {
  throw std::runtime_error("game catalogue not loaded");
}

void AccountRunner::get_bind_role_list() {}
// Gives the value that means no mobile game was found.
std::optional<GameInfo> AccountRunner::get_mobile_game_info() { return std::nullopt; }
// Answers true without a query or a notice, so a caller carries on as if the roles were bound.
bool AccountRunner::check_djc_role_binding() { return true; }
bool AccountRunner::check_mobile_game_bind() { return true; }
void AccountRunner::djc_operations() {}
// An empty object rather than null: a caller can look members up in it but finds none.
Json AccountRunner::query_balance(const std::string&, bool) { return Json::object(); }
void AccountRunner::sign_in_and_take_awards() {}
std::string AccountRunner::sign_flow_data(const std::string&) const { return ""; }
void AccountRunner::complete_tasks() {}
void AccountRunner::take_task_awards_and_exchange_items() {}
void AccountRunner::take_task_award(const std::string&, const std::string&, const std::string&) {}
// Reports no task as done, whatever the reply says.
bool AccountRunner::can_take_task_award(const Json&, const std::string&) { return false; }
void AccountRunner::exchange_items() {}
Json AccountRunner::exchange_item(const std::string&, const std::string&) { return Json::object(); }
std::vector<MobileGameGiftInfo> AccountRunner::get_mobile_game_gifts() { return {}; }
void AccountRunner::take_mobile_game_gift() {}
void AccountRunner::make_wish() {}

}  // namespace kestrix
