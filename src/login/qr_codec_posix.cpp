// QR codes on Linux: libpng reads the browser's screenshot, libzbar finds and decodes the code
// in it, libqrencode makes the code that the console shows.
#include <png.h>
#include <qrencode.h>
#include <zbar.h>

#include <cerrno>
#include <memory>

#include "login/console_qr.h"

namespace kestrix {

namespace {

// Screenshots of a login frame's QR image are a few hundred pixels wide; anything far larger is
// not one, and is refused before its pixels are allocated.
constexpr png_uint_32 kMaxSide = 4096;

}  // namespace

bool console_qr_available() { return true; }

std::optional<std::string> decode_qr_grey(const std::vector<unsigned char>& pixels, int width,
                                          int height) {
  if (width <= 0 || height <= 0 ||
      pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    throw QrImageError("the grey image's size does not match its pixels");
  }
  std::unique_ptr<zbar::zbar_image_scanner_t, void (*)(zbar::zbar_image_scanner_t*)> scanner(
      zbar::zbar_image_scanner_create(), zbar::zbar_image_scanner_destroy);
  std::unique_ptr<zbar::zbar_image_t, void (*)(zbar::zbar_image_t*)> image(
      zbar::zbar_image_create(), zbar::zbar_image_destroy);
  if (!scanner || !image) throw QrImageError("libzbar could not make its scanner");
  zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
  zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
  // The payload's bytes as the code holds them, not guessed into another character set.
  zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_BINARY, 1);
  zbar::zbar_image_set_format(image.get(), zbar_fourcc('Y', '8', '0', '0'));
  zbar::zbar_image_set_size(image.get(), static_cast<unsigned>(width), static_cast<unsigned>(height));
  // The pixels stay ours: no clean-up handler, and the image is gone before they are.
  zbar::zbar_image_set_data(image.get(), pixels.data(), pixels.size(), nullptr);
  if (zbar::zbar_scan_image(scanner.get(), image.get()) <= 0) return std::nullopt;
  for (const zbar::zbar_symbol_t* symbol = zbar::zbar_image_first_symbol(image.get());
       symbol != nullptr; symbol = zbar::zbar_symbol_next(symbol)) {
    if (zbar::zbar_symbol_get_type(symbol) != zbar::ZBAR_QRCODE) continue;
    return std::string(zbar::zbar_symbol_get_data(symbol), zbar::zbar_symbol_get_data_length(symbol));
  }
  return std::nullopt;
}

std::optional<std::string> decode_qr_png(std::string_view png) {
  png_image info{};
  info.version = PNG_IMAGE_VERSION;
  if (png.empty() || !png_image_begin_read_from_memory(&info, png.data(), png.size())) {
    const std::string why = png.empty() ? "no bytes" : info.message;
    png_image_free(&info);
    throw QrImageError("the QR image is no readable PNG image (" + why + ")");
  }
  if (info.width == 0 || info.height == 0 || info.width > kMaxSide || info.height > kMaxSide) {
    png_image_free(&info);
    throw QrImageError("the QR image is too large to be one (" + std::to_string(info.width) + "x" +
                       std::to_string(info.height) + ")");
  }
  // Grey and alpha, put onto white here: a transparent pixel is the page's white background.
  info.format = PNG_FORMAT_GA;
  std::vector<unsigned char> grey_alpha(PNG_IMAGE_SIZE(info));
  if (!png_image_finish_read(&info, nullptr, grey_alpha.data(), 0, nullptr)) {
    const std::string why = info.message;
    png_image_free(&info);
    throw QrImageError("the QR image is damaged (" + why + ")");
  }
  const int width = static_cast<int>(info.width);
  const int height = static_cast<int>(info.height);
  std::vector<unsigned char> grey(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (std::size_t i = 0; i < grey.size(); ++i) {
    const unsigned value = grey_alpha[2 * i];
    const unsigned alpha = grey_alpha[2 * i + 1];
    grey[i] = static_cast<unsigned char>((value * alpha + 255u * (255u - alpha)) / 255u);
  }
  return decode_qr_grey(grey, width, height);
}

QrModules encode_qr(std::string_view payload) {
  if (payload.empty()) throw QrImageError("an empty QR payload");
  if (payload.size() > 4096) throw QrImageError("the QR payload is too long for a QR code");
  std::unique_ptr<QRcode, void (*)(QRcode*)> code(
      QRcode_encodeData(static_cast<int>(payload.size()),
                        reinterpret_cast<const unsigned char*>(payload.data()), 0, QR_ECLEVEL_M),
      QRcode_free);
  if (!code) {
    throw QrImageError(errno == ERANGE ? "the QR payload is too long for a QR code"
                                       : "libqrencode could not encode the QR payload");
  }
  QrModules modules;
  modules.size = code->width;
  modules.dark.resize(static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width));
  for (std::size_t i = 0; i < modules.dark.size(); ++i) modules.dark[i] = (code->data[i] & 1) != 0;
  return modules;
}

}  // namespace kestrix
