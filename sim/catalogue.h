// The endpoints the program calls, as the services know them: method, host setting, path and
// the exact query template (keys in order, fixed values, {name} where the client fills a value),
// plus the two form-body templates. A request must reproduce its entry's template.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrix::sim::catalogue {

struct Entry {
  std::string name;          // the client's name of the entry, e.g. "balance"
  std::string method;        // "GET" or "POST"
  std::string host_setting;  // e.g. "djc_app_host"; "" for amesvr, whose host the activity names
  std::string path;
  std::string query;         // the query template without its "?"
};

// Every entry, in catalogue order.
const std::vector<Entry>& entries();

// The entry of this name; throws std::out_of_range for an unknown name.
const Entry& entry(std::string_view name);

// The `_service` value of a DJC gateway entry ("" when its query has none).
std::string service_of(const Entry& e);

// The DJC gateway path whose entries are told apart by their `_service` query value.
inline constexpr std::string_view kGatewayPath = "/daoju/igw/main/";

// Body of the DJC sign-in flow (sent to the `sign` entry).
extern const std::string_view sign_raw_data;
// Body of an AMS activity flow: 28 fields in this order.
extern const std::string_view amesvr_raw_data;

// The DJC sign-in activity, reached on its own `sign` entry.
inline constexpr std::string_view kSignActivityId = "11117";

}  // namespace kestrix::sim::catalogue
