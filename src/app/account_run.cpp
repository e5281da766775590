// The per-account daily run: nine steps, each testing its own function switch.
#include "service/account_runner.h"

namespace kestrix {

void AccountRunner::run() { normal_run(); }

void AccountRunner::normal_run() {
  check_skey_expired();
  get_bind_role_list();
  djc_operations();
  xinyue_operations();
  get_heizuan_gift();
  get_credit_xinyue_gift();
  dnf_female_mage_awaken();
  qq_video();
  xinyue_sailiyam();
}

}  // namespace kestrix
