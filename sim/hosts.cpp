/*
 * Maps deployment settings to local host names and back by scanning one fixed table.
 * host_setting_value builds the address handed out for a setting, and setting_of_host_header turns
 * the Host header of a later request back into that setting.
 */
#include "hosts.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

namespace kestrix::sim {

const std::vector<HostEntry>& host_table() {
  // Built once on first use and kept until exit, so references to it stay valid.
  static const std::vector<HostEntry> table = {
      {"djc_app_host", "djcapp.localhost"},
      {"game_apps_host", "gameapps.localhost"},
      {"ams_comm_host", "amscomm.localhost"},
      {"ams_act_host", "amsact.localhost"},
      {"daoju_site_host", "daoju.localhost"},
      {"dnf_site_host", "dnfsite.localhost"},
      {"dnf_act_host", "dnfact.localhost"},
      {"dnf_helper_site_host", "dnfhelper.localhost"},
      {"game_credit_host", "gamecredit.localhost"},
      {"video_activity_host", "videoact.localhost"},
      {"video_site_host", "videosite.localhost"},
      {"xinyue_site_host", "xinyue.localhost"},
      {std::string(kCounterSetting), "counter.localhost"},
      {std::string(kPagesSetting), "pages.localhost"},
  };
  return table;
}

std::string host_name(std::string_view setting) {
  for (const auto& e : host_table())
    if (e.setting == setting) return e.name;
  return "";
}

std::string host_setting_value(std::string_view setting, int port) {
  std::string value = fmt::format("{}:{}", host_name(setting), port);
  if (setting == kCounterSetting) return "https://" + value;
  return value;
}

std::string setting_of_host_header(std::string_view host_header) {
  // The port goes first so that a trailing dot becomes the last character:
  // "DJCAPP.localhost.:8443" ends up as "djcapp.localhost".
  std::string host(host_header.substr(0, host_header.rfind(':') == std::string_view::npos
                                             ? host_header.size()
                                             : host_header.rfind(':')));
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (!host.empty() && host.back() == '.') host.pop_back();
  for (const auto& e : host_table())
    if (e.name == host) return e.setting;
  return "";
}

}  // namespace kestrix::sim
