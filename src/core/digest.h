// Keyed digests for the push services that sign their requests (a bot's secret turned into a
// `sign` value), and the program's one base64 encoder (mail bodies, protected values, signs),
// through OpenSSL. The decoder is decode_base64 in core/text.
#pragma once

#include <string>
#include <string_view>

namespace kestrix {

// The 32 raw bytes of HMAC-SHA256 of `message` under `key`.
std::string hmac_sha256(std::string_view key, std::string_view message);

// Standard base64 with padding, on one line.
std::string encode_base64(std::string_view bytes);

}  // namespace kestrix
