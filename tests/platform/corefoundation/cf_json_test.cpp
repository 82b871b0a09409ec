// Property list <-> JSON conversion as the scan report uses it.
#include "platform/corefoundation/cf_json.h"
#include "platform/corefoundation/cf_ref.h"
#include "platform/corefoundation/core_foundation.h"

#include <gtest/gtest.h>

#include <limits>

using kelvarine::cf::CFRef;

namespace {

// The test sends one JSON object through jsonToPropertyList and back and expects an equal value,
// so a type that either direction handles differently shows up as a mismatch.
TEST(CFJson, ConvertsPropertyListValues) {
    // The braces around "tags" make a JSON array of two strings, while the doubled braces around
    // "nested" make an object holding an array. The value of "big" lies above the SInt64 maximum,
    // so the plain signed range cannot hold it.
    const nlohmann::json entry = {
        {"type", "aufx"},
        {"subtype", 1263691384},
        {"version", 65536},
        {"sandboxSafe", true},
        {"ratio", 0.5},
        {"tags", {"Effects", "Gain"}},
        {"nested", {{"a", {1, 2}}}},
        {"big", std::numeric_limits<std::uint64_t>::max()},
    };
    CFRef<CFPropertyListRef> plist(kelvarine::cf::jsonToPropertyList(entry));
    ASSERT_EQ(CFGetTypeID(plist.get()), CFDictionaryGetTypeID());
    EXPECT_EQ(kelvarine::cf::propertyListToJson(plist.get()), entry);
}

TEST(CFJson, GivesTextFormsForDataDatesAndUrlsAndNullForTheRest) {
    const UInt8 raw[] = {'K', 'e', 'l', 'v'};
    // Three bytes "Kel" encode to S2Vs, and the single byte left over gives dg with two padding
    // signs.
    CFRef<CFDataRef> data(CFDataCreate(nullptr, raw, 4));
    EXPECT_EQ(kelvarine::cf::propertyListToJson(data.get()), "S2Vsdg==");
    // Absolute time 0 is the CoreFoundation epoch, the start of 2001 in UTC.
    CFRef<CFDateRef> date(CFDateCreate(nullptr, 0));
    EXPECT_EQ(kelvarine::cf::propertyListToJson(date.get()), "2001-01-01T00:00:00Z");
    CFRef<CFURLRef> url(
        CFURLCreateWithFileSystemPath(nullptr, CFSTR("/a b"), kCFURLPOSIXPathStyle, true));
    EXPECT_EQ(kelvarine::cf::propertyListToJson(url.get()), "file:///a%20b/");
    const Float64 inf = std::numeric_limits<double>::infinity();
    CFRef<CFNumberRef> n(CFNumberCreate(nullptr, kCFNumberFloat64Type, &inf));
    // JSON has no infinity, so null takes its place.
    EXPECT_TRUE(kelvarine::cf::propertyListToJson(n.get()).is_null());
    EXPECT_TRUE(kelvarine::cf::propertyListToJson(nullptr).is_null());

    // Dictionary entries with a non-string key are left out.
    CFRef<CFMutableDictionaryRef> d(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    const SInt32 one = 1;
    CFRef<CFNumberRef> key(CFNumberCreate(nullptr, kCFNumberSInt32Type, &one));
    CFDictionarySetValue(d.get(), key.get(), CFSTR("x"));
    CFDictionarySetValue(d.get(), CFSTR("k"), CFSTR("y"));
    // The extra parentheses keep the commas inside the braces from splitting the macro arguments.
    EXPECT_EQ(kelvarine::cf::propertyListToJson(d.get()), (nlohmann::json{{"k", "y"}}));

    // A null member is dropped on the way in, so only "b" is counted.
    CFRef<CFPropertyListRef> withNull(
        kelvarine::cf::jsonToPropertyList(nlohmann::json{{"a", nullptr}, {"b", 1}}));
    EXPECT_EQ(CFDictionaryGetCount(static_cast<CFDictionaryRef>(withNull.get())), 1);
}

} // namespace
