// The seasonal activities and gift endpoints of the daily run: the black-diamond and credit
// gifts, the female-mage awakening activity and the video-site activity.
#pragma once

#include "activities/female_mage.h"
#include "activities/gift_endpoints.h"
