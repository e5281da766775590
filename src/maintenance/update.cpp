/*
 * Looks up the newest version on two project pages and offers it to the user. get_update_info
 * fetches both pages and leaves the reading to parse_update_pages; it lets every failure through.
 * Its two callers absorb them: check_update_on_start logs the error and returns an empty string,
 * get_netdisk_addr falls back to the share page.
 */
#include "maintenance/update.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include <fmt/format.h>

#include "config/deployment.h"
#include "config/version.h"
#include "core/desktop.h"
#include "core/http_client.h"
#include "core/log.h"
#include "maintenance/charset.h"

namespace kestrix {

namespace {

// HTTP header names ignore case. The form of std::equal with both end iterators also compares the
// lengths, and the casts are needed because tolower is undefined for negative char values.
bool same_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

std::string content_type_of(const http::Response& response) {
  for (const auto& [name, value] : response.headers) {
    if (same_name(name, "Content-Type")) return value;
  }
  return "";
}

// The page's text as UTF-8, read in the charset that its server declares.
std::string fetch_page(const std::string& url) {
  http::Request request;
  request.url = url;
  request.timeout_seconds = kUpdatePageTimeoutSeconds;
  http::Response response;
  try {
    response = http::perform(request);
  } catch (const http::TransportError& e) {
    throw std::runtime_error(fmt::format("访问{}失败：{}", url, e.what()));
  }
  // An error status comes back as an ordinary response, so without this check the text of a 404
  // page would be searched for versions.
  if (response.status >= 400) {
    throw std::runtime_error(fmt::format("访问{}失败，HTTP状态码为{}", url, response.status));
  }
  return decode_to_utf8(response.body, charset_of_content_type(content_type_of(response)));
}

void offer_update(const UpdateInfo& info) {
  KLOG_INFO("当前版本为{}，已有最新版本{}，更新内容为{}", now_version, info.latest_version,
            info.update_message);
  const auto services = desktop();
  // Stays true where no question is asked, so outside Windows the link is opened straight away.
  bool update = true;
  if (services->is_windows()) {
    update = services->message_box(fmt::format("当前版本为{}，已有最新版本{}. 你需要更新吗?\n{}", now_version,
                                               info.latest_version, info.update_message),
                                   "更新", MessageBoxStyle::OkCancel);
  }
  if (update) {
    services->open_url(info.netdisk_link);
    services->message_box(fmt::format("蓝奏云网盘提取码为： {}", info.netdisk_passcode), "蓝奏云网盘提取码",
                          MessageBoxStyle::Information);
  } else {
    services->message_box(
        "如果想停留在当前版本，不想每次启动都弹出前面这个提醒更新的框框，"
        "可以前往config.toml，将check_update_on_start的值设为false即可",
        "取消启动时自动检查更新方法", MessageBoxStyle::Information);
  }
}

}  // namespace

UpdateInfo get_update_info(const CommonConfig& common) {
  // The requests run one after the other, and a failure here means the readme is never asked for.
  const std::string changelog = fetch_page(common.changelog_page);
  const std::string readme = fetch_page(common.readme_page);
  return parse_update_pages(changelog, readme);
}

std::string check_update_on_start(const CommonConfig& common) {
  try {
    if (!common.check_update_on_start) {
      KLOG_WARNING("启动时检查更新被禁用，若需启用请在config.toml中设置");
      return "";
    }
    const UpdateInfo info = get_update_info(common);
    // Equal or older versions on the page end here as well: with 4.3.0 running, both 4.3.0 and
    // 4.2.9 give false. A version with a part that isn't a number throws and is logged below.
    if (!need_update(now_version, info.latest_version)) {
      KLOG_INFO("当前版本{}已是最新版本，无需更新", now_version);
      return "";
    }
    offer_update(info);
    // Returned whether the user accepted or declined.
    return info.latest_version;
  } catch (const std::exception& e) {
    KLOG_ERROR("更新版本失败, 错误为{}", e.what());
    return "";
  }
}

const std::string& netdisk_share_page() { return deployment().netdisk_share_page; }

std::string get_netdisk_addr(const CommonConfig& common) {
  try {
    return get_update_info(common).netdisk_link;
  } catch (const std::exception&) {
    return netdisk_share_page();
  }
}

}  // namespace kestrix
