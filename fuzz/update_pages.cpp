// The update check's two pages as it reads them: the bytes in the charset the server declares
// turned into UTF-8, then the latest version and the release notes of the changelog, the
// download links of the readme, and the version comparison. The input is the changelog, then
// the file separator, then the readme; its first byte picks the declared charset.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "config/version.h"
#include "fuzz_support.h"
#include "maintenance/charset.h"
#include "maintenance/update_pages.h"

using namespace kestrix;

namespace {

constexpr const char* kContentTypes[] = {"text/html; charset=utf-8", "text/html; charset=GBK",
                                         "text/html", "text/html; charset=\"gb2312\""};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string charset = charset_of_content_type(kContentTypes[data[0] % std::size(kContentTypes)]);
  const auto [changelog_bytes, readme_bytes] = fuzz::split_files(fuzz::input(data + 1, size - 1));
  const std::string changelog = decode_to_utf8(changelog_bytes, charset);
  const std::string readme = decode_to_utf8(readme_bytes.value_or(""), charset);

  try {
    const std::string latest = latest_version_in_changelog(changelog);
    (void)need_update(now_version, latest);
  } catch (const std::runtime_error&) {
    // No version on the page, or a regular expression that gave up (a backtracking limit).
  } catch (const std::invalid_argument&) {
    // A version that isn't one.
  }
  try {
    for (const DownloadPair& pair : download_pairs_in_readme(readme)) (void)pair.passcode;
  } catch (const std::runtime_error&) {
  }
  try {
    (void)update_message_in_changelog(changelog);
  } catch (const std::runtime_error&) {
  }
  return 0;
}
