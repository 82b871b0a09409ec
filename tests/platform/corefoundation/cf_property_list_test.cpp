// Property lists: XML and binary round trips of every value type, the format reported,
// mutability, and refusal of damaged, cyclic, too deep or expanding input with an error.
#include "platform/corefoundation/cf_json.h"
#include "platform/corefoundation/cf_ref.h"
#include "platform/corefoundation/core_foundation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kelvarine::cf::CFRef;
using kelvarine::cf::toStdString;

namespace {

// Passes the length explicitly, so zero bytes inside the text reach the parser. The data object
// copies the bytes and does not depend on the string afterwards.
CFRef<CFDataRef> bytes(const std::string& text) {
    return CFRef<CFDataRef>(
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(text.data()), CFIndex(text.size())));
}

// Outcome of one parse: on failure plist is empty and error holds the description, on success
// error stays empty. The tests stream error into their assertions to show why a parse failed.
struct Parsed {
    CFRef<CFPropertyListRef> plist;
    CFPropertyListFormat format = 0;
    std::string error;
};

// The data object is a temporary that lives until the parser call has returned. An error that
// comes back belongs to the caller, so it is released here once its description has been copied
// into out.
Parsed parse(const std::string& text, CFOptionFlags options = kCFPropertyListImmutable) {
    Parsed out;
    CFErrorRef error = nullptr;
    out.plist.reset(
        CFPropertyListCreateWithData(nullptr, bytes(text).get(), options, &out.format, &error));
    if (error != nullptr) {
        CFRef<CFStringRef> d(CFErrorCopyDescription(error));
        out.error = toStdString(d.get());
        CFRelease(error);
    }
    return out;
}

// Returns the serialised bytes, which may contain zeros, so the string is built from pointer and
// length. A null result gives an empty string after the failed expectation; parsing that string
// then fails as well, instead of a null pointer being read.
std::string serialize(CFPropertyListRef plist, CFPropertyListFormat format) {
    CFErrorRef error = nullptr;
    CFRef<CFDataRef> data(CFPropertyListCreateData(nullptr, plist, format, 0, &error));
    EXPECT_EQ(error, nullptr);
    if (!data) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data.get())),
                       std::size_t(CFDataGetLength(data.get())));
}

// Holds every value type, plus a named entity, a numeric character reference and empty containers.
// Several tests parse it, and the values expected below must change along with it.
const char* const kSample = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
    <key>name</key><string>Kelvarine: Fixture &amp; Gain &#x00E9;</string>
    <key>type</key><integer>1635083896</integer>
    <key>negative</key><integer>-7</integer>
    <key>rate</key><real>44100.5</real>
    <key>on</key><true/>
    <key>off</key><false/>
    <key>blob</key><data>AAEC/w==</data>
    <key>when</key><date>2001-01-02T00:00:00Z</date>
    <key>list</key><array><string>a</string><integer>2</integer><dict/></array>
    <key>empty</key><array/>
</dict>
</plist>
)";

TEST(CFPropertyList, ReadsEveryXmlValueType) {
    auto p = parse(kSample);
    ASSERT_TRUE(p.plist) << p.error;
    EXPECT_EQ(p.format, kCFPropertyListXMLFormat_v1_0);
    ASSERT_EQ(CFGetTypeID(p.plist.get()), CFDictionaryGetTypeID());
    // d and the values read from it are borrowed from p.plist, so they are not released and must
    // not be used after p is gone.
    auto d = static_cast<CFDictionaryRef>(p.plist.get());
    EXPECT_EQ(toStdString(CFDictionaryGetValue(d, CFSTR("name"))),
              "Kelvarine: Fixture & Gain \xC3\xA9");
    SInt64 v = 0;
    ASSERT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(d, CFSTR("type"))),
                                 kCFNumberSInt64Type, &v));
    EXPECT_EQ(v, 1635083896);
    CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(d, CFSTR("negative"))),
                     kCFNumberSInt64Type, &v);
    EXPECT_EQ(v, -7);
    Float64 rate = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(d, CFSTR("rate"))),
                     kCFNumberFloat64Type, &rate);
    EXPECT_EQ(rate, 44100.5);
    // The two booleans are shared constants, so comparing pointers is enough.
    EXPECT_EQ(CFDictionaryGetValue(d, CFSTR("on")), kCFBooleanTrue);
    EXPECT_EQ(CFDictionaryGetValue(d, CFSTR("off")), kCFBooleanFalse);
    auto blob = static_cast<CFDataRef>(CFDictionaryGetValue(d, CFSTR("blob")));
    // The eight base64 characters end in two padding signs, which leaves 3 + 1 = 4 bytes, the last
    // of them FF.
    ASSERT_EQ(CFDataGetLength(blob), 4);
    EXPECT_EQ(CFDataGetBytePtr(blob)[3], 0xFF);
    auto when = static_cast<CFDateRef>(CFDictionaryGetValue(d, CFSTR("when")));
    EXPECT_EQ(CFDateGetAbsoluteTime(when), 86400.0); // one day after the 2001 epoch
    auto list = static_cast<CFArrayRef>(CFDictionaryGetValue(d, CFSTR("list")));
    ASSERT_EQ(CFArrayGetCount(list), 3);
    EXPECT_EQ(CFGetTypeID(CFArrayGetValueAtIndex(list, 2)), CFDictionaryGetTypeID());
}

TEST(CFPropertyList, RoundTripsThroughBinaryAndXml) {
    auto p = parse(kSample);
    ASSERT_TRUE(p.plist);
    // Both formats start from the same parsed original, so a loss in one cannot hide in the other.
    for (CFPropertyListFormat format :
         {kCFPropertyListBinaryFormat_v1_0, kCFPropertyListXMLFormat_v1_0}) {
        const std::string out = serialize(p.plist.get(), format);
        if (format == kCFPropertyListBinaryFormat_v1_0) {
            EXPECT_EQ(out.substr(0, 8), "bplist00");
        }
        auto again = parse(out);
        ASSERT_TRUE(again.plist) << again.error;
        // The parser finds out the format from the content alone, as parse passes no hint about
        // it.
        EXPECT_EQ(again.format, format);
        EXPECT_TRUE(CFEqual(again.plist.get(), p.plist.get()));
        EXPECT_EQ(kelvarine::cf::propertyListToJson(again.plist.get()),
                  kelvarine::cf::propertyListToJson(p.plist.get()));
    }
}

TEST(CFPropertyList, WritesOnlyPropertyListValues) {
    CFRef<CFMutableDictionaryRef> d(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFRef<CFURLRef> url(
        CFURLCreateWithFileSystemPath(nullptr, CFSTR("/tmp"), kCFURLPOSIXPathStyle, true));
    // The dictionary accepts a URL like any other object, so the refusal has to come from the
    // writer when it meets the value.
    CFDictionarySetValue(d.get(), CFSTR("url"), url.get());
    CFErrorRef error = nullptr;
    EXPECT_EQ(
        CFPropertyListCreateData(nullptr, d.get(), kCFPropertyListBinaryFormat_v1_0, 0, &error),
        nullptr);
    // A failed write hands over an error that the caller owns, hence the release.
    ASSERT_NE(error, nullptr);
    CFRelease(error);
    EXPECT_FALSE(CFPropertyListIsValid(d.get(), kCFPropertyListBinaryFormat_v1_0));

    // A number as a dictionary key is not a property list.
    CFRef<CFMutableDictionaryRef> n(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    const SInt32 one = 1;
    CFRef<CFNumberRef> key(CFNumberCreate(nullptr, kCFNumberSInt32Type, &one));
    CFDictionarySetValue(n.get(), key.get(), CFSTR("x"));
    // The writer refuses such a dictionary as a whole, whereas propertyListToJson leaves the entry
    // out and goes on.
    EXPECT_FALSE(CFPropertyListIsValid(n.get(), kCFPropertyListXMLFormat_v1_0));
    // The old text format is not written.
    EXPECT_EQ(
        CFPropertyListCreateData(nullptr, CFSTR("x"), kCFPropertyListOpenStepFormat, 0, nullptr),
        nullptr);

    // A mutable array that holds itself ends at the depth limit instead of recursing forever.
    CFRef<CFMutableArrayRef> loop(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    // The array now retains itself, so dropping the CFRef alone would never free it.
    CFArrayAppendValue(loop.get(), loop.get());
    EXPECT_FALSE(CFPropertyListIsValid(loop.get(), kCFPropertyListBinaryFormat_v1_0));
    // Breaks the cycle, so that the last release can destroy the array.
    CFArrayRemoveAllValues(loop.get());
}

TEST(CFPropertyList, MutabilityOptionsGiveMutableContainers) {
    auto frozen = parse(kSample, kCFPropertyListImmutable);
    // The cast only satisfies the compiler and does not make the object mutable. The change below
    // is ignored because of how the list was parsed.
    auto d = const_cast<CFMutableDictionaryRef>(static_cast<CFDictionaryRef>(frozen.plist.get()));
    CFDictionarySetValue(d, CFSTR("added"), CFSTR("x"));
    EXPECT_FALSE(CFDictionaryContainsKey(d, CFSTR("added")));

    // The same call on the same text takes effect once the containers are requested as mutable.
    auto open = parse(kSample, kCFPropertyListMutableContainers);
    auto m = const_cast<CFMutableDictionaryRef>(static_cast<CFDictionaryRef>(open.plist.get()));
    CFDictionarySetValue(m, CFSTR("added"), CFSTR("x"));
    EXPECT_TRUE(CFDictionaryContainsKey(m, CFSTR("added")));
}

// One refused input. The label is printed when an expectation fails, and text is a std::string so
// that it can carry zero bytes.
struct BadInput {
    const char* label;
    std::string text;
};

// Builds depth arrays inside one another, so nested(2) gives two opening and two closing array
// tags within one plist element.
std::string nested(int depth) {
    std::string s = "<plist>";
    for (int i = 0; i < depth; ++i) {
        s += "<array>";
    }
    for (int i = 0; i < depth; ++i) {
        s += "</array>";
    }
    return s + "</plist>";
}

// A binary property list of `objects` arrays where array i holds array i+1 twice (the last
// is empty): tiny on disk, 2^objects nodes once every reference is expanded.
std::string expandingBinary(int objects, bool cycle) {
    // The header takes 8 bytes, so object 0 starts at offset 8. Every object but the last takes 3
    // bytes, and offsets are stored in one byte, so objects must stay small enough for the table
    // offset to fit: 40 objects put the table at 8 + 39 * 3 + 1 = 126.
    std::string body = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (int i = 0; i < objects; ++i) {
        offsets.push_back(body.size());
        if (i + 1 < objects) {
            // The high half of the marker byte means array and the low half is the count, here 2.
            // Both references name the next object.
            body += char(0xA2);
            body += char(i + 1);
            body += char(i + 1);
        } else if (cycle) {
            // The last array points back to object 0, so with three objects the path runs 0, 1, 2,
            // 0 and never ends.
            body += char(0xA1);
            body += char(0);
        } else {
            body += char(0xA0);
        }
    }
    const std::uint64_t table = body.size();
    // One offset per object, in object order, since references are indexes into this table.
    for (auto off : offsets) {
        body += char(off);
    }
    // The trailer is 32 bytes and its counts are 8-byte big-endian numbers, so setting the lowest
    // byte of each is enough: index 15 for the object count and 31 for the table offset. The
    // number of the top object stays 0, which makes object 0 the root.
    std::string trailer(32, '\0');
    trailer[6] = 1; // offset size
    trailer[7] = 1; // reference size
    trailer[15] = char(objects);
    trailer[31] = char(table);
    return body + trailer;
}

// A binary property list {"a\0b": 1}: a key with a zero byte inside.
std::string binaryWithZeroInKey() {
    std::string b = "bplist00";
    b += "\xD1\x01\x02"; // object 0 at 8: dictionary, key 1, value 2
    // The explicit length of 4 keeps the zero byte and the b after it. The marker stands in a
    // literal of its own because a is a hex digit and would join the escape.
    b += std::string("\x53"
                     "a\0b",
                     4); // object 1 at 11: three-byte ASCII string
    b += "\x10\x01";     // object 2 at 15: integer 1
    // Each offset is the previous one plus that object's size: 8 + 3 = 11, 11 + 4 = 15, and the
    // table follows at 15 + 2 = 17.
    const char table[] = {8, 11, 15};
    b.append(table, 3); // offset table at 17
    std::string trailer(32, '\0');
    trailer[6] = 1;
    trailer[7] = 1;
    trailer[15] = 3;
    trailer[31] = 17;
    return b + trailer;
}

// A binary property list whose offset table is said to start inside its own trailer.
std::string binaryWithTableInTrailer() {
    std::string b = "bplist00";
    b += "\x10\x01"; // object 0 at 8: integer 1
    std::string trailer(32, '\0');
    trailer[6] = 8; // offset size: an entry read there would run past the end
    trailer[7] = 1;
    trailer[15] = 1;
    // b holds 10 bytes here, so the trailer covers 10 to 41 and the table is said to start at 41.
    // An 8-byte entry there would reach to 48 in a file of 42 bytes.
    trailer[31] = char(b.size() + 31); // the trailer's last byte
    return b + trailer;
}

TEST(CFPropertyList, RefusesBadInputWithADescribedError) {
    // The 40 expanding objects take under 200 bytes but stand for 2^40 - 1 nodes, so the reader
    // must stop by count and not by file size. The raw zero byte case gives its length, 35,
    // because a plain literal would end at the zero.
    const std::vector<BadInput> cases = {
        {"empty", ""},
        {"plain text", "hello there"},
        {"truncated xml", "<plist><dict><key>a</key>"},
        {"json", "{\"a\": 1}"},
        {"binary header only", "bplist00"},
        {"binary garbage", "bplist00" + std::string(64, '\x7f')},
        {"nested too deep", nested(600)},
        {"expanding binary", expandingBinary(40, false)},
        {"cyclic binary", expandingBinary(3, true)},
        {"zero byte in a binary key", binaryWithZeroInKey()},
        {"offset table inside the trailer", binaryWithTableInTrailer()},
        {"zero character reference", "<plist><string>a&#0;b</string></plist>"},
        {"zero hex reference", "<plist><dict><key>k&#x000;</key><true/></dict></plist>"},
        {"raw zero byte", std::string("<plist><string>a\0b</string></plist>", 35)},
    };
    // Each case must give no list and also a description that is not empty; the loop goes on after
    // a failure, so one run shows every case that breaks.
    for (const auto& c : cases) {
        auto p = parse(c.text);
        EXPECT_FALSE(p.plist) << c.label;
        EXPECT_FALSE(p.error.empty()) << c.label;
    }
    // Depth within the limit is fine, in both forms.
    auto ok = parse(nested(500));
    // 500 levels pass while 600 are refused above, so the depth limit lies between the two.
    ASSERT_TRUE(ok.plist) << ok.error;
    auto again = parse(serialize(ok.plist.get(), kCFPropertyListBinaryFormat_v1_0));
    EXPECT_TRUE(again.plist) << again.error;
    // Only a reference whose value is zero is refused. A zero digit inside one is fine: 10 is a
    // newline and hex 30 is the character 0.
    auto ten = parse("<plist><string>&#10;&#x30;</string></plist>");
    ASSERT_TRUE(ten.plist) << ten.error;
    EXPECT_EQ(toStdString(ten.plist.get()), "\n0");
    // Sharing objects is allowed as such: 8 objects expand to 2^8 - 1 = 255 nodes, which is
    // accepted.
    auto small = parse(expandingBinary(8, false));
    EXPECT_TRUE(small.plist) << small.error;
    // No error slot: just null.
    EXPECT_EQ(CFPropertyListCreateWithData(nullptr, bytes("junk").get(), 0, nullptr, nullptr),
              nullptr);
}

TEST(CFPropertyList, InvalidUtf8InStringsIsReplacedNotPassedOn) {
    // FF is not valid UTF-8 anywhere. Unlike the inputs refused above, this one parses, and the
    // byte is replaced by U+FFFD. The replacement matters for the last check, because dump throws
    // by default on a string that is not valid UTF-8.
    auto p = parse("<plist><string>a\xFF"
                   "b</string></plist>");
    ASSERT_TRUE(p.plist) << p.error;
    EXPECT_EQ(toStdString(p.plist.get()), "a\xEF\xBF\xBD"
                                          "b");
    // And it still serialises to JSON text.
    EXPECT_NO_THROW((void)kelvarine::cf::propertyListToJson(p.plist.get()).dump());
}

} // namespace
