/*
 * Joins the deployment hosts with fixed paths and query templates when a catalogue is constructed;
 * later changes to the settings don't reach it. Names in braces are placeholders for the request,
 * so renaming one means changing its callers as well.
 */
#include "activities/gift_urls.h"

#include "config/deployment.h"
#include "service/urls.h"

namespace kestrix {

GiftUrls::GiftUrls() {
  const DeploymentConfig& d = deployment();
  heizuan_gift = endpoint_address(d.dnf_act_host, "/mtask/lottery/",
                                  "?r={rand}&serviceType=dnf&channelId=1&actIdList=44c24e");
  credit_gift = endpoint_address(d.dnf_act_host, "/mtask/lottery/",
                                 "?r={rand}&serviceType=dnf&channelId=1&actIdList=13c48b");
  credit_xinyue_gift = endpoint_address(d.game_credit_host, "/api/qq/proxy/credit_xinyue_gift",
                                        "?gift_group={gift_group}");
  qq_video = endpoint_address(d.video_activity_host, "/fcgi-bin/asyn_activity",
                              "?act_id={act_id}&module_id={module_id}&type={type}&option={option}&ptag=dnf&otype=xjson&_ts={millseconds}");
}

}  // namespace kestrix
