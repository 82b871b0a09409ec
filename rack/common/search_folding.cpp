#include "rack/common/search_folding.h"

#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cctype>

namespace kelvarine {
namespace {

// The letters A to Z lowered: what is left when the library cannot fold.
std::string asciiLowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

} // namespace

std::string foldForSearch(std::string_view utf8) {
    utf8 = utf8.substr(0, std::min(utf8.size(), kMaxFoldedSearchBytes));
    if (utf8.empty()) {
        return {};
    }
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* folding = unorm2_getNFKCCasefoldInstance(&status);
    if (U_FAILURE(status)) {
        return asciiLowered(utf8);
    }

    // UTF-8 to UTF-16 (one unit per byte at most), malformed bytes as U+FFFD.
    std::u16string wide(utf8.size(), u'\0');
    int32_t wideLength = 0;
    u_strFromUTF8WithSub(wide.data(), int32_t(wide.size()), &wideLength, utf8.data(),
                         int32_t(utf8.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) {
        return asciiLowered(utf8);
    }

    // Folding may lengthen the text (one unit can become up to 18): measure, then fold.
    const int32_t foldedLength =
        unorm2_normalize(folding, wide.data(), wideLength, nullptr, 0, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
        return asciiLowered(utf8);
    }
    std::u16string folded(size_t(foldedLength), u'\0');
    status = U_ZERO_ERROR;
    unorm2_normalize(folding, wide.data(), wideLength, folded.data(), foldedLength, &status);
    if (U_FAILURE(status)) {
        return asciiLowered(utf8);
    }

    int32_t outLength = 0;
    u_strToUTF8(nullptr, 0, &outLength, folded.data(), foldedLength, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
        return asciiLowered(utf8);
    }
    std::string out(size_t(outLength), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), outLength, nullptr, folded.data(), foldedLength, &status);
    if (U_FAILURE(status)) {
        return asciiLowered(utf8);
    }
    return out;
}

} // namespace kelvarine
