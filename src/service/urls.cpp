// The endpoint catalogue, built from the deployment's host settings. The query and body templates
// are the services' own texts, character for character: empty keys, repeated keys and doubled
// ampersands included, since the services (and whatever stands in for them) see them as they are.
#include "service/urls.h"

#include "config/deployment.h"

namespace kestrix {
namespace {

// "https://" + host + path + query template, joined without separators.
std::string address(const std::string& host, const char* path, const char* query) {
  std::string url = "https://";
  url += host;
  url += path;
  url += query;
  return url;
}

}  // namespace

Urls::Urls() {
  const DeploymentConfig& d = deployment();

  balance = address(d.djc_app_host, "/cgi-bin/daoju/djcapp/v5/solo/jfcloud_flow.cgi",
                    "?&appVersion={appVersion}&p_tk={p_tk}&sDeviceID={sDeviceID}&weexVersion=0.9.4&platform=android&deviceModel=MIX%202&&method=balance&page=0&osVersion=Android-28&ch=10003&sVersionName=v4.1.6.0&appSource=android");
  imsdk_login = address(d.djc_app_host, "/daoju/igw/main/",
                        "?_service=app.message.imsdk.login&appVersion={appVersion}&p_tk={p_tk}&sDeviceID={sDeviceID}&sDjcSign={sDjcSign}&osVersion=Android-28&ch=10003&sVersionName=v4.1.6.0&appSource=android");
  user_login_event = address(d.djc_app_host, "/daoju/igw/main/",
                             "?_service=app.login.user.first&appVersion={appVersion}&p_tk={p_tk}&sDeviceID={sDeviceID}&sDjcSign={sDjcSign}&osVersion=Android-28&ch=10003&sVersionName=v4.1.6.0&appSource=android");
  sign = address(d.ams_comm_host, "/ams/ame/amesvr",
                 "?ameVersion=0.3&appVersion={appVersion}&p_tk={p_tk}&sDeviceID={sDeviceID}&sServiceType=dj&iActivityId=11117&sServiceDepartment=djc&set_info=newterminals&&weexVersion=0.9.4&platform=android&deviceModel=MIX%202&&appSource=android&ch=10003&osVersion=Android-28&sVersionName=v4.1.6.0");
  sign_reward_rule = address(d.djc_app_host, "/daoju/igw/main/",
                             "?_service=app.reward.sign.rule&appVersion={appVersion}&p_tk={p_tk}&sDeviceID={sDeviceID}&sDjcSign={sDjcSign}&output_format=json&&weexVersion=0.9.4&platform=android&deviceModel=MIX%202&&osVersion=Android-28&ch=10003&sVersionName=v4.1.6.0&appSource=android");
  usertask = address(d.djc_app_host, "/daoju/v3/api/we/usertaskv2/Usertask.php",
                     "?iAppId=1001&appVersion={appVersion}&p_tk={p_tk}&sDeviceID={sDeviceID}&_app_id=1001&output_format=json&_output_fmt=json&appid=1001&optype=get_usertask_list&osVersion=Android-28&ch=10003&sVersionName=v4.1.6.0&appSource=android");
  take_task_reward = address(d.djc_app_host, "/daoju/v3/api/we/usertaskv2/Usertask.php",
                             "?iAppId=1001&appVersion={appVersion}&iruleId={iruleId}&p_tk={p_tk}&sDeviceID={sDeviceID}&_app_id=1001&output_format=json&_output_fmt=json&appid=1001&optype=receive_usertask&osVersion=Android-28&ch=10003&sVersionName=v4.1.6.0&appSource=android");
  task_report = address(d.djc_app_host, "/daoju/igw/main/",
                        "?_service=app.task.report&appVersion={appVersion}&task_type={task_type}&p_tk={p_tk}&sDeviceID={sDeviceID}&sDjcSign={sDjcSign}&&weexVersion=0.9.4&platform=android&deviceModel=MIX%202&osVersion=Android-28&ch=10003&sVersionName=v4.1.6.0&appSource=android");
  exchangeItems = address(d.game_apps_host, "/cgi-bin/daoju/v3/hs/i_buy.cgi",
                          "?&weexVersion=0.9.4&appVersion={appVersion}&iGoodsSeqId={iGoodsSeqId}&iZone={iZone}&lRoleId={lRoleId}&rolename={rolename}&p_tk={p_tk}&sDeviceID={sDeviceID}&sDjcSign={sDjcSign}&platform=android&deviceModel=MIX%202&&&_output_fmt=1&_plug_id=9800&_from=app&iActionId=2594&iActionType=26&_biz_code=dnf&biz=dnf&appid=1003&_app_id=1003&_cs=2&osVersion=Android-28&ch=10003&sVersionName=v4.1.6.0&appSource=android");
  query_bind_role_list = address(d.djc_app_host, "/daoju/igw/main/",
                                 "?_service=app.role.bind_list&appVersion={appVersion}&p_tk={p_tk}&sDeviceID={sDeviceID}&sDjcSign={sDjcSign}&&weexVersion=0.9.4&platform=android&deviceModel=MIX%202&type=1&output_format=json&osVersion=Android-28&ch=10003&sVersionName=v4.1.6.0&appSource=android");
  query_game_gift_bags = address(d.djc_app_host, "/daoju/igw/main/",
                                 "?_service=app.package.list&bizcode={bizcode}&appVersion={appVersion}&p_tk={p_tk}&sDeviceID={sDeviceID}&sDjcSign={sDjcSign}&output_format=json&optype=get_user_package_list&appid=1001&&weexVersion=0.9.4&platform=android&deviceModel=MIX%202&showType=qq&osVersion=Android-28&ch=10003&sVersionName=v4.1.6.0&appSource=android");
  recieve_game_gift = address(d.djc_app_host, "/daoju/igw/main/",
                              "?_service=app.package.receive&bizcode={bizcode}&appVersion={appVersion}&iruleId={iruleId}&sPartition={sPartition}&roleCode={roleCode}&sRoleName={sRoleName}&channelID={channelID}&channelKey={channelKey}&systemID={systemID}&p_tk={p_tk}&sDeviceID={sDeviceID}&sDjcSign={sDjcSign}&&weexVersion=0.9.4&platform=android&deviceModel=MIX%202&appid=1001&output_format=json&optype=receive_usertask_game&osVersion=Android-28&ch=10003&sVersionName=v4.1.6.0&appSource=android");
  query_wish_goods_list = address(d.djc_app_host, "/daoju/igw/main/",
                                  "?_service=app.goods.list&appVersion={appVersion}&p_tk={p_tk}&plat={plat}&biz={biz}&sDeviceID={sDeviceID}&sDjcSign={sDjcSign}&output_format=json&&weexVersion=0.9.4&deviceModel=MIX%202&&wishing=1&view=biz_portal&page=1&ordertype=desc&orderby=dtModifyTime&osVersion=Android-28&ch=10003&sVersionName=v4.1.6.0&appSource=android");
  query_wish = address(d.djc_app_host, "/daoju/igw/main/",
                       "?_service=app.demand.user.demand&&weexVersion=0.9.4&platform=android&deviceModel=MIX%202&_app_id=1001&_biz_code=&pn=1&ps=5&appUid={appUid}&sDeviceID={sDeviceID}&appVersion={appVersion}&p_tk={p_tk}&osVersion=Android-28&ch=10003&sVersionName=v4.1.6.0&appSource=android&sDjcSign={sDjcSign}");
  delete_wish = address(d.game_apps_host, "/daoju/djcapp/v5/demand/DemandDelete.php",
                        "?output_format=jsonp&iAppId=1001&_app_id=1001&p_tk={p_tk}&output_format=json&_output_fmt=json&sKeyId={sKeyId}&sDeviceID={sDeviceID}&appVersion={appVersion}&p_tk={p_tk}&osVersion=Android-28&ch=10003&sVersionName=v4.1.6.0&appSource=android");
  make_wish = address(d.djc_app_host, "/daoju/igw/main/",
                      "?_service=app.demand.create&p_tk={p_tk}&iActionId={iActionId}&iGoodsId={iGoodsId}&sBizCode={sBizCode}&partition={partition}&iZoneId={iZoneId}&platid={platid}&sZoneDesc={sZoneDesc}&sRoleId={sRoleId}&sRoleName={sRoleName}&sGetterDream={sGetterDream}&sDeviceID={sDeviceID}&appVersion={appVersion}&p_tk={p_tk}&sDjcSign={sDjcSign}&iAppId=1001&_app_id=1001&osVersion=Android-28&ch=10003&sVersionName=v4.1.6.0&appSource=android");
  heizuan_gift = address(d.dnf_act_host, "/mtask/lottery/",
                         "?r={rand}&serviceType=dnf&channelId=1&actIdList=44c24e");
  credit_gift = address(d.dnf_act_host, "/mtask/lottery/",
                        "?r={rand}&serviceType=dnf&channelId=1&actIdList=13c48b");
  credit_xinyue_gift = address(d.game_credit_host, "/api/qq/proxy/credit_xinyue_gift",
                               "?gift_group={gift_group}");
  qq_video = address(d.video_activity_host, "/fcgi-bin/asyn_activity",
                     "?act_id={act_id}&module_id={module_id}&type={type}&option={option}&ptag=dnf&otype=xjson&_ts={millseconds}");
  sign_raw_data =
      "appVersion={appVersion}&g_tk={g_tk}&iFlowId={iFlowId}&month={month}&p_tk={p_tk}&sDeviceID={sDeviceID}&sDjcSign={sDjcSign}&sign_version=1.0&ch=10003&iActivityId=11117&osVersion=Android-28&sVersionName=v4.1.6.0&sServiceDepartment=djc&sServiceType=dj&appSource=android";

  // The AMS flow request: the caller names amesvr_host (the activity's host setting's value).
  amesvr =
      "https://{amesvr_host}/ams/ame/amesvr?ameVersion=0.3&sSDID={sSDID}&sMiloTag={sMiloTag}&sServiceType={sServiceType}&iActivityId={iActivityId}&sServiceDepartment={sServiceDepartment}&isXhrPost=true";
  amesvr_raw_data =
      "iActivityId={iActivityId}&g_tk={g_tk}&iFlowId={iFlowId}&package_id={package_id}&xhrPostKey=xhr_{millseconds}&eas_refer=http%3A%2F%2Fnoreferrer%2F%3Freqid%3D{uuid}%26version%3D23&lqlevel={lqlevel}&teamid={teamid}&weekDay={weekDay}&e_code=0&g_code=0&eas_url={eas_url}&xhr=1&sServiceDepartment={sServiceDepartment}&sServiceType={sServiceType}&sArea={sArea}&sRoleId={sRoleId}&uin={uin}&userId={userId}&token={token}&sRoleName={sRoleName}&serverId={serverId}&skey={skey}&nickName={nickName}&date={date}&dzid={dzid}&page={page}&iPackageId={iPackageId}";

  iActivityId_xinyue_battle_ground = "166962";
  iActivityId_xinyue_sailiyam = "339263";
  iActivityId_dnf_female_mage_awaken = "336524";
}

}  // namespace kestrix
