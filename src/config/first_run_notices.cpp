// The one-time notices that an account's runner shows at the start of its binding check and
// before an automatic login.
#include "config/db.h"
#include "service/account_runner.h"

namespace kestrix {

void AccountRunner::check_first_run() {
  show_tip_on_first_run_promot();
  show_tip_on_first_run_any();
  show_tip_on_first_run_document();
  show_tip_on_first_run_use_old_config();
}

void AccountRunner::show_tip_on_first_run_auto_login_mode() {
  ::kestrix::show_tip_on_first_run_auto_login_mode();
}

}  // namespace kestrix
