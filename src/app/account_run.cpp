// The per-account daily run: nine steps, each testing its own function switch.
#include "app/account_run.h"

#include "activities/activities.h"
#include "djc/daily.h"
#include "djc/roles.h"
#include "login/credentials.h"
#include "xinyue/club.h"
#include "xinyue/sailiyam.h"

namespace kestrix {

void run(AccountRunner& runner) { normal_run(runner); }

void normal_run(AccountRunner& runner) {
  check_skey_expired(runner);
  get_bind_role_list(runner);
  djc_operations(runner);
  xinyue_operations(runner);
  get_heizuan_gift(runner);
  get_credit_xinyue_gift(runner);
  dnf_female_mage_awaken(runner);
  qq_video(runner);
  xinyue_sailiyam(runner);
}

}  // namespace kestrix
