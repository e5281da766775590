// The seasonal activities and gift endpoints of the daily run: the black-diamond and credit
// gifts, the female-mage awakening activity and the video-site activity.
#pragma once

#include "service/account_runner.h"

namespace kestrix {

void get_heizuan_gift(AccountRunner& runner);
void get_credit_xinyue_gift(AccountRunner& runner);
void dnf_female_mage_awaken(AccountRunner& runner);
void qq_video(AccountRunner& runner);

}  // namespace kestrix
