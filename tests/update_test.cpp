// The update check: version numbers, what the changelog and readme pages yield, the charset of a
// page, and the offer to update against pages served on loopback with a recording desktop.
#include "maintenance/update.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "config/deployment.h"
#include "core/desktop.h"
#include "maintenance/charset.h"
#include "maintenance/regex.h"
#include "maintenance/update_pages.h"
#include "support/fake_desktop.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"

namespace kestrix {
namespace {

// ---- versions -------------------------------------------------------------------------------

TEST(NeedUpdate, ComparesNumberByNumber) {
  struct Case {
    const char* current;
    const char* latest;
    bool expected;
  };
  const Case cases[] = {
      {"4.3.0", "4.10.0", true},   // numbers, not texts
      {"4.3.0", "4.3.0", false},
      {"4.3", "4.3.0", true},      // a proper beginning is the smaller
      {"4.3.0", "4.3", false},
      {"4.10.0", "4.9.9", false},
      {"4.3.0", "5", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(need_update(c.current, c.latest), c.expected) << c.current << " -> " << c.latest;
  }
}

TEST(VersionConversion, RoundTripsAndRefusesPartsThatAreNoNumbers) {
  EXPECT_EQ(version_to_version_int_list("4.10.0"), (std::vector<std::uint64_t>{4, 10, 0}));
  EXPECT_EQ(version_int_list_to_version({4, 10, 0}), "4.10.0");
  EXPECT_EQ(version_int_list_to_version(version_to_version_int_list("007.1")), "7.1");
  for (const char* bad : {"4.3.0.", "", ".4", "4..3", "4.a", "4.-1", "99999999999999999999999"}) {
    EXPECT_THROW(version_to_version_int_list(bad), std::invalid_argument) << bad;
  }
}

// ---- changelog and readme -------------------------------------------------------------------

std::string changelog(const std::string& releases,
                      const std::string& notes = "<li>新增功能</li>\n<li>修复问题</li>\n") {
  return "<html><body>\n<h1>更新公告</h1>\n<ol>\n" + notes + "</ol>\n" + releases + "</body></html>\n";
}

TEST(Changelog, LatestVersionIsTheHighestWhereverItStands) {
  struct Case {
    const char* releases;
    const char* expected;  // nullptr: the page yields no version
  };
  const Case cases[] = {
      {"<h2>v4.2.9 2020.11.10</h2><h2>v4.3.1 2020.11.20</h2>", "4.3.1"},
      {"<h2>v4.3.1 2020.11.20</h2><h2>v4.2.9 2020.11.10</h2>", "4.3.1"},
      {"<h2>V4.10.0\t2021.1.2</h2><h2>v4.9.0 2020.12.1</h2>", "4.10.0"},
      {"<h2>v4.3.1</h2><p>版本 4.4.0 2020.12.1</p>", nullptr},  // no date, no leading v
      // White space beyond ASCII before the date: a no-break space, an ideographic space.
      {"<h2>v4.2.9\u00a02020.11.10</h2>", "4.2.9"},
      {"<h2>v4.2.9 2020.11.10</h2><h2>v4.3.1\u30002020.11.20</h2>", "4.3.1"},
  };
  for (const Case& c : cases) {
    if (c.expected == nullptr) {
      EXPECT_THROW(latest_version_in_changelog(changelog(c.releases)), std::runtime_error) << c.releases;
    } else {
      EXPECT_EQ(latest_version_in_changelog(changelog(c.releases)), c.expected) << c.releases;
    }
  }
}

TEST(Changelog, ADotBeforeTheDateLeavesAnEmptyVersionPart) {
  const std::string page = changelog("<h2>v4.3.0. 2020.11.18</h2>");
  EXPECT_THROW(latest_version_in_changelog(page), std::invalid_argument);
}

TEST(Changelog, NotesAreTheOneLineItemsOfTheListAfterTheHeading) {
  EXPECT_EQ(update_message_in_changelog(changelog("")), "1. 新增功能\n2. 修复问题");
  // A note over two lines is left out; the numbering counts only the notes kept.
  EXPECT_EQ(update_message_in_changelog(changelog("", "<li>第一条</li>\n<li>跨两行\n的说明</li>\n<li>第三条</li>\n")),
            "1. 第一条\n2. 第三条");
  EXPECT_EQ(update_message_in_changelog(changelog("", "<p>无</p>\n")), "");
  // The list must follow the heading with nothing but white space between.
  EXPECT_THROW(update_message_in_changelog("<h1>更新公告</h1>\n<p>x</p><ol><li>a</li></ol>"), std::runtime_error);
  EXPECT_THROW(update_message_in_changelog("<h2>更新公告</h2>\n<ol><li>a</li></ol>"), std::runtime_error);
  // Only the first such list counts.
  EXPECT_EQ(update_message_in_changelog("<h1>v4 更新公告</h1><ol><li>a</li></ol><h1>更新公告</h1><ol><li>b</li></ol>"),
            "1. a");
}

std::string readme(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string page = "<html><body><h2>下载</h2>\n";
  for (const auto& [link, code] : pairs) {
    page += "<p>链接: <a href=\"" + link + "\" rel=\"nofollow\">" + link + "</a> 提取码: " + code + "</p>\n";
  }
  return page + "</body></html>\n";
}

TEST(Readme, DownloadPairsInPageOrder) {
  const auto pairs = download_pairs_in_readme(
      readme({{"https://a.example/1", "ab12"}, {"https://b.example/2", "CD34"}}) +
      "<p>链接: <a href=\"x\">no nofollow</a> 提取码: zz99</p>");
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].link, "https://a.example/1");
  EXPECT_EQ(pairs[0].passcode, "ab12");
  EXPECT_EQ(pairs[1].link, "https://b.example/2");
  EXPECT_EQ(pairs[1].passcode, "CD34");
}

// A readme of `entries` paragraphs, one per line, mostly download pairs and among them the forms
// that are no pair: no access code, a full-width colon, no nofollow relation, more attributes.
std::string large_readme(int entries) {
  std::string page = "<html><body><h2>下载</h2>\n";
  for (int i = 0; i < entries; ++i) {
    const std::string link = "https://pan.example/s/" + std::to_string(i);
    switch (i % 6) {
      case 0:
      case 1:
        page += "<p>链接: <a href=\"" + link + "\" rel=\"nofollow\">" + link + "</a> 提取码: c" + std::to_string(i) + "</p>\n";
        break;
      case 2:
        page += "<p>链接: <a href=\"" + link + "\" rel=\"nofollow\">" + link + "</a> （暂无提取码）</p>\n";
        break;
      case 3:
        page += "<p>链接: <a href=\"" + link + "\" rel=\"nofollow\">" + link + "</a> 提取码：x" + std::to_string(i) + "</p>\n";
        break;
      case 4:
        page += "<p>链接: <a href=\"" + link + "\">" + link + "</a> 提取码: n" + std::to_string(i) + "</p>\n";
        break;
      default:
        page += "<p>链接: <a class=\"x\" href=\"" + link + "\"\ntarget=\"_blank\" rel=\"nofollow\">" + link +
                "</a> 提取码: m" + std::to_string(i) + "</p>\n";
    }
  }
  return page + "</body></html>\n";
}

// The pairs that the readme's pattern as first written finds (its lazy run of any characters
// from the label to the anchor's end), with no limit on the matcher.
std::vector<std::pair<std::string, std::string>> pairs_of_first_pattern(const std::string& page) {
  const Regex first(R"(链接: <a[\s\S]+?rel="nofollow">(?P<link>.+?)<\/a> 提取码: (?P<passcode>[a-zA-Z0-9]+))",
                    0xFFFFFFFFu);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const RegexMatch& m : first.find_all(page).matches) pairs.emplace_back(m.group("link"), m.group("passcode"));
  return pairs;
}

TEST(Readme, LargePageGivesTheSamePairsAsTheFirstPattern) {
  const std::string page = large_readme(600);
  std::vector<std::pair<std::string, std::string>> found;
  for (const DownloadPair& p : download_pairs_in_readme(page)) found.emplace_back(p.link, p.passcode);
  // Every "no pair" paragraph is carried by the first pattern to the next real pair, so both
  // give the same pairs: two of every six paragraphs and the one spread over two lines.
  EXPECT_EQ(found.size(), 300u);
  EXPECT_EQ(found, pairs_of_first_pattern(page));
  EXPECT_EQ(found[2], std::make_pair(std::string("https://pan.example/s/5"), std::string("m5")));
}

TEST(Readme, ALabelWithoutAPairIsGivenUpAtTheNextTag) {
  // On one line the first pattern ran on from a paragraph without code to the next anchor's end
  // and took everything between as the link; the pair is now the anchor's own.
  const std::string line =
      "<p>链接: <a href=\"https://a.example/\" rel=\"nofollow\">https://a.example/</a> 无</p>"
      "<p>链接: <a href=\"https://b.example/\" rel=\"nofollow\">https://b.example/</a> 提取码: b2</p>";
  const auto pairs = download_pairs_in_readme(line);
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].link, "https://b.example/");
  EXPECT_EQ(pairs[0].passcode, "b2");

  // Labels whose anchor never closes, repeated over a megabyte: the search still ends at once
  // (each label is given up at the next one), without reaching the matcher's limit.
  test::LogCapture log;
  std::string hostile;
  while (hostile.size() < (1u << 20)) hostile += "链接: <a href=x rel=\"nofollow\" ";
  EXPECT_TRUE(download_pairs_in_readme(hostile + readme({{"https://c.example/", "c3"}})).size() == 1u);
  EXPECT_EQ(log.text().find("正则匹配的上限"), std::string::npos);
}

TEST(Readme, OnlyWebAddressesAreOfferedAndOneIsNeeded) {
  const std::string notes = changelog("<h2>v4.3.1 2020.11.20</h2>");
  const UpdateInfo info =
      parse_update_pages(notes, readme({{"file:///C:/Windows/system32/calc.exe", "ab12"}, {"HTTPS://ok.example/d", "cd34"}}));
  EXPECT_EQ(info.netdisk_link, "HTTPS://ok.example/d");
  EXPECT_EQ(info.netdisk_passcode, "cd34");
  EXPECT_EQ(info.latest_version, "4.3.1");
  EXPECT_EQ(info.update_message, "1. 新增功能\n2. 修复问题");

  EXPECT_THROW(parse_update_pages(notes, readme({})), std::runtime_error);
  EXPECT_THROW(parse_update_pages(notes, readme({{"javascript:alert(1)", "ab12"}})), std::runtime_error);
}

TEST(Readme, EachOfThreePairsIsChosenInAboutAThirdOfTheDraws) {
  const std::string notes = changelog("<h2>v4.3.1 2020.11.20</h2>");
  const std::string page = readme({{"https://a.example/", "a1"}, {"https://b.example/", "b2"}, {"https://c.example/", "c3"}});
  std::map<std::string, int> chosen;
  for (int i = 0; i < 300; ++i) {
    const UpdateInfo info = parse_update_pages(notes, page);
    ++chosen[info.netdisk_link];
    EXPECT_EQ(info.netdisk_passcode, info.netdisk_link.substr(8, 1) + std::to_string(info.netdisk_link[8] - 'a' + 1));
  }
  ASSERT_EQ(chosen.size(), 3u);
  for (const auto& [link, count] : chosen) {
    // 100 expected, standard deviation about 8: outside 60..140 is a five-sigma event.
    EXPECT_GT(count, 60) << link;
    EXPECT_LT(count, 140) << link;
  }
}

// ---- the matcher's limit ---------------------------------------------------------------------

TEST(MatchLimit, AReachedLimitEndsTheSearchWithWhatWasFound) {
  const Regex pattern("a[^;]+?b", 1000);
  const RegexMatches found = pattern.find_all("a1b a2b a" + std::string(5000, 'x') + ";b");
  EXPECT_TRUE(found.limit_hit);
  ASSERT_EQ(found.matches.size(), 2u);
  EXPECT_EQ(found.matches[1].text, "a2b");
  EXPECT_FALSE(pattern.find_all("a1b" + std::string(5000, 'x')).limit_hit);  // no candidate, no steps
  // Not a limit: invalid UTF-8 still fails.
  EXPECT_THROW(pattern.find_all("a\xff b"), std::runtime_error);
}

TEST(MatchLimit, AnEndlessUpdateListIsNoListAndAWarning) {
  test::LogCapture log;
  // Two megabytes after the list's start and no end of it: past the limit of the list's search.
  const std::string page = "<h1>更新公告</h1>\n<ol>\n<li>a</li>" + std::string(2u << 20, 'x');
  EXPECT_THROW(update_message_in_changelog(page), std::runtime_error);
  EXPECT_NE(log.text().find("页面内容过于复杂，查找更新公告列表时超出了正则匹配的上限，该处之后的内容已忽略"),
            std::string::npos)
      << log.text();
}

// ---- charset --------------------------------------------------------------------------------

TEST(Charset, PagesAreReadInTheDeclaredCharset) {
  EXPECT_EQ(charset_of_content_type("text/html; charset=GBK"), "gbk");
  EXPECT_EQ(charset_of_content_type("text/html;charset=\"utf-8\"; q=1"), "utf-8");
  EXPECT_EQ(charset_of_content_type("text/html"), "");

  const std::string gbk = "\xB8\xFC\xD0\xC2\xB9\xAB\xB8\xE6";  // 更新公告 in GBK
  EXPECT_EQ(decode_to_utf8(gbk, "gbk"), "更新公告");
  EXPECT_EQ(decode_to_utf8(gbk, "GB2312"), "更新公告");
  // Undeclared or unknown: UTF-8, with every byte that forms no character replaced.
  EXPECT_EQ(decode_to_utf8("更新", ""), "更新");
  EXPECT_EQ(decode_to_utf8("a\xFF" "b\xE6\x9B", "no-such-charset"), "a\uFFFDb\uFFFD");
  EXPECT_EQ(decode_to_utf8("\xB8\xFC\xFF", "gbk"), "更\uFFFD");
}

// ---- the check against pages on loopback -----------------------------------------------------

// A desktop whose OK/Cancel boxes answer `ok_answer`.
class UpdateDesktop : public test::FakeDesktop {
 public:
  UpdateDesktop(bool windows, bool ok_answer) : FakeDesktop(windows), ok_answer_(ok_answer) {}
  bool message_box(const std::string& text, const std::string& caption, MessageBoxStyle style) override {
    FakeDesktop::message_box(text, caption, style);
    return style == MessageBoxStyle::OkCancel ? ok_answer_ : true;
  }

 private:
  bool ok_answer_;
};

// The two pages on loopback, counting the requests.
class PageServer {
 public:
  PageServer(std::string changelog_page, std::string readme_page)
      : changelog_(std::move(changelog_page)), readme_(std::move(readme_page)) {}
  std::string url(const std::string& path) const { return server_.url(path); }
  int requests() const { return requests_; }

 private:
  std::string changelog_, readme_;
  std::atomic<int> requests_{0};
  test::LoopbackServer server_{[this](httplib::Server& s) {
    s.Get("/CHANGELOG.html", [this](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      res.set_content(changelog_, "text/html; charset=utf-8");
    });
    s.Get("/README.html", [this](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      res.set_content(readme_, "text/html; charset=utf-8");
    });
  }};
};

class CheckUpdate : public ::testing::Test {
 protected:
  void TearDown() override {
    if (previous_) set_desktop(previous_);
  }

  // Runs the check with pages naming `latest` and one download pair.
  std::vector<std::string> run_check(const std::string& latest, bool windows, bool ok_answer,
                                     bool enabled = true) {
    PageServer pages(changelog("<h2>v" + latest + " 2020.12.1</h2>"), readme({{"https://pan.example/k", "x7y8"}}));
    CommonConfig common;
    common.check_update_on_start = enabled;
    common.changelog_page = pages.url("/CHANGELOG.html");
    common.readme_page = pages.url("/README.html");
    auto recording = std::make_shared<UpdateDesktop>(windows, ok_answer);
    auto previous = set_desktop(recording);
    if (!previous_) previous_ = previous;
    check_update_on_start(common);
    requests_ = pages.requests();
    return recording->log().calls;
  }

  std::string log_text() { return log_.text(); }

  test::LogCapture log_;
  std::shared_ptr<Desktop> previous_;
  int requests_ = 0;
};

const char* kPasscodeBox = "box [蓝奏云网盘提取码] 蓝奏云网盘提取码为： x7y8";

TEST_F(CheckUpdate, OnWindowsOkOpensTheDownloadAndShowsTheAccessCode) {
  const auto calls = run_check("4.3.1", true, true);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], "box [更新] 当前版本为4.3.0，已有最新版本4.3.1. 你需要更新吗?\n1. 新增功能\n2. 修复问题");
  EXPECT_EQ(calls[1], "url https://pan.example/k");
  EXPECT_EQ(calls[2], kPasscodeBox);
  EXPECT_NE(log_text().find("当前版本为4.3.0，已有最新版本4.3.1，更新内容为1. 新增功能\n2. 修复问题"), std::string::npos);
  EXPECT_NE(log_text().find("netdisk_address_matches=[(https://pan.example/k, x7y8)], selected=(https://pan.example/k, x7y8)"),
            std::string::npos);
}

TEST_F(CheckUpdate, OnWindowsCancelExplainsHowToTurnTheCheckOff) {
  const auto calls = run_check("4.10.0", true, false);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1],
            "box [取消启动时自动检查更新方法] 如果想停留在当前版本，不想每次启动都弹出前面这个提醒更新的框框，"
            "可以前往config.toml，将check_update_on_start的值设为false即可");
}

TEST_F(CheckUpdate, ElsewhereUpdatesWithoutAsking) {
  const auto calls = run_check("4.3.1", false, false);
  EXPECT_EQ(calls, (std::vector<std::string>{"url https://pan.example/k", kPasscodeBox}));
}

TEST_F(CheckUpdate, TheSameVersionNeedsNoUpdate) {
  EXPECT_TRUE(run_check("4.3.0", true, true).empty());
  EXPECT_NE(log_text().find("当前版本4.3.0已是最新版本，无需更新"), std::string::npos);
}

TEST_F(CheckUpdate, TurnedOffFetchesNothing) {
  EXPECT_TRUE(run_check("4.3.1", true, true, false).empty());
  EXPECT_EQ(requests_, 0);
  EXPECT_NE(log_text().find("启动时检查更新被禁用，若需启用请在config.toml中设置"), std::string::npos);
}

TEST_F(CheckUpdate, AFailureIsLoggedAndNeverEscapes) {
  CommonConfig common;
  common.changelog_page = "http://127.0.0.1:" + std::to_string(test::unused_loopback_port()) + "/CHANGELOG.html";
  common.readme_page = common.changelog_page;
  EXPECT_NO_THROW(check_update_on_start(common));
  EXPECT_NE(log_text().find("更新版本失败, 错误为访问" + common.changelog_page + "失败"), std::string::npos)
      << log_text();
}

TEST(NetdiskAddress, FallsBackToTheSharePageOnAnyFailure) {
  PageServer pages(changelog("<h2>v4.3.1 2020.12.1</h2>"), readme({{"https://pan.example/k", "x7y8"}}));
  CommonConfig common;
  common.changelog_page = pages.url("/CHANGELOG.html");
  common.readme_page = pages.url("/README.html");
  EXPECT_EQ(get_netdisk_addr(common), "https://pan.example/k");

  common.readme_page = pages.url("/missing.html");  // HTTP 404
  EXPECT_EQ(get_netdisk_addr(common), deployment().netdisk_share_page);
  EXPECT_EQ(netdisk_share_page(), deployment().netdisk_share_page);
}

}  // namespace
}  // namespace kestrix
