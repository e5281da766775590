// The account and shared settings of a unit test that sends through an AccountRunner.
#pragma once

#include <string>

#include "config/config.h"

namespace kestrix::test {

// QQ number 123456789 ("o0123456789") with `skey`, a fixed device id, and the g_tk of the skey
// "abc" with a fixed DJC signature: the tokens are written out rather than derived, so that a
// test knows the values its requests carry whatever skey it picks.
AccountConfig sample_account(const std::string& name, const std::string& skey = "abc");

// One attempt of each request, given up after 5 seconds: a server that fails or doesn't answer
// fails the test at once.
CommonConfig quick_settings();

}  // namespace kestrix::test
