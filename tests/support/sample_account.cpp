#include "support/sample_account.h"

namespace kestrix::test {

AccountConfig sample_account(const std::string& name, const std::string& skey) {
  AccountConfig account;
  account.name = name;
  account.account_info.uin = "o0123456789";
  account.account_info.skey = skey;
  account.sDeviceID = "01234567-89ab-cdef-0123-456789abcdef";
  account.g_tk = "193485963";
  account.sDjcSign = "0a1b2c3d4e5f";
  return account;
}

CommonConfig quick_settings() {
  CommonConfig common;
  common.http_timeout = 5;
  common.retry.max_retry_count = 1;
  return common;
}

}  // namespace kestrix::test
