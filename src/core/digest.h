// Keyed digests for the push services that sign their requests (a bot's secret turned into a
// `sign` value), and the program's one base64 encoder and decoder (mail bodies, protected
// values, signs, the browser's screenshots), through OpenSSL.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrix {

// The 32 raw bytes of HMAC-SHA256 of `message` under `key`.
std::string hmac_sha256(std::string_view key, std::string_view message);

// Standard base64 with padding, on one line.
std::string encode_base64(std::string_view bytes);
// The bytes of standard base64 text (the padding required, no line breaks or blanks); nothing
// for any other text.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace kestrix
