#include "maintenance/update_pages.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <random>
#include <stdexcept>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/desktop.h"
#include "core/log.h"
#include "maintenance/regex.h"

namespace kestrix {

namespace {

const Regex& version_pattern() {
  static const Regex pattern(R"((?<=[vV])[0-9.]+(?=\s+\d+\.\d+\.\d+))");
  return pattern;
}

// "链接: " and a nofollow anchor whose text is the link, then "提取码: " and the access code. The
// anchor's attributes stay inside its tag and its text holds no tag and no line break, so a label
// that isn't followed by such a pair is given up at the next "<" instead of being carried on to
// the end of the page (which made the search quadratic in the page's size).
const Regex& download_pattern() {
  static const Regex pattern(
      R"(链接: <a[^<>]+?rel="nofollow">(?P<link>[^<\n]+?)<\/a> 提取码: (?P<passcode>[a-zA-Z0-9]+))");
  return pattern;
}

// A character class in place of the group (\s|\S): the same texts, without a backtracking frame
// kept for every character of the list.
const Regex& update_list_pattern() {
  static const Regex pattern(R"((?<=更新公告</h1>)\s*<ol>(?P<update_message_list>[\s\S]+?)</ol>)");
  return pattern;
}

const Regex& update_item_pattern() {
  static const Regex pattern(R"(<li>(?P<update_message>.+?)</li>)");
  return pattern;
}

// The matches of a search on a page; when the matcher reached its limit the page is not one of
// ours (or is broken): what was found before that point is used, with a warning.
std::vector<RegexMatch> matches_in_page(const RegexMatches& found, std::string_view what) {
  if (found.limit_hit) {
    KLOG_WARNING("页面内容过于复杂，查找{}时超出了正则匹配的上限，该处之后的内容已忽略", what);
  }
  return found.matches;
}

std::string describe_pairs(const std::vector<DownloadPair>& pairs) {
  std::string text = "[";
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) text += ", ";
    text += fmt::format("({}, {})", pairs[i].link, pairs[i].passcode);
  }
  return text + "]";
}

// The pairs in random order, from a generator seeded with the current time.
void shuffle(std::vector<DownloadPair>& pairs) {
  std::mt19937_64 generator(
      static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
  std::shuffle(pairs.begin(), pairs.end(), generator);
}

}  // namespace

std::vector<std::uint64_t> version_to_version_int_list(std::string_view version) {
  std::vector<std::uint64_t> numbers;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = version.find('.', start);
    const std::string_view part = version.substr(start, dot == std::string_view::npos ? dot : dot - start);
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), number);
    if (part.empty() || error != std::errc() || end != part.data() + part.size()) {
      throw std::invalid_argument(fmt::format("版本号\"{}\"中的\"{}\"不是十进制整数", version, part));
    }
    numbers.push_back(number);
    if (dot == std::string_view::npos) return numbers;
    start = dot + 1;
  }
}

std::string version_int_list_to_version(const std::vector<std::uint64_t>& numbers) {
  return fmt::format("{}", fmt::join(numbers, "."));
}

bool need_update(std::string_view current_version, std::string_view latest_version) {
  return version_to_version_int_list(current_version) < version_to_version_int_list(latest_version);
}

std::string latest_version_in_changelog(std::string_view changelog) {
  std::vector<std::uint64_t> latest;
  bool found = false;
  for (const RegexMatch& match : matches_in_page(version_pattern().find_all(changelog), "版本号")) {
    std::vector<std::uint64_t> numbers = version_to_version_int_list(match.text);
    if (!found || latest < numbers) latest = std::move(numbers);
    found = true;
  }
  if (!found) throw std::runtime_error("更新日志页面中没有找到版本号");
  return version_int_list_to_version(latest);
}

std::vector<DownloadPair> download_pairs_in_readme(std::string_view readme) {
  std::vector<DownloadPair> pairs;
  for (const RegexMatch& match : matches_in_page(download_pattern().find_all(readme), "网盘下载链接")) {
    pairs.push_back({match.group("link"), match.group("passcode")});
  }
  return pairs;
}

std::string update_message_in_changelog(std::string_view changelog) {
  const auto list = matches_in_page(update_list_pattern().find_first(changelog), "更新公告列表");
  if (list.empty()) throw std::runtime_error("更新日志页面中没有找到更新公告列表");
  std::vector<std::string> lines;
  for (const RegexMatch& item :
       matches_in_page(update_item_pattern().find_all(list.front().group("update_message_list")), "更新公告")) {
    lines.push_back(fmt::format("{}. {}", lines.size() + 1, item.group("update_message")));
  }
  return fmt::format("{}", fmt::join(lines, "\n"));
}

UpdateInfo parse_update_pages(std::string_view changelog, std::string_view readme) {
  UpdateInfo info;
  info.latest_version = latest_version_in_changelog(changelog);

  // The chosen link is opened in the browser: only web addresses may come from the page.
  std::vector<DownloadPair> pairs;
  for (DownloadPair& pair : download_pairs_in_readme(readme)) {
    if (is_web_address(pair.link)) pairs.push_back(std::move(pair));
    else KLOG_WARNING("下载地址不是网页地址，已忽略：{}", pair.link);
  }
  if (pairs.empty()) throw std::runtime_error("说明页面中没有找到网盘下载链接和提取码");
  shuffle(pairs);
  info.netdisk_link = pairs.front().link;
  info.netdisk_passcode = pairs.front().passcode;

  info.update_message = update_message_in_changelog(changelog);
  KLOG_INFO("netdisk_address_matches={}, selected=({}, {})", describe_pairs(pairs), info.netdisk_link,
            info.netdisk_passcode);
  return info;
}

}  // namespace kestrix
