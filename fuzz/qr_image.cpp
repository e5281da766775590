// The screenshot of the login box's QR image, as the console QR code reads it: any bytes the
// browser hands back, through the PNG reader, the compositing onto white and the QR decoder.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "login/console_qr.h"

using namespace kestrix;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_console();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const std::optional<std::string> payload = decode_qr_png(fuzz::input(data, size));
    // What was read is drawn again, as the login does with it.
    if (payload && !payload->empty() && payload->size() <= 2000) {
      (void)draw_qr_half_blocks(encode_qr(*payload));
    }
  } catch (const QrImageError&) {
    // Not a PNG image, a damaged or an oversized one, or a payload no QR code can hold.
  }
  return 0;
}
