// The QR code of a QR login drawn in the console, for a user who can't see the browser (a server
// reached over ssh, a scheduled run, a headless browser): the login frame's QR image is read off
// the page, decoded, and drawn again with half-block characters that a phone can scan.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix {

// An image that can't be read (no PNG, damaged, too large) or a payload too long for a QR code.
class QrImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The modules of a QR code, row by row from the top left, without a quiet zone.
struct QrModules {
  int size = 0;            // modules per side
  std::vector<bool> dark;  // size * size entries

  bool is_dark(int x, int y) const {
    return x >= 0 && y >= 0 && x < size && y < size &&
           dark[static_cast<std::size_t>(y) * static_cast<std::size_t>(size) + static_cast<std::size_t>(x)];
  }
};

// Whether this build can decode and draw QR codes (the Windows build can't: its QR login is done
// in the browser window).
bool console_qr_available();

// The payload of the first QR code in an 8-bit grey image (`pixels` row by row, `width` x
// `height`, 0 black), byte for byte; nothing when the image shows none.
std::optional<std::string> decode_qr_grey(const std::vector<unsigned char>& pixels, int width,
                                          int height);

// The payload of the first QR code in a PNG image (any colour type; transparent parts count as
// white); nothing when the image shows none. Throws QrImageError when the bytes are no PNG image
// or one larger than 4096 x 4096.
std::optional<std::string> decode_qr_png(std::string_view png);

// A QR code holding `payload` byte for byte, at error correction level M. Throws QrImageError
// when the payload is empty or too long for a QR code.
QrModules encode_qr(std::string_view payload);

// The code drawn for a terminal: two module rows per line with the half blocks "▀", "▄", "█" and
// " ", light modules drawn, dark ones left blank, inside a light quiet zone of `margin` modules.
// Every line is set white on black and ends with the reset code and "\n", so that the code scans
// the same on light and dark terminals.
std::string draw_qr_half_blocks(const QrModules& code, int margin = 2);

}  // namespace kestrix
