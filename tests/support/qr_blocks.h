// Reading back the QR codes that the program draws in the console with half blocks, the way a
// phone's camera would: each drawn block becomes a picture again and is decoded.
#pragma once

#include <string>
#include <vector>

namespace kestrix::test {

// The payloads of every QR code drawn in `console` (colour codes and other lines around them
// allowed), in the order drawn. A block that doesn't decode gives "" in its place.
std::vector<std::string> drawn_qr_payloads(const std::string& console);

}  // namespace kestrix::test
