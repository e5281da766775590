// Text of a web page in the character set its server declares, turned into the program's UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrix {

// The charset parameter of a Content-Type header value, lower-cased and unquoted
// ("text/html; charset=GBK" gives "gbk"); "" when it has none.
std::string charset_of_content_type(std::string_view content_type);

// `bytes` in `charset` converted to UTF-8. A page without a declared charset, or with one this
// platform doesn't know, is read as UTF-8. Bytes that don't form a character of the charset
// become U+FFFD, so the result is always valid UTF-8.
std::string decode_to_utf8(std::string_view bytes, std::string_view charset);

// The text with every invalid UTF-8 sequence replaced by U+FFFD (one for each maximal broken
// part, as Python's "replace" does).
std::string sanitize_utf8(std::string_view bytes);

// Platform side: `bytes` in the (lower-case) charset converted to UTF-8 with U+FFFD for bad
// bytes; nullopt when the platform doesn't know the charset.
std::optional<std::string> convert_charset_to_utf8(std::string_view bytes, const std::string& charset);

}  // namespace kestrix
