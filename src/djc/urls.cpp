// The DJC catalogue, built from the deployment's host settings. The query and body templates are
// the app's own texts, character for character: empty keys, repeated keys and doubled ampersands
// included, since the services (and whatever stands in for them) see them as they are.
#include "djc/urls.h"

#include "config/deployment.h"
#include "service/urls.h"

namespace kestrix {

// Each address joins a host setting, a path and a query template whose {name} parts are filled in
// per request. Callers such as those in djc/gifts.cpp pass only the values of their own step;
// common ones such as appVersion, p_tk and sDeviceID are not among them. A placeholder renamed
// here must be renamed in its callers too.
DjcUrls::DjcUrls() {
  const DeploymentConfig& d = deployment();
  // Many addresses share this path, and `_service` selects the operation, so that value must stay
  // distinct for each of them.
  imsdk_login = endpoint_address(d.djc_app_host, "/daoju/igw/main/",
                                 "?_service=app.message.imsdk.login&appVersion={appVersion}&p_tk={p_tk}&sDeviceID={sDeviceID}&sDjcSign={sDjcSign}&osVersion=Android-28&ch=10003&sVersionName=v4.1.6.0&appSource=android");
  // Differs from imsdk_login only in the `_service` value.
  user_login_event = endpoint_address(d.djc_app_host, "/daoju/igw/main/",
                                      "?_service=app.login.user.first&appVersion={appVersion}&p_tk={p_tk}&sDeviceID={sDeviceID}&sDjcSign={sDjcSign}&osVersion=Android-28&ch=10003&sVersionName=v4.1.6.0&appSource=android");
  // Goes to a host of its own and carries neither the flow id nor sDjcSign in the query; both are
  // in the body, sign_raw_data. The iActivityId here and in that body are the same and must change
  // together. `MIX%202` is already percent-encoded, so encoding the finished address again would
  // turn it into `MIX%25202`.
  sign = endpoint_address(d.ams_comm_host, "/ams/ame/amesvr",
                          "?ameVersion=0.3&appVersion={appVersion}&p_tk={p_tk}&sDeviceID={sDeviceID}&sServiceType=dj&iActivityId=11117&sServiceDepartment=djc&set_info=newterminals&&weexVersion=0.9.4&platform=android&deviceModel=MIX%202&&appSource=android&ch=10003&osVersion=Android-28&sVersionName=v4.1.6.0");
  sign_reward_rule = endpoint_address(d.djc_app_host, "/daoju/igw/main/",
                                      "?_service=app.reward.sign.rule&appVersion={appVersion}&p_tk={p_tk}&sDeviceID={sDeviceID}&sDjcSign={sDjcSign}&output_format=json&&weexVersion=0.9.4&platform=android&deviceModel=MIX%202&&osVersion=Android-28&ch=10003&sVersionName=v4.1.6.0&appSource=android");
  // The task list and the reward claim below call the same script, and `optype` tells them apart.
  // Neither template has an sDjcSign placeholder.
  usertask = endpoint_address(d.djc_app_host, "/daoju/v3/api/we/usertaskv2/Usertask.php",
                              "?iAppId=1001&appVersion={appVersion}&p_tk={p_tk}&sDeviceID={sDeviceID}&_app_id=1001&output_format=json&_output_fmt=json&appid=1001&optype=get_usertask_list&osVersion=Android-28&ch=10003&sVersionName=v4.1.6.0&appSource=android");
  // Adds {iruleId}, the task whose reward is claimed, to what the task list sends.
  take_task_reward = endpoint_address(d.djc_app_host, "/daoju/v3/api/we/usertaskv2/Usertask.php",
                                      "?iAppId=1001&appVersion={appVersion}&iruleId={iruleId}&p_tk={p_tk}&sDeviceID={sDeviceID}&_app_id=1001&output_format=json&_output_fmt=json&appid=1001&optype=receive_usertask&osVersion=Android-28&ch=10003&sVersionName=v4.1.6.0&appSource=android");
  // {task_type} is the one value that names the reported task; the rest is the same for each
  // report.
  task_report = endpoint_address(d.djc_app_host, "/daoju/igw/main/",
                                 "?_service=app.task.report&appVersion={appVersion}&task_type={task_type}&p_tk={p_tk}&sDeviceID={sDeviceID}&sDjcSign={sDjcSign}&&weexVersion=0.9.4&platform=android&deviceModel=MIX%202&osVersion=Android-28&ch=10003&sVersionName=v4.1.6.0&appSource=android");
  // Uses the game host instead of the app host. The business code is fixed to dnf in two keys, so
  // the role and zone values filled in must be those of a DNF role.
  exchangeItems = endpoint_address(d.game_apps_host, "/cgi-bin/daoju/v3/hs/i_buy.cgi",
                                   "?&weexVersion=0.9.4&appVersion={appVersion}&iGoodsSeqId={iGoodsSeqId}&iZone={iZone}&lRoleId={lRoleId}&rolename={rolename}&p_tk={p_tk}&sDeviceID={sDeviceID}&sDjcSign={sDjcSign}&platform=android&deviceModel=MIX%202&&&_output_fmt=1&_plug_id=9800&_from=app&iActionId=2594&iActionType=26&_biz_code=dnf&biz=dnf&appid=1003&_app_id=1003&_cs=2&osVersion=Android-28&ch=10003&sVersionName=v4.1.6.0&appSource=android");
  // get_bind_role_list passes no values of its own, so each placeholder here must be one of the
  // common ones.
  query_bind_role_list = endpoint_address(d.djc_app_host, "/daoju/igw/main/",
                                          "?_service=app.role.bind_list&appVersion={appVersion}&p_tk={p_tk}&sDeviceID={sDeviceID}&sDjcSign={sDjcSign}&&weexVersion=0.9.4&platform=android&deviceModel=MIX%202&type=1&output_format=json&osVersion=Android-28&ch=10003&sVersionName=v4.1.6.0&appSource=android");
  // {bizcode} is the catalogue's `bizCode` of the mobile game, the same code that keys the
  // runner's role map.
  query_game_gift_bags = endpoint_address(d.djc_app_host, "/daoju/igw/main/",
                                          "?_service=app.package.list&bizcode={bizcode}&appVersion={appVersion}&p_tk={p_tk}&sDeviceID={sDeviceID}&sDjcSign={sDjcSign}&output_format=json&optype=get_user_package_list&appid=1001&&weexVersion=0.9.4&platform=android&deviceModel=MIX%202&showType=qq&osVersion=Android-28&ch=10003&sVersionName=v4.1.6.0&appSource=android");
  // The member name is spelled this way in its caller as well. take_mobile_game_gift supplies
  // eight values in another order than they appear here, so they are matched by name, not by
  // position.
  recieve_game_gift = endpoint_address(d.djc_app_host, "/daoju/igw/main/",
                                       "?_service=app.package.receive&bizcode={bizcode}&appVersion={appVersion}&iruleId={iruleId}&sPartition={sPartition}&roleCode={roleCode}&sRoleName={sRoleName}&channelID={channelID}&channelKey={channelKey}&systemID={systemID}&p_tk={p_tk}&sDeviceID={sDeviceID}&sDjcSign={sDjcSign}&&weexVersion=0.9.4&platform=android&deviceModel=MIX%202&appid=1001&output_format=json&optype=receive_usertask_game&osVersion=Android-28&ch=10003&sVersionName=v4.1.6.0&appSource=android");
  // Paging and ordering are fixed in the template, and make_wish takes the first item of the
  // answer. Changing `page`, `orderby` or `ordertype` can therefore change which item is wished
  // for.
  query_wish_goods_list = endpoint_address(d.djc_app_host, "/daoju/igw/main/",
                                           "?_service=app.goods.list&appVersion={appVersion}&p_tk={p_tk}&plat={plat}&biz={biz}&sDeviceID={sDeviceID}&sDjcSign={sDjcSign}&output_format=json&&weexVersion=0.9.4&deviceModel=MIX%202&&wishing=1&view=biz_portal&page=1&ordertype=desc&orderby=dtModifyTime&osVersion=Android-28&ch=10003&sVersionName=v4.1.6.0&appSource=android");
  // {appUid} is the account number that uin2qq derives from the configured uin. The reply's
  // `data.list` supplies the sKeyId values that delete_wish needs.
  query_wish = endpoint_address(d.djc_app_host, "/daoju/igw/main/",
                                "?_service=app.demand.user.demand&&weexVersion=0.9.4&platform=android&deviceModel=MIX%202&_app_id=1001&_biz_code=&pn=1&ps=5&appUid={appUid}&sDeviceID={sDeviceID}&appVersion={appVersion}&p_tk={p_tk}&osVersion=Android-28&ch=10003&sVersionName=v4.1.6.0&appSource=android&sDjcSign={sDjcSign}");
  // {p_tk} appears twice and both places need the same value. `output_format` is also given twice,
  // first as jsonp and then as json.
  delete_wish = endpoint_address(d.game_apps_host, "/daoju/djcapp/v5/demand/DemandDelete.php",
                                 "?output_format=jsonp&iAppId=1001&_app_id=1001&p_tk={p_tk}&output_format=json&_output_fmt=json&sKeyId={sKeyId}&sDeviceID={sDeviceID}&appVersion={appVersion}&p_tk={p_tk}&osVersion=Android-28&ch=10003&sVersionName=v4.1.6.0&appSource=android");
  // Ten of the placeholders come from wish_parameters. The zone description, role name and dream
  // text arrive already form-encoded, so encoding them again while filling the template would
  // garble them. {p_tk} occurs twice here as well.
  make_wish = endpoint_address(d.djc_app_host, "/daoju/igw/main/",
                               "?_service=app.demand.create&p_tk={p_tk}&iActionId={iActionId}&iGoodsId={iGoodsId}&sBizCode={sBizCode}&partition={partition}&iZoneId={iZoneId}&platid={platid}&sZoneDesc={sZoneDesc}&sRoleId={sRoleId}&sRoleName={sRoleName}&sGetterDream={sGetterDream}&sDeviceID={sDeviceID}&appVersion={appVersion}&p_tk={p_tk}&sDjcSign={sDjcSign}&iAppId=1001&_app_id=1001&osVersion=Android-28&ch=10003&sVersionName=v4.1.6.0&appSource=android");
  // A request body rather than an address, hence no host and no leading question mark. It carries
  // what the sign address leaves out: {g_tk}, {iFlowId}, {month} and {sDjcSign}. {iFlowId} selects
  // the flow, so the same template serves different sign-in flows.
  sign_raw_data =
      "appVersion={appVersion}&g_tk={g_tk}&iFlowId={iFlowId}&month={month}&p_tk={p_tk}&sDeviceID={sDeviceID}&sDjcSign={sDjcSign}&sign_version=1.0&ch=10003&iActivityId=11117&osVersion=Android-28&sVersionName=v4.1.6.0&sServiceDepartment=djc&sServiceType=dj&appSource=android";
}

}  // namespace kestrix
