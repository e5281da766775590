#include "service/ams.h"

#include "core/http_client.h"
#include "core/json.h"

namespace kestrix {

std::string ams_page_address(const std::string& host, const char* path) {
  return http::form_encode("http://" + host + path);
}

std::string ams_flow_data(const AccountRunner& runner, const AmsActivity& activity,
                          const std::string& iFlowId, const FormatValues& values) {
  FormatValues all = {{"sServiceDepartment", activity.sServiceDepartment},
                      {"sServiceType", activity.sServiceType},
                      {"eas_url", activity.eas_url},
                      {"iActivityId", activity.iActivityId},
                      {"iFlowId", iFlowId}};
  // Appended last because the filling takes the last value given for a name: an iFlowId in
  // `values` would override the argument.
  all.insert(all.end(), values.begin(), values.end());
  return runner.format(runner.urls().amesvr_raw_data, all);
}

Json ams_flow(AccountRunner& runner, const AmsActivity& activity, const std::string& ctx,
              const std::string& iFlowId, const std::string& data, bool print_res) {
  const std::string sMiloTag = runner.make_s_milo_tag(activity.iActivityId, iFlowId);
  // Only the address is filled here; iFlowId reaches just the tag, so `data` must already carry
  // the same one.
  return runner.post(ctx, runner.urls().amesvr, data,
                     {{"amesvr_host", activity.host},
                      {"sServiceDepartment", activity.sServiceDepartment},
                      {"sServiceType", activity.sServiceType},
                      {"iActivityId", activity.iActivityId},
                      {"sMiloTag", sMiloTag}},
                     print_res);
}

}  // namespace kestrix
