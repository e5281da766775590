// What the update check reads from the project's pages: the versions and the latest release's
// notes on the changelog, the netdisk download links with their access codes on the readme.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix {

struct UpdateInfo {
  std::string latest_version;
  std::string netdisk_link;
  std::string netdisk_passcode;
  std::string update_message;  // "1. note" lines joined by line breaks; "" without notes
};

// A download link of the readme with its access code.
struct DownloadPair {
  std::string link;
  std::string passcode;
};

// A version's numbers ("4.3.0" gives 4, 3, 0). Throws std::invalid_argument when a part between
// the dots is not a decimal number (an empty part included).
std::vector<std::uint64_t> version_to_version_int_list(std::string_view version);
// The numbers in decimal joined by ".".
std::string version_int_list_to_version(const std::vector<std::uint64_t>& numbers);
// True when the current version's numbers are smaller than the latest's, compared number by
// number; a version that is a proper beginning of another is the smaller (4.3 < 4.3.0).
bool need_update(std::string_view current_version, std::string_view latest_version);

// The highest version on the changelog: a run of digits and dots right after "v" or "V" and
// followed by blanks and a date of three dot-separated numbers. Throws std::runtime_error when
// there is none, std::invalid_argument when one isn't a version.
std::string latest_version_in_changelog(std::string_view changelog);
// The download pairs of the readme in page order: "链接: " with a nofollow anchor whose text is
// the link, then "提取码: " with the access code.
std::vector<DownloadPair> download_pairs_in_readme(std::string_view readme);
// The notes of the ordered list right after the first-level heading ending in "更新公告", each
// `<li>` on one line, numbered from 1. Throws std::runtime_error when there is no such list.
std::string update_message_in_changelog(std::string_view changelog);

// The update information of the two pages; the download pair is drawn at random among those
// whose link is an http(s) address. Throws on any missing part, as the functions above.
UpdateInfo parse_update_pages(std::string_view changelog, std::string_view readme);

}  // namespace kestrix
