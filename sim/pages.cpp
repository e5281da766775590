// The project's readme and changelog pages on the pages host: the update check reads the
// download links of the readme and the versions and notes of the changelog. The newest version
// on the changelog is the scenario's latest_version.
//
// Faulty variants for the update check's failures, each beside its good page:
//   /README-nolinks.html      the readme without any download pair
//   /CHANGELOG-badversion.html  the newest version written with a dot before its date
//                             ("v4.3.0. 2020.11.18"), which reads as no version
//   /README-gbk.html, /CHANGELOG-gbk.html  the good pages encoded in GBK, declared so in the
//                             Content-Type header
// A page that never answers is the timeout fault on host "pages" (bounded by its seconds and
// ended early by the stand-in's shutdown).
#include <iconv.h>

#include <cerrno>
#include <stdexcept>

#include <fmt/format.h>

#include "hosts.h"
#include "services.h"

namespace kestrix::sim {

namespace {

constexpr const char* kPageHead = "<!DOCTYPE html>\n<html><head><meta charset=\"{}\"><title>{}</title></head><body>\n";

std::string pages_base(const Exchange& ex) { return "https://" + ex.sim.settings.host_value(kPagesSetting); }

std::string readme_text(const Exchange& ex, const std::string& charset, bool with_links) {
  std::string text = fmt::format(fmt::runtime(kPageHead), charset, "kestrix") + "<h1>kestrix</h1>\n<h2>下载</h2>\n";
  if (with_links) {
    text += fmt::format(
        "<p>链接: <a href=\"{0}/download/a\" rel=\"nofollow\">{0}/download/a</a> 提取码: a1b2</p>\n"
        "<p>链接: <a href=\"{0}/download/b\" rel=\"nofollow\">{0}/download/b</a> 提取码: c3d4</p>\n",
        pages_base(ex));
  } else {
    text += "<p>下载地址请见网盘分享页</p>\n";
  }
  return text + "</body></html>\n";
}

std::string changelog_text(const Exchange& ex, const std::string& charset, const std::string& date_separator) {
  return fmt::format(fmt::runtime(kPageHead), charset, "更新日志") +
         fmt::format(
             "<h1>更新公告</h1>\n<ol>\n<li>新增道聚城签到与聚豆领取</li>\n<li>修复若干问题</li>\n</ol>\n"
             "<h2>v{}{}2020.11.18</h2>\n<p>最新版本</p>\n"
             "<h2>v4.2.9 2020.11.10</h2>\n<p>上一版本</p>\n"
             "</body></html>\n",
             ex.state.latest_version, date_separator);
}

// The UTF-8 text in GBK.
std::string to_gbk(const std::string& text) {
  iconv_t cd = iconv_open("GBK", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv has no GBK");
  std::string out(text.size() * 2 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  std::size_t in_left = text.size();
  char* dst = out.data();
  std::size_t dst_left = out.size();
  const std::size_t rc = iconv(cd, &in, &in_left, &dst, &dst_left);
  iconv_close(cd);
  if (rc == static_cast<std::size_t>(-1)) throw std::runtime_error("page text not representable in GBK");
  out.resize(out.size() - dst_left);
  return out;
}

Reply gbk_page(const std::string& text) { return Reply::page(to_gbk(text), "text/html; charset=GBK"); }

Reply readme(Exchange& ex) { return Reply::page(readme_text(ex, "utf-8", true)); }
Reply readme_without_links(Exchange& ex) { return Reply::page(readme_text(ex, "utf-8", false)); }
Reply readme_gbk(Exchange& ex) { return gbk_page(readme_text(ex, "gbk", true)); }

Reply changelog(Exchange& ex) { return Reply::page(changelog_text(ex, "utf-8", " ")); }
Reply changelog_bad_version(Exchange& ex) { return Reply::page(changelog_text(ex, "utf-8", ". ")); }
Reply changelog_gbk(Exchange& ex) { return gbk_page(changelog_text(ex, "gbk", " ")); }

// The receiver of the program's run summary (a generic webhook): a JSON object with the texts
// "title" and "text". The journal keeps the body as received, which is how tests read it.
Reply notify_webhook(Exchange& ex) {
  const json body = json::parse(ex.req.body, nullptr, false);
  const bool usable = body.is_object() && body.contains("title") && body["title"].is_string() &&
                      body.contains("text") && body["text"].is_string();
  if (ex.header("Content-Type").rfind("application/json", 0) != 0 || !usable) {
    throw Rejection(Reply::json_reply({{"ok", false}, {"error", "expected JSON {title, text}"}}, 400),
                    "notify webhook: expected a JSON body {\"title\": text, \"text\": text}");
  }
  return Reply::json_reply({{"ok", true}});
}

}  // namespace

void register_pages(Router& router) {
  std::string host(kPagesSetting);
  router.add(host, "GET", "/README.html", readme);
  router.add(host, "GET", "/README-nolinks.html", readme_without_links);
  router.add(host, "GET", "/README-gbk.html", readme_gbk);
  router.add(host, "GET", "/CHANGELOG.html", changelog);
  router.add(host, "GET", "/CHANGELOG-badversion.html", changelog_bad_version);
  router.add(host, "GET", "/CHANGELOG-gbk.html", changelog_gbk);
  router.add(host, "POST", "/notify/webhook", notify_webhook);
}

}  // namespace kestrix::sim
