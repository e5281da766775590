// Drawing a QR code with half blocks; the decoding and encoding live in the platform files.
#include "login/console_qr.h"

#include "core/util.h"

namespace kestrix {

std::string draw_qr_half_blocks(const QrModules& code, int margin) {
  if (margin < 0) margin = 0;
  const int side = code.size + 2 * margin;
  // A light module is drawn; outside the code (the quiet zone) everything is light.
  auto light = [&](int x, int y) { return y < side && !code.is_dark(x - margin, y - margin); };
  // White glyphs on a black ground, whatever colours the terminal uses.
  constexpr std::string_view kWhiteOnBlack = "\033[97;40m";
  std::string out;
  for (int y = 0; y < side; y += 2) {
    out += kWhiteOnBlack;
    for (int x = 0; x < side; ++x) {
      const bool top = light(x, y);
      const bool bottom = light(x, y + 1);
      out += top && bottom ? "█" : top ? "▀" : bottom ? "▄" : " ";
    }
    out += kColorReset;
    out += '\n';
  }
  return out;
}

}  // namespace kestrix
