// The XinYue club's gifts, operations, fixed teams and the Sailiyam activity are not carried
// out by this version of the program: these operations do nothing yet.
#include "service/account_runner.h"

namespace kestrix {

void AccountRunner::xinyue_operations() {}
void AccountRunner::try_join_fixed_xinyue_team() {}
Json AccountRunner::query_xinyue_info(const std::string&, bool) { return Json::object(); }
void AccountRunner::do_xinyue_op(std::int64_t, const XinYueOperationConfig&) {}
void AccountRunner::xinyue_sailiyam() {}

}  // namespace kestrix
