// The black-diamond, credit and video gifts and the female-mage activity are not carried out by
// this version of the program: these operations do nothing yet.
#include "service/account_runner.h"

namespace kestrix {

void AccountRunner::get_heizuan_gift() {}
void AccountRunner::get_credit_xinyue_gift() {}
void AccountRunner::dnf_female_mage_awaken() {}
void AccountRunner::qq_video() {}

}  // namespace kestrix
