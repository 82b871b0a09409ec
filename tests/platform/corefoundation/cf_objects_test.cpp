// CoreFoundation objects: strings and their encodings, numbers, containers with and without
// retaining callbacks, URLs and errors.
#include "platform/corefoundation/cf_ref.h"
#include "platform/corefoundation/core_foundation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using kelvarine::cf::CFRef;
using kelvarine::cf::makeString;
using kelvarine::cf::toStdString;

namespace {

// Takes over the reference that the Create call returns, so a string made inside an expression
// lives until the end of that full expression and is then released. Input that is not valid UTF-8
// gives an empty CFRef.
CFRef<CFStringRef> str(const char* utf8) {
    return CFRef<CFStringRef>(CFStringCreateWithCString(nullptr, utf8, kCFStringEncodingUTF8));
}

TEST(CFString, CountsUtf16UnitsAndConvertsBetweenEncodings) {
    // "aé€😀": 1 + 1 + 1 + 2 UTF-16 units.
    auto s = str("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    ASSERT_TRUE(s);
    EXPECT_EQ(CFStringGetLength(s.get()), 5);
    // Indexes count UTF-16 units, not characters: a is 0, é is 1, € is 2, and the emoji U+1F600
    // fills 3 and 4 as the surrogate pair D83D DE00. Index 3 therefore gives only the first half
    // of the pair.
    EXPECT_EQ(CFStringGetCharacterAtIndex(s.get(), 1), 0x00E9);
    EXPECT_EQ(CFStringGetCharacterAtIndex(s.get(), 3), 0xD83D);

    char buf[32];
    ASSERT_TRUE(CFStringGetCString(s.get(), buf, sizeof buf, kCFStringEncodingUTF8));
    EXPECT_STREQ(buf, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    // The emoji has no Mac OS Roman or ASCII form.
    EXPECT_FALSE(CFStringGetCString(s.get(), buf, sizeof buf, kCFStringEncodingMacRoman));
    EXPECT_FALSE(CFStringGetCString(s.get(), buf, sizeof buf, kCFStringEncodingASCII));
    // Exactly the bytes plus the terminator fit; one byte less does not.
    ASSERT_TRUE(CFStringGetCString(s.get(), buf, 11, kCFStringEncodingUTF8));
    // The text takes 1 + 2 + 3 + 4 = 10 bytes in UTF-8 and the terminator makes 11. A buffer that
    // is too small must be reported as a failure, not filled with a shortened string.
    EXPECT_FALSE(CFStringGetCString(s.get(), buf, 10, kCFStringEncodingUTF8));

    auto roman = str("\xC3\xA9\xE2\x82\xAC\xE2\x84\xA2"); // é € ™
    // All three characters have a one-byte Mac OS Roman form, so three bytes come out. ISO Latin-1
    // has é but neither € nor ™, which is why the same string fails there.
    ASSERT_TRUE(CFStringGetCString(roman.get(), buf, sizeof buf, kCFStringEncodingMacRoman));
    EXPECT_EQ(std::string(buf), "\x8E\xDB\xAA");
    EXPECT_FALSE(CFStringGetCString(roman.get(), buf, sizeof buf, kCFStringEncodingISOLatin1));
}

TEST(CFString, ReadsMacRomanLatin1AndUtf16AndRefusesInvalidUtf8) {
    // These bytes mean something only in Mac OS Roman. The last one is the Apple logo, which has
    // no standard Unicode character and maps to the private-use code U+F8FF.
    CFRef<CFStringRef> roman(
        CFStringCreateWithCString(nullptr, "\x8E\xA5\xF0", kCFStringEncodingMacRoman));
    EXPECT_EQ(toStdString(roman.get()), "\xC3\xA9\xE2\x80\xA2\xEF\xA3\xBF"); // é • U+F8FF
    CFRef<CFStringRef> latin(
        CFStringCreateWithCString(nullptr, "\xE9", kCFStringEncodingISOLatin1));
    EXPECT_EQ(toStdString(latin.get()), "\xC3\xA9");

    // The first two bytes are a big-endian byte order mark. With the last argument true the mark
    // selects the byte order and is consumed, so it does not appear in the resulting text.
    const UInt8 utf16be[] = {0xFE, 0xFF, 0x00, 'h', 0x00, 0xE9};
    CFRef<CFStringRef> fromBom(
        CFStringCreateWithBytes(nullptr, utf16be, 6, kCFStringEncodingUTF16, true));
    EXPECT_EQ(toStdString(fromBom.get()), "h\xC3\xA9");
    // Here the encoding itself names the byte order, so no mark is needed and the last argument is
    // false.
    const UInt8 utf16le[] = {'o', 0x00, 'k', 0x00};
    CFRef<CFStringRef> le(
        CFStringCreateWithBytes(nullptr, utf16le, 4, kCFStringEncodingUTF16LE, false));
    EXPECT_EQ(toStdString(le.get()), "ok");

    // FF never occurs in UTF-8, C0 AF is an overlong form of "/", and E9 lies above the ASCII
    // range. A null source pointer is refused as well. The results are compared without a CFRef
    // because null leaves nothing to release.
    EXPECT_EQ(CFStringCreateWithCString(nullptr, "\xFF\xFE", kCFStringEncodingUTF8), nullptr);
    EXPECT_EQ(CFStringCreateWithCString(nullptr, "\xC0\xAF", kCFStringEncodingUTF8), nullptr);
    EXPECT_EQ(CFStringCreateWithCString(nullptr, "\xE9", kCFStringEncodingASCII), nullptr);
    EXPECT_EQ(CFStringCreateWithCString(nullptr, nullptr, kCFStringEncodingUTF8), nullptr);
    // The helper keeps what it can.
    CFRef<CFStringRef> sanitized(makeString("a\xFF"
                                            "b"));
    // The bad byte becomes U+FFFD, which is EF BF BD in UTF-8, and the letters around it survive.
    // The literals are split before "b" because b is a hex digit and would otherwise be read as
    // part of the escape.
    EXPECT_EQ(toStdString(sanitized.get()), "a\xEF\xBF\xBD"
                                            "b");
}

TEST(CFString, GetBytesCountsConvertsWithLossByteAndStopsWithout) {
    // The four UTF-16 units are a at 0, b at 1, € at 2 and c at 3. The literal is split before "c"
    // for the same reason as above: c is a hex digit.
    auto s = str("ab\xE2\x82\xAC"
                 "c"); // a b € c
    // Starts at -1 so that a call which fails to write the byte count is noticed.
    CFIndex used = -1;
    // A null buffer only measures. Loss byte 0 means that conversion stops at the first character
    // the encoding lacks, so the result covers a and b and leaves out the c behind the euro sign.
    // The return value counts UTF-16 units, while used counts bytes.
    EXPECT_EQ(CFStringGetBytes(s.get(), CFRangeMake(0, 4), kCFStringEncodingASCII, 0, false,
                               nullptr, 0, &used),
              2);
    EXPECT_EQ(used, 2);
    UInt8 buf[8] = {};
    // With a loss byte the euro sign turns into one "?" and conversion goes on, so all four units
    // are consumed and four bytes are written.
    EXPECT_EQ(CFStringGetBytes(s.get(), CFRangeMake(0, 4), kCFStringEncodingASCII, '?', false, buf,
                               sizeof buf, &used),
              4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), std::size_t(used)), "ab?c");
    // A buffer of 3 bytes takes only "a" and "b" in UTF-8 (the euro needs 3 more).
    EXPECT_EQ(CFStringGetBytes(s.get(), CFRangeMake(0, 4), kCFStringEncodingUTF8, 0, false, buf, 3,
                               &used),
              2);
    // One byte of the buffer stays free, because a character is written whole or not at all.
    EXPECT_EQ(used, 2);
    // Ranges past the end are clamped.
    EXPECT_EQ(CFStringGetBytes(s.get(), CFRangeMake(3, 100), kCFStringEncodingUTF8, 0, false, buf,
                               sizeof buf, &used),
              1);
}

TEST(CFString, ConstantStringsAreInternedAndImmortal) {
    CFStringRef a = CFSTR("kAudioUnitType_Effect");
    CFStringRef b = CFSTR("kAudioUnitType_Effect");
    EXPECT_EQ(a, b);
    // The two releases have no matching retain on purpose. On an ordinary string they would give
    // up references the test does not own; a constant string has to ignore them, and the uses of a
    // and b below rely on that.
    CFRelease(a);
    CFRelease(a);
    EXPECT_EQ(toStdString(b), "kAudioUnitType_Effect");
    EXPECT_TRUE(CFEqual(a, str("kAudioUnitType_Effect").get()));
    // Equal strings must hash alike whether constant or created at run time, or a dictionary
    // filled with one kind of key could not be searched with the other.
    EXPECT_EQ(CFHash(a), CFHash(str("kAudioUnitType_Effect").get()));
}

TEST(CFString, MutableStringsAppendAndCopiesSnapshot) {
    // A maximum length of 0 means no limit.
    CFRef<CFMutableStringRef> m(CFStringCreateMutable(nullptr, 0));
    CFStringAppendCString(m.get(), "Kel", kCFStringEncodingUTF8);
    CFStringAppend(m.get(), CFSTR("varine"));
    // The copy is taken between two appends. It must hold its own text: if it shared storage with
    // m, the later "!" would show up in it too.
    CFRef<CFStringRef> copy(CFStringCreateCopy(nullptr, m.get()));
    CFStringAppend(m.get(), CFSTR("!"));
    EXPECT_EQ(toStdString(copy.get()), "Kelvarine");
    EXPECT_EQ(toStdString(m.get()), "Kelvarine!");
    EXPECT_EQ(CFStringCompare(CFSTR("abc"), CFSTR("ABC"), kCFCompareCaseInsensitive),
              kCFCompareEqualTo);
    EXPECT_EQ(CFStringCompare(CFSTR("abc"), CFSTR("abd"), 0), kCFCompareLessThan);
    EXPECT_TRUE(CFStringHasPrefix(CFSTR("kAudioUnitType_Effect"), CFSTR("kAudioUnitType_")));
}

TEST(CFNumber, ConvertsBetweenTypesAndReportsLoss) {
    // The value needs 31 bits, so it fits SInt32 and SInt64 but not SInt16.
    const SInt32 big = 1635083896; // 'aufx'
    CFRef<CFNumberRef> n(CFNumberCreate(nullptr, kCFNumberSInt32Type, &big));
    SInt64 s64 = 0;
    EXPECT_TRUE(CFNumberGetValue(n.get(), kCFNumberSInt64Type, &s64));
    EXPECT_EQ(s64, 1635083896);
    SInt16 s16 = 0;
    // A lossy conversion returns false yet still writes a result, here clamped to the SInt16
    // maximum. Callers must therefore check the return value and not judge by the output.
    EXPECT_FALSE(CFNumberGetValue(n.get(), kCFNumberSInt16Type, &s16));
    EXPECT_EQ(s16, 32767);
    EXPECT_FALSE(CFNumberIsFloatType(n.get()));
    EXPECT_EQ(CFNumberGetType(n.get()), kCFNumberSInt32Type);

    const Float64 f = 2.5;
    CFRef<CFNumberRef> fn(CFNumberCreate(nullptr, kCFNumberFloat64Type, &f));
    SInt32 i = 0;
    // The fraction is cut off, 2.5 to 2, and the loss is reported as false.
    EXPECT_FALSE(CFNumberGetValue(fn.get(), kCFNumberSInt32Type, &i));
    EXPECT_EQ(i, 2);
    Float32 f32 = 0;
    // 2.5 is exact in 32 bits, so narrowing to Float32 loses nothing and succeeds.
    EXPECT_TRUE(CFNumberGetValue(fn.get(), kCFNumberFloat32Type, &f32));
    EXPECT_EQ(f32, 2.5f);
    EXPECT_TRUE(CFNumberIsFloatType(fn.get()));

    const Float64 nan = std::numeric_limits<double>::quiet_NaN();
    CFRef<CFNumberRef> nn(CFNumberCreate(nullptr, kCFNumberFloat64Type, &nan));
    // NaN has no integer value. Only the false result is checked here, not what is left in s64.
    EXPECT_FALSE(CFNumberGetValue(nn.get(), kCFNumberSInt64Type, &s64));
    const Float64 huge = 1e300;
    CFRef<CFNumberRef> hn(CFNumberCreate(nullptr, kCFNumberFloat64Type, &huge));
    // 1e300 is far above the SInt64 range, so it is clamped to the maximum and reported as lossy.
    EXPECT_FALSE(CFNumberGetValue(hn.get(), kCFNumberSInt64Type, &s64));
    EXPECT_EQ(s64, std::numeric_limits<SInt64>::max());

    // An integer 2 and a float 2 must be equal and also hash alike, because dictionary lookup with
    // number keys needs both.
    const SInt64 two = 2;
    const Float32 twoF = 2.0f;
    CFRef<CFNumberRef> a(CFNumberCreate(nullptr, kCFNumberSInt64Type, &two));
    CFRef<CFNumberRef> b(CFNumberCreate(nullptr, kCFNumberFloat32Type, &twoF));
    EXPECT_TRUE(CFEqual(a.get(), b.get()));
    EXPECT_EQ(CFHash(a.get()), CFHash(b.get()));
    // An unknown type code and a null value pointer both give null instead of an object.
    EXPECT_EQ(CFNumberCreate(nullptr, 99, &two), nullptr);
    EXPECT_EQ(CFNumberCreate(nullptr, kCFNumberSInt32Type, nullptr), nullptr);

    EXPECT_TRUE(CFBooleanGetValue(kCFBooleanTrue));
    EXPECT_FALSE(CFBooleanGetValue(kCFBooleanFalse));
    EXPECT_EQ(CFGetTypeID(kCFBooleanTrue), CFBooleanGetTypeID());
}

TEST(CFArray, RetainsThroughTypeCallBacksAndKeepsPlainPointersWithout) {
    auto value = str("held");
    // Retain counts are compared with this starting value, so the test does not depend on what the
    // absolute count is.
    const CFIndex before = CFGetRetainCount(value.get());
    {
        // The same object is listed twice, and the array takes one reference per slot, not one per
        // distinct object.
        const void* values[] = {value.get(), value.get()};
        CFRef<CFArrayRef> a(CFArrayCreate(nullptr, values, 2, &kCFTypeArrayCallBacks));
        EXPECT_EQ(CFGetRetainCount(value.get()), before + 2);
        EXPECT_EQ(CFArrayGetCount(a.get()), 2);
        EXPECT_EQ(CFArrayGetValueAtIndex(a.get(), 1), value.get());
        // An index equal to the count and a negative index both give null here.
        EXPECT_EQ(CFArrayGetValueAtIndex(a.get(), 2), nullptr);
        EXPECT_EQ(CFArrayGetValueAtIndex(a.get(), -1), nullptr);
        // Immutable arrays ignore changes.
        CFArrayAppendValue(const_cast<CFMutableArrayRef>(a.get()), value.get());
        EXPECT_EQ(CFArrayGetCount(a.get()), 2);
    }
    // The array went away at the end of the block and gave back both of its references.
    EXPECT_EQ(CFGetRetainCount(value.get()), before);

    // Without callbacks the array stores bare addresses and does not retain or release them, so
    // the records must outlive it. They do, since p is declared later and destroyed first.
    struct Record {
        int n;
    } r1{1}, r2{2};
    const void* plain[] = {&r1, &r2};
    CFRef<CFArrayRef> p(CFArrayCreate(nullptr, plain, 2, nullptr));
    EXPECT_EQ(static_cast<const Record*>(CFArrayGetValueAtIndex(p.get(), 1))->n, 2);
    // With no equal callback the search compares addresses, which finds r2 at index 1.
    EXPECT_EQ(CFArrayGetFirstIndexOfValue(p.get(), CFRangeMake(0, 2), &r2), 1);

    CFRef<CFMutableArrayRef> m(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    // The contents go from a, c to a, b, c after the insert, then to a, b, value after the set,
    // and to b, value once index 0 is removed. Only the set touches the retain count of value.
    CFArrayAppendValue(m.get(), CFSTR("a"));
    CFArrayAppendValue(m.get(), CFSTR("c"));
    CFArrayInsertValueAtIndex(m.get(), 1, CFSTR("b"));
    CFArraySetValueAtIndex(m.get(), 2, value.get());
    EXPECT_EQ(CFGetRetainCount(value.get()), before + 1);
    CFArrayRemoveValueAtIndex(m.get(), 0);
    ASSERT_EQ(CFArrayGetCount(m.get()), 2);
    EXPECT_TRUE(CFEqual(CFArrayGetValueAtIndex(m.get(), 0), CFSTR("b")));
    // Clearing the array must release what it held, which brings value back to its starting count.
    CFArrayRemoveAllValues(m.get());
    EXPECT_EQ(CFGetRetainCount(value.get()), before);
    EXPECT_EQ(CFArrayGetCount(m.get()), 0);
}

TEST(CFDictionary, FindsKeysByValueKeepsInsertionOrderAndReleasesOnRemoval) {
    CFRef<CFMutableDictionaryRef> d(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    auto value = str("v");
    const CFIndex before = CFGetRetainCount(value.get());
    // Each key's CFRef ends with its iteration, so the entry survives only because the dictionary
    // retains the key. The shared value gains one reference per entry, 50 in all.
    for (int i = 0; i < 50; ++i) {
        CFRef<CFStringRef> key(makeString("key" + std::to_string(i)));
        CFDictionarySetValue(d.get(), key.get(), value.get());
    }
    EXPECT_EQ(CFDictionaryGetCount(d.get()), 50);
    EXPECT_EQ(CFGetRetainCount(value.get()), before + 50);
    // Lookup by an equal, distinct key object.
    EXPECT_EQ(CFDictionaryGetValue(d.get(), str("key17").get()), value.get());
    EXPECT_EQ(CFDictionaryGetValue(d.get(), str("nope").get()), nullptr);

    // Removing key0 and replacing key1 each give back one reference to value. Adding key2 changes
    // nothing, since Add leaves an existing key alone while Set overwrites it. That leaves 50 - 2
    // = 48.
    CFDictionaryRemoveValue(d.get(), str("key0").get());
    CFDictionarySetValue(d.get(), str("key1").get(), CFSTR("replaced"));
    CFDictionaryAddValue(d.get(), str("key2").get(), CFSTR("ignored"));
    EXPECT_EQ(CFGetRetainCount(value.get()), before + 48);
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(d.get(), str("key1").get()), CFSTR("replaced")));
    EXPECT_EQ(CFDictionaryGetValue(d.get(), str("key2").get()), value.get());

    // The vector must have room for every key, as the call writes one pointer per entry; null in
    // place of the values skips them. The pointers are borrowed from the dictionary. key1 comes
    // first because key0 is gone and replacing a value does not move its entry.
    std::vector<const void*> keys(std::size_t(CFDictionaryGetCount(d.get())));
    CFDictionaryGetKeysAndValues(d.get(), keys.data(), nullptr);
    EXPECT_EQ(toStdString(keys.front()), "key1");
    EXPECT_EQ(toStdString(keys.back()), "key49");
    // After a removal the index still finds every key.
    for (int i = 1; i < 50; ++i) {
        EXPECT_TRUE(
            CFDictionaryContainsKey(d.get(), str(("key" + std::to_string(i)).c_str()).get()));
    }

    // Numbers as keys: 3 and 3.0 are the same key.
    CFRef<CFMutableDictionaryRef> nums(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    const SInt32 three = 3;
    const Float64 threeF = 3.0;
    CFRef<CFNumberRef> k1(CFNumberCreate(nullptr, kCFNumberSInt32Type, &three));
    CFRef<CFNumberRef> k2(CFNumberCreate(nullptr, kCFNumberFloat64Type, &threeF));
    CFDictionarySetValue(nums.get(), k1.get(), CFSTR("three"));
    // This works only because equal numbers of different types share a hash; otherwise the lookup
    // could search in the wrong place.
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(nums.get(), k2.get()), CFSTR("three")));

    // The copy holds its own references to keys and values, so the entry added to d afterwards
    // makes the two differ.
    CFRef<CFDictionaryRef> copy(CFDictionaryCreateCopy(nullptr, d.get()));
    EXPECT_TRUE(CFEqual(copy.get(), d.get()));
    CFDictionarySetValue(d.get(), CFSTR("extra"), CFSTR("x"));
    EXPECT_FALSE(CFEqual(copy.get(), d.get()));
    // Both d and the copy hold 48 references to value, so both must let go before the count can
    // return to where it started.
    CFDictionaryRemoveAllValues(d.get());
    copy.reset();
    EXPECT_EQ(CFGetRetainCount(value.get()), before);
}

TEST(CFURL, FileUrlsRoundTripPathsWithPercentEncoding) {
    // The space becomes %20, and é, two bytes in UTF-8, becomes two escapes. The closing slash
    // marks a directory: it stays in the URL string but is left off when the path is copied out.
    CFRef<CFURLRef> url(CFURLCreateWithFileSystemPath(
        nullptr, CFSTR("/tmp/My Plug-Ins/A\xC3\xA9.component/"), kCFURLPOSIXPathStyle, true));
    ASSERT_TRUE(url);
    EXPECT_EQ(toStdString(CFURLGetString(url.get())),
              "file:///tmp/My%20Plug-Ins/A%C3%A9.component/");
    CFRef<CFStringRef> path(CFURLCopyFileSystemPath(url.get(), kCFURLPOSIXPathStyle));
    EXPECT_EQ(toStdString(path.get()), "/tmp/My Plug-Ins/A\xC3\xA9.component");
    EXPECT_TRUE(CFURLHasDirectoryPath(url.get()));

    // Reading the URL's own string must give an equal URL, so the escapes are decoded and not
    // escaped a second time.
    CFRef<CFURLRef> parsed(CFURLCreateWithString(nullptr, CFURLGetString(url.get()), nullptr));
    EXPECT_TRUE(CFEqual(parsed.get(), url.get()));
    CFRef<CFStringRef> last(CFURLCopyLastPathComponent(url.get()));
    EXPECT_EQ(toStdString(last.get()), "A\xC3\xA9.component");
    // Adding a component and deleting it again must lead back to an equal URL, which includes its
    // closing slash.
    CFRef<CFURLRef> child(
        CFURLCreateCopyAppendingPathComponent(nullptr, url.get(), CFSTR("Contents"), true));
    CFRef<CFURLRef> back(CFURLCreateCopyDeletingLastPathComponent(nullptr, child.get()));
    EXPECT_TRUE(CFEqual(back.get(), url.get()));

    UInt8 buf[64];
    EXPECT_TRUE(CFURLGetFileSystemRepresentation(url.get(), true, buf, sizeof buf));
    // The path takes 30 bytes plus a terminator, so 64 bytes are enough and 10 are refused.
    EXPECT_FALSE(CFURLGetFileSystemRepresentation(url.get(), true, buf, 10));

    // A relative path is resolved against the working directory, which differs between runs, so
    // only the leading slash and the ending are checked. The "." component disappears.
    CFRef<CFURLRef> relative(
        CFURLCreateWithFileSystemPath(nullptr, CFSTR("x/./y"), kCFURLPOSIXPathStyle, false));
    CFRef<CFStringRef> abs(CFURLCopyFileSystemPath(relative.get(), kCFURLPOSIXPathStyle));
    EXPECT_TRUE(toStdString(abs.get()).starts_with("/"));
    EXPECT_TRUE(toStdString(abs.get()).ends_with("/x/y"));

    // %zz is not a hex escape, and %00 would decode to a zero byte, which would end a C path
    // early.
    EXPECT_EQ(CFURLCreateWithString(nullptr, CFSTR("file:///bad%zz"), nullptr), nullptr);
    EXPECT_EQ(CFURLCreateWithString(nullptr, CFSTR("file:///nul%00"), nullptr), nullptr);
    EXPECT_EQ(CFURLCreateWithFileSystemPath(nullptr, CFSTR(""), kCFURLPOSIXPathStyle, false),
              nullptr);
    CFRef<CFURLRef> web(
        CFURLCreateWithString(nullptr, CFSTR("https://example.invalid/x"), nullptr));
    ASSERT_TRUE(web);
    // A web URL is valid as a URL but names no file, so asking for its path gives null.
    EXPECT_EQ(CFURLCopyFileSystemPath(web.get(), kCFURLPOSIXPathStyle), nullptr);
}

TEST(CFError, DescribesItselfFromUserInfoOrDomainAndCode) {
    CFRef<CFErrorRef> bare(CFErrorCreate(nullptr, kCFErrorDomainPOSIX, 2, nullptr));
    CFRef<CFStringRef> text(CFErrorCopyDescription(bare.get()));
    // Without user info the text is built from the domain and the code. The search looks for that
    // part only and leaves the wording around it open.
    EXPECT_NE(toStdString(text.get()).find("NSPOSIXErrorDomain error 2"), std::string::npos);
    EXPECT_EQ(CFErrorGetCode(bare.get()), 2);

    // The description and the failure reason are joined with a space, in that order. Domain and
    // code do not appear in the text when these keys are present.
    const void* keys[] = {kCFErrorLocalizedDescriptionKey, kCFErrorLocalizedFailureReasonKey};
    const void* values[] = {CFSTR("Could not open."), CFSTR("It is damaged.")};
    CFRef<CFDictionaryRef> info(CFDictionaryCreate(nullptr, keys, values, 2,
                                                   &kCFTypeDictionaryKeyCallBacks,
                                                   &kCFTypeDictionaryValueCallBacks));
    CFRef<CFErrorRef> e(CFErrorCreate(nullptr, kCFErrorDomainCocoa, 3840, info.get()));
    CFRef<CFStringRef> d(CFErrorCopyDescription(e.get()));
    EXPECT_EQ(toStdString(d.get()), "Could not open. It is damaged.");
    EXPECT_TRUE(CFEqual(CFErrorGetDomain(e.get()), kCFErrorDomainCocoa));
}

TEST(CFRef, OwnsRetainsAndReleases) {
    auto s = str("owned");
    const CFIndex before = CFGetRetainCount(s.get());
    {
        // Copying a CFRef takes a reference of its own. CFRef::retain does the same for a raw
        // pointer, unlike the constructor, which takes over a reference the caller already owns.
        // Both are given back when the block ends.
        auto copy = s;
        EXPECT_EQ(CFGetRetainCount(s.get()), before + 1);
        auto retained = CFRef<CFStringRef>::retain(s.get());
        EXPECT_EQ(CFGetRetainCount(s.get()), before + 2);
    }
    EXPECT_EQ(CFGetRetainCount(s.get()), before);
}

} // namespace
