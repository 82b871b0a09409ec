// UTF-8 <-> UTF-16 conversion of 128-unit strings and of texts a plug-in or a peer hands us.
#include "core/string_convert.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvarine::vst3 {
namespace {

// Converts UTF-8 text to UTF-16 and back and checks the edges: text that does not fit, malformed
// input and arrays without a terminator. The tests mostly write with toString128 and read the same
// buffer with fromString128, so a failed comparison may come from either direction; the checks on
// single units tell the two apart. The result of toString128 is true where the whole text fits and
// false where it is cut.
TEST(StringConvert, RoundTripsAsciiAndMultiByteText) {
    const std::string cases[] = {"",       "Gain",   "Größe",
                                 "日本語", "🎹 Keys", "a\u00e9\u4e2d\U0001F600"};
    for (const auto& text : cases) {
        char16_t buffer[kString128Units];
        EXPECT_TRUE(toString128(text, buffer)) << text;
        EXPECT_EQ(fromString128(buffer), text);
        // The limit of 1000 units is far above the length of these texts, so the reading has to
        // end at the terminator.
        EXPECT_EQ(utf16ToUtf8(utf8ToUtf16(text).c_str(), 1000), text);
    }
}

TEST(StringConvert, Utf16OfSupplementaryCharacterIsASurrogatePair) {
    // 0x1F600 - 0x10000 = 0xF600; its upper ten bits, 0x3D, give 0xD83D and its lower ten, 0x200,
    // give 0xDE00.
    const std::u16string units = utf8ToUtf16("\U0001F600");
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0], 0xD83D);
    EXPECT_EQ(units[1], 0xDE00);
}

TEST(StringConvert, LongTextIsCutAt127UnitsWithTerminatorAndZeroedTail) {
    char16_t buffer[kString128Units];
    // Filled with a visible unit first, so that a zero found later was written by the conversion.
    for (auto& unit : buffer) {
        unit = u'#';
    }
    const std::string text(300, 'x');
    EXPECT_FALSE(toString128(text, buffer));
    EXPECT_EQ(fromString128(buffer), std::string(127, 'x'));
    EXPECT_EQ(buffer[127], 0);

    const std::string shortText = "ab";
    EXPECT_TRUE(toString128(shortText, buffer));
    // The buffer still held 127 units of 'x', so this loop shows that the whole tail is cleared
    // and not just the unit after "ab".
    for (std::size_t i = 2; i < kString128Units; ++i) {
        EXPECT_EQ(buffer[i], 0) << i;
    }
}

TEST(StringConvert, SurrogatePairIsNeverCutInHalf) {
    // 126 ASCII units leave room for one more unit only: the pair must be dropped whole.
    const std::string text = std::string(126, 'a') + "\U0001F600";
    char16_t buffer[kString128Units];
    EXPECT_FALSE(toString128(text, buffer));
    EXPECT_EQ(buffer[125], u'a');
    EXPECT_EQ(buffer[126], 0);
    // 125 leave room for exactly the pair.
    const std::string fits = std::string(125, 'a') + "\U0001F600";
    // 125 + 2 = 127 units, which leaves the last one for the terminator.
    EXPECT_TRUE(toString128(fits, buffer));
    EXPECT_EQ(fromString128(buffer), fits);
}

TEST(StringConvert, InvalidUtf8BecomesReplacementCharacters) {
    struct Case {
        std::string bytes;
        std::string expected;
    };
    const std::string r = "\xEF\xBF\xBD"; // U+FFFD
    // Malformed bytes are replaced one by one: E2 82 gives two replacements, not one for the
    // broken sequence. The first literal is split because "\xFFb" would be read as one longer hex
    // escape.
    const Case cases[] = {
        {"a\xFF"
         "b",
         "a" + r + "b"},                     // byte that never starts a sequence
        {"\xC3", r},                         // truncated two-byte sequence
        {"\xC0\xAF", r + r},                 // overlong encoding of '/'
        {"\xED\xA0\x80", r + r + r},         // encoded surrogate
        {"\xF4\x90\x80\x80", r + r + r + r}, // beyond U+10FFFF
        {"\xE2\x82", r + r},                 // truncated three-byte sequence
        {"ok\xC3\xA9", "ok\xC3\xA9"},        // valid text unchanged
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitizeUtf8(c.bytes), c.expected);
        EXPECT_EQ(utf16ToUtf8(utf8ToUtf16(c.bytes).c_str(), 1000), c.expected);
        char16_t buffer[kString128Units];
        toString128(c.bytes, buffer);
        EXPECT_EQ(fromString128(buffer), c.expected);
    }
}

TEST(StringConvert, UnpairedSurrogatesInUtf16BecomeReplacementCharacters) {
    const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00, 0};
    EXPECT_EQ(utf16ToUtf8(lone, 10), "a\xEF\xBF\xBD"
                                     "b\xEF\xBF\xBD");
    // No terminator here: the limit of 2 is what ends the reading.
    const char16_t highAtEnd[] = {u'x', 0xD83D};
    EXPECT_EQ(utf16ToUtf8(highAtEnd, 2), "x\xEF\xBF\xBD");
}

TEST(StringConvert, UnterminatedString128IsReadToItsEndOnly) {
    char16_t buffer[kString128Units + 4];
    for (auto& unit : buffer) {
        unit = u'z';
    }
    EXPECT_EQ(fromString128(buffer), std::string(128, 'z'));
    EXPECT_EQ(utf16ToUtf8(nullptr, 10), "");
}

TEST(StringConvert, FixedCharArraysStopAtTheirSize) {
    const char name[4] = {'a', 'b', 'c', 'd'}; // no terminator
    EXPECT_EQ(fromFixedChars(name, sizeof(name)), "abcd");
    // The lone E9 is not valid UTF-8 and is replaced; the zero after it ends the text before 'x'.
    const char latin1[6] = {'c', 'a', 'f', '\xE9', 0, 'x'};
    EXPECT_EQ(fromFixedChars(latin1, sizeof(latin1)), "caf\xEF\xBF\xBD");
    EXPECT_EQ(fromFixedChars(nullptr, 5), "");
}

} // namespace
} // namespace kelvarine::vst3
