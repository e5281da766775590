// The project's readme and changelog pages on the pages host: the update check reads the
// download links of the readme and the versions and notes of the changelog. The newest version
// on the changelog is the scenario's latest_version.
#include <fmt/format.h>

#include "hosts.h"
#include "services.h"

namespace kestrix::sim {

namespace {

Reply readme(Exchange& ex) {
  std::string base = "https://" + ex.sim.settings.host_value(kPagesSetting);
  return Reply::page(fmt::format(
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>kestrix</title></head><body>\n"
      "<h1>kestrix</h1>\n<h2>下载</h2>\n"
      "<p>链接: <a href=\"{0}/download/a\" rel=\"nofollow\">{0}/download/a</a> 提取码: a1b2</p>\n"
      "<p>链接: <a href=\"{0}/download/b\" rel=\"nofollow\">{0}/download/b</a> 提取码: c3d4</p>\n"
      "</body></html>\n",
      base));
}

Reply changelog(Exchange& ex) {
  return Reply::page(fmt::format(
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>更新日志</title></head><body>\n"
      "<h1>更新公告</h1>\n<ol>\n<li>新增道聚城签到与聚豆领取</li>\n<li>修复若干问题</li>\n</ol>\n"
      "<h2>v{} 2020.11.18</h2>\n<p>最新版本</p>\n"
      "<h2>v4.2.9 2020.11.10</h2>\n<p>上一版本</p>\n"
      "</body></html>\n",
      ex.state.latest_version));
}

}  // namespace

void register_pages(Router& router) {
  std::string host(kPagesSetting);
  router.add(host, "GET", "/README.html", readme);
  router.add(host, "GET", "/CHANGELOG.html", changelog);
}

}  // namespace kestrix::sim
