// Credential checks and renewal: not carried out yet.
#include "service/account_runner.h"

namespace kestrix {

// The void members here return at once, read none of their arguments and leave the runner
// unchanged, so a caller sees no error either.
void AccountRunner::check_skey_expired() {}
void AccountRunner::update_skey(const Json&) {}
void AccountRunner::update_skey_by_hand(const Json&) {}
void AccountRunner::update_skey_qr_login(const Json&) {}
void AccountRunner::update_skey_auto_login(const Json&) {}
// update_skey_qr_login and update_skey_auto_login pass uin, skey and vuserid in this order; as all
// three are strings, a swap would still compile.
void AccountRunner::save_uin_skey(const std::string&, const std::string&, const std::string&) {}
void AccountRunner::memory_save_uin_skey(const std::string&, const std::string&) {}
void AccountRunner::local_save_uin_skey(const std::string&, const std::string&, const std::string&) {}
void AccountRunner::local_load_uin_skey() {}
std::string AccountRunner::get_local_saved_skey_file() const { return ""; }

}  // namespace kestrix
