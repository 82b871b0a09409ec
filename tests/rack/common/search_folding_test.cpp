// The picker's search folding: Unicode letter case and composed or decomposed letters, on the
// library's tables; malformed and overlong text.
#include "rack/common/search_folding.h"

#include <gtest/gtest.h>

namespace kelvarine {
namespace {

// Each row must match byte for byte. E followed by CC 81 has to give C3 A9, the same bytes as the
// precomposed capital, so both spellings fold to one text.
TEST(SearchFolding, Table) {
    struct Case {
        const char* label;
        std::string text;
        std::string folded;
    };
    // Some literals are split after a hex escape because a following e or B would be read as one
    // more hex digit. In the malformed row, FF and the cut-off C3 each become EF BF BD.
    const Case cases[] = {
        {"ASCII", "Acme SYNTH vst2", "acme synth vst2"},
        {"Latin capital with accent", "\xC3\x89mulator", "\xC3\xA9mulator"},
        {"decomposed accent composes", "E\xCC\x81MULATOR", "\xC3\xA9mulator"},
        {"sharp s",
         "Stra\xC3\x9F"
         "e",
         "strasse"},
        {"Greek final sigma",
         "\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x9F\xCE\xA3 \xCF\x83\xCE\xBF\xCF\x86\xCE\xBF\xCF\x82",
         "\xCF\x83\xCE\xBF\xCF\x86\xCE\xBF\xCF\x83 \xCF\x83\xCE\xBF\xCF\x86\xCE\xBF\xCF\x83"},
        {"Cyrillic", "\xD0\xA1\xD0\x98\xD0\x9D\xD0\xA2", "\xD1\x81\xD0\xB8\xD0\xBD\xD1\x82"},
        {"full-width letters", "\xEF\xBC\xA1\xEF\xBC\xA2", "ab"},
        {"malformed bytes",
         std::string("a\xFF"
                     "B\xC3",
                     4),
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(foldForSearch(c.text), c.folded) << c.label;
    }
}

TEST(SearchFolding, LongTextIsCut) {
    // ASCII folds byte for byte, so the 100 extra bytes must vanish and exactly the limit remain.
    const std::string text(kMaxFoldedSearchBytes + 100, 'A');
    EXPECT_EQ(foldForSearch(text), std::string(kMaxFoldedSearchBytes, 'a'));
}

} // namespace
} // namespace kelvarine
