// The rack envelope: the binary property list with its exact keys, and every kind of bad input
// refused without touching the caller's record.
#include "platform/corefoundation/cf_ref.h"
#include "platform/corefoundation/core_foundation.h"
#include "rack/common/rack_envelope.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvarine {
namespace {

using cf::CFRef;

// Checks encoded envelopes from two sides: directly through CoreFoundation, to pin the exact keys
// and value types, and through decodeRackEnvelope, to see what a caller gets back. Hand-written
// XML lists supply inputs the encoder would not produce. The decoder has two outcomes to keep
// apart: a wrong root or magic returns false and leaves the caller's record alone, while a valid
// magic with wrongly typed fields returns true and leaves those fields empty.
CFRef<CFDictionaryRef> parse(const std::vector<uint8_t>& bytes) {
    CFRef<CFDataRef> data(CFDataCreate(nullptr, bytes.data(), CFIndex(bytes.size())));
    // Zero is no valid list format, so bytes that cannot be parsed also fail the format
    // expectation below.
    CFPropertyListFormat format = 0;
    CFRef<CFPropertyListRef> plist(
        CFPropertyListCreateWithData(nullptr, data.get(), 0, &format, nullptr));
    EXPECT_EQ(format, kCFPropertyListBinaryFormat_v1_0);
    if (!plist || CFGetTypeID(plist.get()) != CFDictionaryGetTypeID()) {
        return {};
    }
    // The type check above makes this cast valid, and release() passes the one owned reference on
    // instead of adding a second.
    return CFRef<CFDictionaryRef>(static_cast<CFDictionaryRef>(plist.release()));
}

std::vector<std::string> keysOf(CFDictionaryRef dict) {
    // CoreFoundation writes one pointer per entry into this buffer, so it needs its full size
    // beforehand. The keys are borrowed from the dictionary, which must outlive the loop.
    std::vector<const void*> keys(size_t(CFDictionaryGetCount(dict)));
    CFDictionaryGetKeysAndValues(dict, keys.data(), nullptr);
    std::vector<std::string> out;
    for (const void* k : keys) {
        out.push_back(cf::toStdString(k));
    }
    // A dictionary promises no key order; sorting lets callers compare with an alphabetical list.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<uint8_t> bytesOf(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::string xmlPlist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">" + body + "</plist>";
}

TEST(RackEnvelope, EmptySlotKeys) {
    RackEnvelope e;
    e.isInstrument = true;
    e.format = "vst2"; // not written while nothing is loaded
    auto bytes = encodeRackEnvelope(e);
    // Stops the test before the next line could form an iterator past the end of a short result.
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "bplist00");
    auto dict = parse(bytes);
    ASSERT_TRUE(dict);
    EXPECT_EQ(keysOf(dict.get()), (std::vector<std::string>{"isInstrument", "loaded", "magic"}));
    EXPECT_EQ(cf::toStdString(CFDictionaryGetValue(dict.get(), CFSTR("magic"))), "KelvarineRackV1");
    // Comparing pointers works because CFBoolean has just two shared instances; a number 1 would
    // not match.
    EXPECT_EQ(CFDictionaryGetValue(dict.get(), CFSTR("isInstrument")), kCFBooleanTrue);
    EXPECT_EQ(CFDictionaryGetValue(dict.get(), CFSTR("loaded")), kCFBooleanFalse);
}

TEST(RackEnvelope, LoadedSlotRoundTrip) {
    RackEnvelope e;
    e.loaded = true;
    e.format = "au";
    e.targetPath = "/Users/x/Library/Audio/Plug-Ins/Components/Synth.component";
    e.classId = "61756d75_53796e31_41636d65";
    // The escapes are the UTF-8 bytes of a bullet, so the name also proves that non-ASCII text
    // survives.
    e.pluginName = "Synth \xE2\x80\xA2 One";
    // Includes zero bytes and 0xFF, which storage as text could cut short or reject.
    e.innerState = {1, 0, 0, 0, 3, 0xFF, 0x00, 0x7F};
    auto bytes = encodeRackEnvelope(e);
    auto dict = parse(bytes);
    ASSERT_TRUE(dict);
    EXPECT_EQ(keysOf(dict.get()),
              (std::vector<std::string>{"classId", "format", "innerState", "isInstrument", "loaded",
                                        "magic", "pluginName", "targetPath"}));
    EXPECT_EQ(CFGetTypeID(CFDictionaryGetValue(dict.get(), CFSTR("innerState"))),
              CFDataGetTypeID());
    RackEnvelope back;
    ASSERT_TRUE(decodeRackEnvelope(bytes, back));
    EXPECT_TRUE(back.loaded);
    EXPECT_FALSE(back.isInstrument);
    EXPECT_EQ(back.format, e.format);
    EXPECT_EQ(back.targetPath, e.targetPath);
    EXPECT_EQ(back.classId, e.classId);
    EXPECT_EQ(back.pluginName, e.pluginName);
    EXPECT_EQ(back.innerState, e.innerState);
    // An empty state is left out.
    e.innerState.clear();
    // The eight keys above less innerState make 7. The temporary dictionary lives until the whole
    // expression ends, so the raw pointer stays valid inside keysOf.
    EXPECT_EQ(keysOf(parse(encodeRackEnvelope(e)).get()).size(), 7u);
}

TEST(RackEnvelope, BadInputsAreRefused) {
    struct Case {
        const char* label;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"not a property list", bytesOf("hello, rack")},
        {"truncated binary list",
         [] {
             RackEnvelope e;
             auto b = encodeRackEnvelope(e);
             // The remaining half still begins with the binary header but has lost the trailer
             // that locates the root object, so a matching header alone must not be enough.
             b.resize(b.size() / 2);
             return b;
         }()},
        {"array root", bytesOf(xmlPlist("<array><string>KelvarineRackV1</string></array>"))},
        {"no magic", bytesOf(xmlPlist("<dict><key>loaded</key><false/></dict>"))},
        {"wrong magic",
         bytesOf(xmlPlist("<dict><key>magic</key><string>KelvarineRackV2</string></dict>"))},
        {"magic as data",
         bytesOf(xmlPlist("<dict><key>magic</key><data>S2VsdmFyaW5lUmFja1Yx</data></dict>"))},
    };
    for (const auto& c : cases) {
        RackEnvelope out;
        // A marker that a decoder clearing or partly filling the record before refusing would
        // overwrite.
        out.pluginName = "untouched";
        EXPECT_FALSE(decodeRackEnvelope(c.bytes, out)) << c.label;
        EXPECT_EQ(out.pluginName, "untouched") << c.label;
    }
}

TEST(RackEnvelope, WrongTypesReadAsEmpty) {
    // Each body starts with a valid magic, so decoding gets past that check and reaches the fields
    // under test.
    const std::string magic = "<key>magic</key><string>KelvarineRackV1</string>";
    struct Case {
        const char* label;
        std::string body;
        bool loaded;
    };
    // An integer 1 does not count as true, and in the first two cases a well-formed format still
    // reads as empty because the slot is not loaded. The third is loaded, so there it is the wrong
    // type of each value that empties it.
    const Case cases[] = {
        {"loaded as a number",
         magic + "<key>loaded</key><integer>1</integer>"
                 "<key>format</key><string>vst2</string>",
         false},
        {"loaded missing", magic + "<key>format</key><string>vst2</string>", false},
        {"texts of other types",
         magic + "<key>loaded</key><true/><key>format</key><integer>2"
                 "</integer><key>targetPath</key><true/><key>innerState"
                 "</key><string>abc</string>",
         true},
    };
    for (const auto& c : cases) {
        RackEnvelope out;
        ASSERT_TRUE(decodeRackEnvelope(bytesOf(xmlPlist("<dict>" + c.body + "</dict>")), out))
            << c.label;
        EXPECT_EQ(out.loaded, c.loaded) << c.label;
        EXPECT_EQ(out.format, "") << c.label;
        EXPECT_EQ(out.targetPath, "") << c.label;
        EXPECT_TRUE(out.innerState.empty()) << c.label;
    }
}

} // namespace
} // namespace kelvarine
