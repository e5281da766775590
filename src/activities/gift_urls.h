// The gift and activity endpoints outside the DJC app, filled with `AccountRunner::format`: each
// address is "https://" + the host of its deployment setting + path + query template. A runner
// builds the catalogue (`runner.catalogue<GiftUrls>()`) from the deployment settings of the moment
// it is first asked for.
#pragma once

#include <string>

namespace kestrix {

struct GiftUrls {
  // Reads the host settings from deployment().
  GiftUrls();

  std::string heizuan_gift;        // black-diamond gift (dnf_act_host)
  std::string credit_gift;         // credit gift (dnf_act_host)
  std::string credit_xinyue_gift;  // high-credit club gift (game_credit_host): gift_group
  std::string qq_video;            // video activity (video_activity_host)
};

}  // namespace kestrix
