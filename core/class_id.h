// Class ids as they travel on the host's command line: a VST 3 class id as exactly 32
// hexadecimal digits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvarine {

// Accepts exactly 32 characters of 0-9, a-f, A-F; each pair is one byte, high nibble first.
// Returns false for any other text (bytes already written are not restored).
bool parseHex16(std::string_view text, uint8_t out[16]);

// 32 upper-case hexadecimal digits, two per byte, high nibble first.
std::string toHex16(const uint8_t bytes[16]);

} // namespace kelvarine
