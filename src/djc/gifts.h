// Mobile-game gift packages and the wish for a DJC item.
#pragma once

#include <vector>

#include "djc/records.h"
#include "service/account_runner.h"

namespace kestrix {

// The configured mobile game's gift packages, as the service lists them.
std::vector<MobileGameGiftInfo> get_mobile_game_gifts(AccountRunner& runner);
// Claims today's gift package of the configured mobile game.
void take_mobile_game_gift(AccountRunner& runner);
// Replaces the account's wishes by one for an item of the bound King of Glory role.
void make_wish(AccountRunner& runner);

}  // namespace kestrix
