// The account overview table is not printed by this version of the program yet.
#include "app/overview.h"

namespace kestrix {

void show_accounts_status(Config&, const std::string&) {}

}  // namespace kestrix
