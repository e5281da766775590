// The host names of the stand-in: every host setting of the deployment gets its own name under
// ".localhost" (curl and Chromium resolve those to loopback by themselves), all served by the
// one HTTPS port of the stand-in and told apart by the Host header.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrix::sim {

// One host the stand-in answers: the deployment setting it stands for and its name.
struct HostEntry {
  std::string setting;  // e.g. "djc_app_host"; "pages" for the readme/changelog pages
  std::string name;     // e.g. "djcapp.localhost"
};

// Setting name of the counter store's base address (its value is a whole https address).
inline constexpr std::string_view kCounterSetting = "counter_service_host";
// Pseudo setting of the host that serves the readme and changelog pages.
inline constexpr std::string_view kPagesSetting = "pages";

// Every host of the stand-in, the deployment's host settings first, in the order of the
// deployment file.
const std::vector<HostEntry>& host_table();

// The host name of a setting ("" when unknown).
std::string host_name(std::string_view setting);

// The value the deployment gets for a setting: "<name>:<port>", or for the counter store
// "https://<name>:<port>".
std::string host_setting_value(std::string_view setting, int port);

// The setting whose host a Host header names (port ignored, case-insensitive); "" when unknown.
std::string setting_of_host_header(std::string_view host_header);

}  // namespace kestrix::sim
