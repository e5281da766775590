// An account's credentials over their life: the expiry test through the balance query, and the
// renewal by the account's login mode (by hand, QR login or automatic login in a browser).
#pragma once

#include "core/json_fwd.h"
#include "service/account_runner.h"

namespace kestrix {

// Renews the account's skey by its login mode when the balance query says it has expired.
void check_skey_expired(AccountRunner& runner);

// Renewal by login mode; `query_data` is the balance reply that showed the expiry.
void update_skey(AccountRunner& runner, const Json& query_data);
// Shows how to copy the skey from a browser, opens the editor and the page, then exits -1.
void update_skey_by_hand(AccountRunner& runner, const Json& query_data);
void update_skey_qr_login(AccountRunner& runner, const Json& query_data);
void update_skey_auto_login(AccountRunner& runner, const Json& query_data);

}  // namespace kestrix
