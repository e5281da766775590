// The endpoints every subsystem shares, filled with `AccountRunner::format`: the bean balance
// (which also tells whether the skey is valid) and the AMS flow request. Each subsystem keeps its
// own endpoints in its own folder (djc/urls.h, activities/gift_urls.h). An address is "https://"
// + the host of its deployment setting + path + query template; the `{name}` placeholders are left
// for the filling. A catalogue is built from the deployment settings of the moment it is
// constructed and never changes afterwards.
#pragma once

#include <string>

namespace kestrix {

// "https://" + host + path + query template, joined without separators.
std::string endpoint_address(const std::string& host, const char* path, const char* query);

struct Urls {
  // Reads the host settings from deployment().
  Urls();

  // The DJC app gateway's bean balance (djc_app_host).
  std::string balance;

  // AMS activity flow: the address (the caller names amesvr_host) and its 28-field body.
  std::string amesvr;
  std::string amesvr_raw_data;
};

}  // namespace kestrix
