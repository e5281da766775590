// The per-account daily run: nine steps, each testing its own function switch.
#pragma once

#include "service/account_runner.h"

namespace kestrix {

// Runs normal_run.
void run(AccountRunner& runner);
// Credential check, bound roles, the DJC routine, the club, the gifts and activities, Sailiyam.
void normal_run(AccountRunner& runner);

}  // namespace kestrix
