/*
 * Converts 16 bytes to 32 hexadecimal digits and back, in stored byte order without separators.
 */
#include "core/class_id.h"

namespace kelvarine {
namespace {

// Returns 0 to 15, or -1 so that a bad character differs from the digit 0.
int nibble(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

bool parseHex16(std::string_view text, uint8_t out[16]) {
    // Keeps the indexes below in range: the last pair sits at 30 and 31.
    if (text.size() != 32) {
        return false;
    }
    for (size_t i = 0; i < 16; ++i) {
        int hi = nibble(text[2 * i]);
        int lo = nibble(text[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            return false;
        }
        // "7f" gives 7 and 15, so 0x7F.
        out[i] = uint8_t((hi << 4) | lo);
    }
    return true;
}

std::string toHex16(const uint8_t bytes[16]) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text(32, '0');
    for (size_t i = 0; i < 16; ++i) {
        // 0x7F becomes "7F": lower-case input comes back in upper case.
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0xF];
    }
    return text;
}

} // namespace kelvarine
