// Charset conversion through the C library's iconv.
#include <iconv.h>

#include <cerrno>
#include <string>

#include "maintenance/charset.h"

namespace kestrix {

namespace {

// Names that pages use for a charset whose iconv name differs: "gb2312" on the web means GBK.
std::string iconv_name(const std::string& charset) {
  if (charset == "gb2312" || charset == "x-gbk" || charset == "cp936") return "GBK";
  return charset;
}

class Iconv {
 public:
  explicit Iconv(const std::string& from) : handle_(iconv_open("UTF-8", from.c_str())) {}
  ~Iconv() {
    if (valid()) iconv_close(handle_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return handle_; }

 private:
  iconv_t handle_;
};

}  // namespace

std::optional<std::string> convert_charset_to_utf8(std::string_view bytes, const std::string& charset) {
  Iconv cd(iconv_name(charset));
  if (!cd.valid()) return std::nullopt;
  std::string out;
  std::string buffer(4096, '\0');
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* dst = buffer.data();
    std::size_t dst_left = buffer.size();
    const std::size_t rc = iconv(cd.get(), &in, &in_left, &dst, &dst_left);
    out.append(buffer.data(), buffer.size() - dst_left);
    if (rc != static_cast<std::size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // A byte that starts no character (EILSEQ), or a character cut off at the end (EINVAL).
    out += "\xEF\xBF\xBD";
    ++in;
    --in_left;
    iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
  }
  return out;
}

}  // namespace kestrix
