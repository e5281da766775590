// The black-diamond, credit and video gifts and the female-mage activity are not carried out by
// this version of the program: these operations do nothing yet.
#include "activities/activities.h"

namespace kestrix {

void get_heizuan_gift(AccountRunner&) {}
void get_credit_xinyue_gift(AccountRunner&) {}
void dnf_female_mage_awaken(AccountRunner&) {}
void qq_video(AccountRunner&) {}

}  // namespace kestrix
