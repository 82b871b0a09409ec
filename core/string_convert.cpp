/*
 * Converts text between UTF-8 and UTF-16 and repairs malformed UTF-8. All reading of UTF-8 goes
 * through one decoder that moves the caller's position forward by at least one byte per call, so
 * the loops over it end on any input. Bad input never aborts a conversion: it turns into U+FFFD
 * and decoding goes on. The functions share no mutable state.
 */
#include "core/string_convert.h"

#include <cstdint>
#include <cstring>

namespace kelvarine::vst3 {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at text[pos]; advances pos past it. Malformed input yields
// U+FFFD and advances by one byte.
char32_t decodeUtf8(std::string_view text, std::size_t& pos) {
    const auto byteAt = [&](std::size_t i) { return static_cast<uint8_t>(text[i]); };
    // The caller must ensure pos < text.size(), as there is no check before this read; it also
    // keeps the subtraction in the length test below from wrapping.
    const uint8_t lead = byteAt(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
        minimum = 0x10000;
    } else {
        ++pos;
        return kReplacement;
    }
    if (text.size() - pos < length) {
        ++pos;
        return kReplacement;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const uint8_t b = byteAt(pos + i);
        if ((b & 0xC0) != 0x80) {
            // Only the lead is consumed, so the byte that broke the sequence is decoded afresh: E2
            // 41 gives U+FFFD, then 'A'.
            ++pos;
            return kReplacement;
        }
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    // The lead byte alone does not rule out these cases: E0 80 80 is overlong, ED A0 80 is the
    // surrogate 0xD800, and F4 90 80 80 is 0x110000.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return kReplacement;
    }
    pos += length;
    return cp;
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

} // namespace

std::string utf16ToUtf8(const char16_t* text, std::size_t maxUnits) {
    std::string out;
    if (text == nullptr) {
        return out;
    }
    std::size_t length = 0;
    // The bound is tested first, so text[maxUnits] is never read.
    while (length < maxUnits && text[length] != 0) {
        ++length;
    }
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // Testing against length makes a pair cut off by maxUnits count as unpaired.
            if (i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                const char32_t cp =
                    0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
                appendUtf8(out, cp);
                ++i;
            } else {
                appendUtf8(out, kReplacement);
            }
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            appendUtf8(out, kReplacement);
        } else {
            appendUtf8(out, unit);
        }
    }
    return out;
}

std::string fromString128(const char16_t* text) {
    return utf16ToUtf8(text, kString128Units);
}

std::u16string utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // Enough for any input: no byte yields more than one unit, and four-byte sequences yield two.
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t cp = decodeUtf8(text, pos);
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600 after the subtraction, giving 0xD83D and 0xDE00.
            out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

bool toString128(std::string_view text, char16_t out[kString128Units]) {
    constexpr std::size_t kMaxTextUnits = kString128Units - 1;
    std::size_t units = 0;
    std::size_t pos = 0;
    bool complete = true;
    while (pos < text.size()) {
        const char32_t cp = decodeUtf8(text, pos);
        const std::size_t needed = cp >= 0x10000 ? 2 : 1;
        // With 126 units written, a pair would need 128, so writing stops there and slot 126 stays
        // zero.
        if (units + needed > kMaxTextUnits) {
            complete = false;
            break;
        }
        if (needed == 2) {
            out[units++] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out[units++] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out[units++] = static_cast<char16_t>(cp);
        }
    }
    // units is at most 127 here, so at least the last element is zeroed as terminator.
    for (std::size_t i = units; i < kString128Units; ++i) {
        out[i] = 0;
    }
    return complete;
}

std::string sanitizeUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t start = pos;
        const char32_t cp = decodeUtf8(bytes, pos);
        // The advance tells a malformed byte from a genuine U+FFFD, which takes three bytes (EF BF
        // BD) and is copied unchanged.
        if (cp == kReplacement && pos - start == 1 && static_cast<uint8_t>(bytes[start]) >= 0x80) {
            appendUtf8(out, kReplacement);
        } else {
            out.append(bytes.substr(start, pos - start));
        }
    }
    return out;
}

std::string fromFixedChars(const char* chars, std::size_t size) {
    if (chars == nullptr) {
        return {};
    }
    const std::size_t length = strnlen(chars, size);
    return sanitizeUtf8(std::string_view(chars, length));
}

} // namespace kelvarine::vst3
