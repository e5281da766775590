// Charset conversion through the Win32 code pages.
#include <windows.h>

#include <string>
#include <utility>

#include "maintenance/charset.h"

namespace kestrix {

namespace {

// The code pages of the charset names that pages declare.
constexpr std::pair<const char*, UINT> kCodePages[] = {
    {"gbk", 936},          {"gb2312", 936},     {"x-gbk", 936},        {"cp936", 936},
    {"gb18030", 54936},    {"big5", 950},       {"shift_jis", 932},    {"euc-jp", 20932},
    {"euc-kr", 949},       {"iso-8859-1", 28591}, {"latin1", 28591},   {"us-ascii", 20127},
    {"windows-1252", 1252},
};

// The match is exact, so the name must already be lower-case. The caller has to stop at 0, because
// Windows would take it as CP_ACP, the system's own code page.
UINT code_page_of(const std::string& charset) {
  for (const auto& [name, page] : kCodePages) {
    if (charset == name) return page;
  }
  return 0;
}

}  // namespace

std::optional<std::string> convert_charset_to_utf8(std::string_view bytes, const std::string& charset) {
  const UINT page = code_page_of(charset);
  if (page == 0) return std::nullopt;
  // MultiByteToWideChar fails on a length of 0, so without this an empty page would be reported as
  // an unknown charset.
  if (bytes.empty()) return std::string();
  // Without MB_ERR_INVALID_CHARS, bytes that form no character become U+FFFD.
  const int wide_size = ::MultiByteToWideChar(page, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (wide_size <= 0) return std::nullopt;
  // Each conversion runs twice, first for the size and then to fill the string. The lengths are
  // explicit, so no terminator is counted: the bytes D6 D0 in code page 936 become one wide
  // character, then three UTF-8 bytes.
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  ::MultiByteToWideChar(page, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), wide_size);
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace kestrix
