// Settings of the deployment, read at start-up from deployment.toml beside the program: the
// service hosts, the DJC signing key, the usage-counter store, the netdisk page, the feedback
// group, an extra CA file, and the browser, archiver and editor programs of the browser login.
// They are never literals in the code that uses them; the stand-in services write their own file.
#pragma once

#include <string>
#include <vector>

#include "config/record.h"

namespace kestrix {

// Why a setting that goes into a request header (the Referer's host, the counter store's id and
// key) can't (header_value_problem); "" when it can.
std::string header_setting_problem(const std::string& value);

struct DeploymentConfig : Record<DeploymentConfig> {
  // Service hosts.
  std::string djc_app_host = "djcapp.game.qq.com";
  std::string game_apps_host = "apps.game.qq.com";
  std::string ams_comm_host = "comm.ams.game.qq.com";
  std::string ams_act_host = "act.game.qq.com";
  std::string daoju_site_host = "daoju.qq.com";
  std::string dnf_site_host = "dnf.qq.com";
  std::string dnf_act_host = "dnf.qq.com";
  std::string dnf_helper_site_host = "mwegame.qq.com";
  std::string game_credit_host = "gamecredit.qq.com";
  std::string video_activity_host = "vip.video.qq.com";
  std::string video_site_host = "v.qq.com";
  std::string xinyue_site_host = "xinyue.qq.com";

  // The AES key of the DJC signature (16 lower-case letters and digits). No built-in value: the
  // key is supplied by deployment.toml only, and signing fails with a clear message without it.
  std::string djc_aes_key;

  // The usage-counter store (LeanCloud data storage); an empty host turns counting off.
  std::string counter_service_host;
  std::string counter_app_id;
  std::string counter_app_key;

  std::string netdisk_share_page = "https://kestrix.lanzoui.com/b/kestrix";
  std::string feedback_group = "786502461";

  // An extra PEM file of trusted CA certificates; empty: the system's certificates only.
  std::string ca_file;

  // Programs of the browser login, relative to the working directory or absolute.
#ifdef _WIN32
  std::string chromedriver_path = "chromedriver_85.0.4183.87.exe";
  std::string chrome_path;  // empty: the Chrome installed on the machine
#else
  std::string chromedriver_path = "/usr/bin/chromedriver";
  std::string chrome_path = "/usr/bin/chromium";
#endif
  std::string portable_chrome_archive = "chrome_portable_85.0.4183.59.7z";
  std::string portable_chrome_dir = "chrome_portable_85.0.4183.59";
  std::string portable_chrome_exe = "chrome_portable_85.0.4183.59/chrome.exe";
  std::string archiver_path = "bandizip_portable/bz.exe";
  std::string editor_path = "npp_portable/notepad++.exe";
  // Extra command-line arguments for every browser the login starts (e.g. "--no-sandbox" where
  // Chromium runs as root in a container); none by default.
  std::vector<std::string> browser_extra_args;

  KFIELDS(KFIELD(djc_app_host), KFIELD(game_apps_host), KFIELD(ams_comm_host), KFIELD(ams_act_host),
          KFIELD(daoju_site_host).checked(header_setting_problem), KFIELD(dnf_site_host), KFIELD(dnf_act_host),
          KFIELD(dnf_helper_site_host), KFIELD(game_credit_host), KFIELD(video_activity_host),
          KFIELD(video_site_host), KFIELD(xinyue_site_host), KFIELD(djc_aes_key).secret(),
          KFIELD(counter_service_host), KFIELD(counter_app_id).checked(header_setting_problem),
          KFIELD(counter_app_key).checked(header_setting_problem).secret(),
          KFIELD(netdisk_share_page), KFIELD(feedback_group), KFIELD(ca_file),
          KFIELD(chromedriver_path), KFIELD(chrome_path), KFIELD(portable_chrome_archive),
          KFIELD(portable_chrome_dir), KFIELD(portable_chrome_exe), KFIELD(archiver_path),
          KFIELD(editor_path), KFIELD(browser_extra_args))
};

// The process's deployment settings (built-in defaults until load_deployment).
DeploymentConfig& deployment();

// The path that load_deployment was last given ("deployment.toml" before), for messages that
// name the file a missing setting should come from.
const std::string& deployment_path();

// Applies the file at `path` to deployment(). A missing file keeps the current values; a file
// that isn't valid TOML, or has a value of the wrong type, throws std::runtime_error with the
// parser's description (the caller reports it and ends the program before the run). Keys that
// the deployment doesn't read get a WARNING each, as in config.toml.
void load_deployment(const std::string& path = "deployment.toml");

}  // namespace kestrix
