/*
 * Finds the character set named in a Content-Type header and turns page bytes into UTF-8. An empty
 * or UTF-8 name skips the platform's converter, and a name the converter doesn't know falls back
 * to the same path. Either way the text passes through the UTF-8 repair last.
 */
#include "maintenance/charset.h"

#include "core/text.h"

namespace kestrix {

namespace {

bool is_utf8_name(const std::string& charset) {
  return charset.empty() || charset == "utf-8" || charset == "utf8";
}

}  // namespace

std::string charset_of_content_type(std::string_view content_type) {
  std::size_t pos = content_type.find(';');
  // The search starts at the first ';', so the media type is not taken for a parameter.
  while (pos != std::string_view::npos) {
    const std::size_t next = content_type.find(';', pos + 1);
    std::string_view parameter = trim_blanks(content_type.substr(pos + 1, next == std::string_view::npos
                                                                       ? std::string_view::npos
                                                                       : next - pos - 1));
    const std::size_t equals = parameter.find('=');
    if (equals != std::string_view::npos && lower_ascii(trim_blanks(parameter.substr(0, equals))) == "charset") {
      std::string_view value = trim_blanks(parameter.substr(equals + 1));
      // An empty value must not reach front() or back(), and a lone quote must not count as both
      // the opening and the closing one.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      return lower_ascii(trim_blanks(value));
    }
    pos = next;
  }
  return "";
}

std::string sanitize_utf8(std::string_view bytes) { return valid_utf8(bytes); }

std::string decode_to_utf8(std::string_view bytes, std::string_view charset) {
  const std::string name = lower_ascii(charset);
  if (!is_utf8_name(name)) {
    if (auto converted = convert_charset_to_utf8(bytes, name)) return sanitize_utf8(*converted);
  }
  return sanitize_utf8(bytes);
}

}  // namespace kestrix
