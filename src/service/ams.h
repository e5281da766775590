// AMS activity flows: one button of an activity page is one POST to the activity's AMS host, with
// the activity named in the query and a 28-field form body. Every AMS activity the run reaches is
// described by an `AmsActivity` in its own subsystem's folder; this is the one way to send a flow.
#pragma once

#include <string>

#include "core/json_fwd.h"
#include "service/account_runner.h"

namespace kestrix {

// The fixed settings of one AMS activity.
struct AmsActivity {
  std::string iActivityId;
  std::string host;                // value of the activity's host setting
  std::string sServiceType;
  std::string sServiceDepartment;
  std::string eas_url;             // the activity's page address, form-encoded
};

// A page address as the activity's body carries it: given with the http scheme, as the pages
// themselves report it, and form-encoded.
std::string ams_page_address(const std::string& host, const char* path);

// The body of one flow of `activity`: the catalogue's 28-field template filled with the
// activity's own values and iFlowId, then `values` (the fields this flow sets), every other field
// empty or from the default table.
std::string ams_flow_data(const AccountRunner& runner, const AmsActivity& activity,
                          const std::string& iFlowId, const FormatValues& values = {});

// Sends one flow whose body is already built: the amesvr address filled for the activity, with a
// MILO tag made now for the activity id and flow id. Returns the reply.
Json ams_flow(AccountRunner& runner, const AmsActivity& activity, const std::string& ctx,
              const std::string& iFlowId, const std::string& data, bool print_res = true);

}  // namespace kestrix
