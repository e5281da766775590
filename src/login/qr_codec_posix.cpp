// QR codes on Linux: libpng reads the browser's screenshot, libzbar finds and decodes the code
// in it, libqrencode makes the code that the console shows.
//
// libzbar is loaded when a code is first decoded, not with the program: it brings sixteen
// libraries of its own (X11, D-Bus, systemd, V4L, JPEG, ...) that a daily run without a QR login
// never uses, and loading them made up a tenth of every run's memory and part of its start-up.
#include <dlfcn.h>
#include <png.h>
#include <qrencode.h>
#include <zbar.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <string>

#include "login/console_qr.h"

namespace kestrix {

namespace {

// Screenshots of a login frame's QR image are a few hundred pixels wide; anything far larger is
// not one, and is refused before its pixels are allocated.
constexpr png_uint_32 kMaxSide = 4096;

// The functions of libzbar that decoding uses, looked up in the library once.
struct Zbar {
  decltype(&zbar::zbar_image_scanner_create) image_scanner_create;
  decltype(&zbar::zbar_image_scanner_destroy) image_scanner_destroy;
  decltype(&zbar::zbar_image_scanner_set_config) image_scanner_set_config;
  decltype(&zbar::zbar_image_create) image_create;
  decltype(&zbar::zbar_image_destroy) image_destroy;
  decltype(&zbar::zbar_image_set_format) image_set_format;
  decltype(&zbar::zbar_image_set_size) image_set_size;
  decltype(&zbar::zbar_image_set_data) image_set_data;
  decltype(&zbar::zbar_scan_image) scan_image;
  decltype(&zbar::zbar_image_first_symbol) image_first_symbol;
  decltype(&zbar::zbar_symbol_next) symbol_next;
  decltype(&zbar::zbar_symbol_get_type) symbol_get_type;
  decltype(&zbar::zbar_symbol_get_data) symbol_get_data;
  decltype(&zbar::zbar_symbol_get_data_length) symbol_get_data_length;
};

template <typename F>
bool look_up(void* library, const char* name, F& function) {
  function = reinterpret_cast<F>(::dlsym(library, name));
  return function != nullptr;
}

// libzbar's functions, or why they could not be had ("" when they could). The library stays
// loaded for the rest of the process.
const Zbar& zbar_library(std::string& failure) {
  static Zbar functions{};
  static std::string why;
  static std::once_flag loaded;
  std::call_once(loaded, [] {
    void* library = ::dlopen("libzbar.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* error = ::dlerror();
      why = error != nullptr ? error : "libzbar.so.0 could not be loaded";
      return;
    }
    Zbar& f = functions;
    const bool complete =
        look_up(library, "zbar_image_scanner_create", f.image_scanner_create) &&
        look_up(library, "zbar_image_scanner_destroy", f.image_scanner_destroy) &&
        look_up(library, "zbar_image_scanner_set_config", f.image_scanner_set_config) &&
        look_up(library, "zbar_image_create", f.image_create) && look_up(library, "zbar_image_destroy", f.image_destroy) &&
        look_up(library, "zbar_image_set_format", f.image_set_format) &&
        look_up(library, "zbar_image_set_size", f.image_set_size) &&
        look_up(library, "zbar_image_set_data", f.image_set_data) && look_up(library, "zbar_scan_image", f.scan_image) &&
        look_up(library, "zbar_image_first_symbol", f.image_first_symbol) &&
        look_up(library, "zbar_symbol_next", f.symbol_next) && look_up(library, "zbar_symbol_get_type", f.symbol_get_type) &&
        look_up(library, "zbar_symbol_get_data", f.symbol_get_data) &&
        look_up(library, "zbar_symbol_get_data_length", f.symbol_get_data_length);
    if (!complete) why = "libzbar.so.0 lacks a function that decoding needs";
  });
  failure = why;
  return functions;
}

}  // namespace

bool console_qr_available() { return true; }

std::optional<std::string> decode_qr_grey(const std::vector<unsigned char>& pixels, int width,
                                          int height) {
  if (width <= 0 || height <= 0 ||
      pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    throw QrImageError("the grey image's size does not match its pixels");
  }
  std::string failure;
  const Zbar& z = zbar_library(failure);
  if (!failure.empty()) throw QrImageError("libzbar could not be loaded: " + failure);
  std::unique_ptr<zbar::zbar_image_scanner_t, void (*)(zbar::zbar_image_scanner_t*)> scanner(
      z.image_scanner_create(), z.image_scanner_destroy);
  std::unique_ptr<zbar::zbar_image_t, void (*)(zbar::zbar_image_t*)> image(z.image_create(), z.image_destroy);
  if (!scanner || !image) throw QrImageError("libzbar could not make its scanner");
  z.image_scanner_set_config(scanner.get(), zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
  z.image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
  // The payload's bytes as the code holds them, not guessed into another character set.
  z.image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_BINARY, 1);
  z.image_set_format(image.get(), zbar_fourcc('Y', '8', '0', '0'));
  z.image_set_size(image.get(), static_cast<unsigned>(width), static_cast<unsigned>(height));
  // The pixels stay ours: no clean-up handler, and the image is gone before they are.
  z.image_set_data(image.get(), pixels.data(), pixels.size(), nullptr);
  if (z.scan_image(scanner.get(), image.get()) <= 0) return std::nullopt;
  for (const zbar::zbar_symbol_t* symbol = z.image_first_symbol(image.get()); symbol != nullptr;
       symbol = z.symbol_next(symbol)) {
    if (z.symbol_get_type(symbol) != zbar::ZBAR_QRCODE) continue;
    return std::string(z.symbol_get_data(symbol), z.symbol_get_data_length(symbol));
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
