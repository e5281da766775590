// The shared endpoints, built from the deployment's host settings. The query and body templates
// are the services' own texts, character for character: empty keys, repeated keys and doubled
// ampersands included, since the services (and whatever stands in for them) see them as they are.
#include "service/urls.h"

#include "config/deployment.h"

namespace kestrix {

// "https://" + host + path + query template, joined without separators.
std::string endpoint_address(const std::string& host, const char* path, const char* query) {
  std::string url = "https://";
  url += host;
  url += path;
  url += query;
  return url;
}

Urls::Urls() {
  const DeploymentConfig& d = deployment();
  balance = endpoint_address(d.djc_app_host, "/cgi-bin/daoju/djcapp/v5/solo/jfcloud_flow.cgi",
                             "?&appVersion={appVersion}&p_tk={p_tk}&sDeviceID={sDeviceID}&weexVersion=0.9.4&platform=android&deviceModel=MIX%202&&method=balance&page=0&osVersion=Android-28&ch=10003&sVersionName=v4.1.6.0&appSource=android");

  // The AMS flow request: the caller names amesvr_host (the activity's host setting's value).
  amesvr =
      "https://{amesvr_host}/ams/ame/amesvr?ameVersion=0.3&sSDID={sSDID}&sMiloTag={sMiloTag}&sServiceType={sServiceType}&iActivityId={iActivityId}&sServiceDepartment={sServiceDepartment}&isXhrPost=true";
  amesvr_raw_data =
      "iActivityId={iActivityId}&g_tk={g_tk}&iFlowId={iFlowId}&package_id={package_id}&xhrPostKey=xhr_{millseconds}&eas_refer=http%3A%2F%2Fnoreferrer%2F%3Freqid%3D{uuid}%26version%3D23&lqlevel={lqlevel}&teamid={teamid}&weekDay={weekDay}&e_code=0&g_code=0&eas_url={eas_url}&xhr=1&sServiceDepartment={sServiceDepartment}&sServiceType={sServiceType}&sArea={sArea}&sRoleId={sRoleId}&uin={uin}&userId={userId}&token={token}&sRoleName={sRoleName}&serverId={serverId}&skey={skey}&nickName={nickName}&date={date}&dzid={dzid}&page={page}&iPackageId={iPackageId}";
}

}  // namespace kestrix
