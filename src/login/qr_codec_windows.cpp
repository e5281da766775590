// The Windows build carries no QR decoder or encoder: its QR login is scanned in the browser
// window, which a Windows desktop always has.
#include "login/console_qr.h"

namespace kestrix {

bool console_qr_available() { return false; }

std::optional<std::string> decode_qr_grey(const std::vector<unsigned char>&, int, int) {
  throw QrImageError("this build can't decode QR codes");
}

std::optional<std::string> decode_qr_png(std::string_view) {
  throw QrImageError("this build can't decode QR codes");
}

QrModules encode_qr(std::string_view) { throw QrImageError("this build can't make QR codes"); }

}  // namespace kestrix
