// The XinYue club's gifts, operations, fixed teams and the Sailiyam activity are not carried
// out by this version of the program: these operations do nothing yet.
#include "xinyue/club.h"

namespace kestrix {

void xinyue_operations(AccountRunner&) {}
void try_join_fixed_xinyue_team(AccountRunner&) {}
Json query_xinyue_info(AccountRunner&, const std::string&, bool) { return Json::object(); }
void do_xinyue_op(AccountRunner&, std::int64_t, const XinYueOperationConfig&) {}
void xinyue_sailiyam(AccountRunner&) {}

}  // namespace kestrix
