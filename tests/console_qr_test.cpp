// The console QR code: what is drawn decodes back to the payload, screenshots of every kind are
// read, and bad images or payloads are refused with a QrImageError.
#include "login/console_qr.h"

#include <png.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/qr_blocks.h"

namespace kestrix {
namespace {

// A PNG image of `code`: `scale` pixels a module and `margin` modules around it, dark modules
// black and opaque, light ones either white or fully transparent, in the given libpng format.
std::string png_of(const QrModules& code, int scale, int margin, bool transparent_light) {
  const int side = (code.size + 2 * margin) * scale;
  std::vector<unsigned char> rgba(static_cast<std::size_t>(side) * side * 4);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const bool dark = code.is_dark(x / scale - margin, y / scale - margin);
      unsigned char* p = &rgba[(static_cast<std::size_t>(y) * side + x) * 4];
      p[0] = p[1] = p[2] = dark ? 0 : 255;
      p[3] = dark || !transparent_light ? 255 : 0;
      if (!dark && transparent_light) p[0] = p[1] = p[2] = 0;  // black, but invisible
    }
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = image.height = static_cast<png_uint_32>(side);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr));
  std::string png(size, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&image, png.data(), &size, 0, rgba.data(), 0, nullptr));
  png.resize(size);
  return png;
}

TEST(ConsoleQr, DrawnCodesDecodeBackToTheirPayload) {
  if (!console_qr_available()) GTEST_SKIP() << "no QR codec in this build";
  const std::vector<std::string> payloads = {
      "https://txz.qq.com/p?k=T5tq2Hn0cYv1*mDq6Tl8pMqXSk4R8b5y&f=716027609",
      "x",
      "扫码登录 DNF 助手 ✓",        // UTF-8 text, byte for byte
      std::string("a\0b\xff", 4),  // bytes that are no text at all
      std::string(900, 'Q') + "end",
  };
  for (const std::string& payload : payloads) {
    const QrModules code = encode_qr(payload);
    ASSERT_GE(code.size, 21);
    const std::string drawn = draw_qr_half_blocks(code);
    EXPECT_EQ(test::drawn_qr_payloads("header line\n" + drawn + "after\n"),
              std::vector<std::string>{payload});
    // And from a screenshot of it, with white or with transparent light parts.
    EXPECT_EQ(decode_qr_png(png_of(code, 3, 4, false)), payload);
    EXPECT_EQ(decode_qr_png(png_of(code, 2, 4, true)), payload);
  }
}

TEST(ConsoleQr, DrawingHasAQuietZoneAndSetsItsOwnColours) {
  if (!console_qr_available()) GTEST_SKIP() << "no QR codec in this build";
  const QrModules code = encode_qr("https://example.localhost/qr?k=1");
  const std::string drawn = draw_qr_half_blocks(code, 2);
  std::vector<std::string> lines;
  for (std::size_t at = 0, next; at < drawn.size(); at = next + 1) {
    next = drawn.find('\n', at);
    lines.push_back(drawn.substr(at, next - at));
  }
  const int side = code.size + 4;
  EXPECT_EQ(lines.size(), static_cast<std::size_t>((side + 1) / 2));
  std::string full_row;
  for (int i = 0; i < side; ++i) full_row += "█";
  EXPECT_EQ(lines.front(), "\033[97;40m" + full_row + "\033[0m");
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].starts_with("\033[97;40m██")) << lines[i];
    EXPECT_TRUE(lines[i].ends_with("██\033[0m")) << lines[i];
  }
  // An odd number of rows: the last line's lower half is left dark.
  EXPECT_EQ(side % 2, 1);
  EXPECT_NE(lines.back().find("▀"), std::string::npos);
  EXPECT_EQ(lines.back().find("█"), std::string::npos);
}

TEST(ConsoleQr, ImagesWithoutACodeAndBadImagesOrPayloads) {
  if (!console_qr_available()) GTEST_SKIP() << "no QR codec in this build";
  QrModules blank;
  blank.size = 21;
  blank.dark.assign(21 * 21, false);
  EXPECT_EQ(decode_qr_png(png_of(blank, 3, 4, false)), std::nullopt);
  EXPECT_EQ(decode_qr_grey(std::vector<unsigned char>(50 * 40, 255), 50, 40), std::nullopt);
  EXPECT_THROW(decode_qr_grey(std::vector<unsigned char>(10, 0), 5, 5), QrImageError);

  const std::string good = png_of(encode_qr("payload"), 3, 4, false);
  EXPECT_THROW(decode_qr_png(""), QrImageError);
  EXPECT_THROW(decode_qr_png("GIF89a not a png"), QrImageError);
  EXPECT_THROW(decode_qr_png(good.substr(0, good.size() / 2)), QrImageError) << "cut short";
  // A header that claims 5000 x 5000 pixels is refused before they are allocated.
  std::string huge = good;
  huge[16] = huge[20] = 0, huge[17] = huge[21] = 0, huge[18] = huge[22] = 0x13,
  huge[19] = huge[23] = static_cast<char>(0x88);
  EXPECT_THROW(decode_qr_png(huge), QrImageError);

  EXPECT_THROW(encode_qr(""), QrImageError);
  EXPECT_THROW(encode_qr(std::string(3000, 'x')), QrImageError) << "beyond the largest code";
}

}  // namespace
}  // namespace kestrix
