// Text metrics of the model.
#include "platform/appkit/text_metrics.h"

#include <algorithm>
#include <cmath>

namespace kelvarine::cocoa {

namespace {

// Estimates text size from a character count and an average advance, without looking at glyphs.
// UTF-8 continuation bytes are skipped, so a two-byte "é" counts once.
std::size_t codePointCount(const std::string& text) {
    std::size_t count = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) { // not a continuation byte
            ++count;
        }
    }
    return count;
}

} // namespace

CGFloat averageCharacterAdvance(const NSFont* font) {
    const CGFloat size = font ? font->pointSize() : 13;
    if (font && font->isMonospaced()) {
        return 0.6 * size;
    }
    // Weights below regular are raised to 0, and no font means regular 13 point: "Hello" is 5 x
    // 6.76 = 33.8, rounded up to 34.
    const CGFloat weight = font ? std::max<CGFloat>(font->weight(), 0) : 0;
    return (0.52 + 0.12 * weight) * size;
}

NSSize lineSizeOfText(const std::string& text, const NSFont* font) {
    const CGFloat size = font ? font->pointSize() : 13;
    const CGFloat width =
        std::ceil(static_cast<CGFloat>(codePointCount(text)) * averageCharacterAdvance(font));
    return NSMakeSize(width, std::ceil(1.2 * size));
}

} // namespace kelvarine::cocoa
