// CoreFoundation strings: UTF-8 text inside, converted to and from the platform encodings.
#include "platform/corefoundation/cf_string.h"
#include "platform/corefoundation/cf_object.h"
#include "platform/corefoundation/cf_ref.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>

using kelvarine::cf::castTo;
using kelvarine::cf::toRef;

namespace {

// Unicode code points of the Mac OS Roman bytes 0x80 to 0xFF.
constexpr char16_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3,
    0x00E5, 0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3,
    0x00A7, 0x2022, 0x00B6, 0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA,
    0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D,
    0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1, 0x00CB, 0x00C8, 0x00CD, 0x00CE,
    0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

// One byte of a single-byte encoding for a UTF-16 unit; -1 when it has none.
int encodeSingleByte(char16_t unit, CFStringEncoding encoding) {
    // ASCII units have the same byte in the three single-byte encodings, so they skip the lookup.
    // For the ASCII encoding this is the only success; its higher units reach the default case and
    // give -1.
    if (unit < 0x80) {
        return unit;
    }
    switch (encoding) {
    case kCFStringEncodingMacRoman: {
        const auto* end = kMacRomanHigh + 128;
        const auto* it = std::find(kMacRomanHigh, end, unit);
        // A match's index is the byte minus 0x80: U+00E9 sits at index 14 of the table, so it
        // gives 0x8E. The search is linear over the 128 entries.
        return it == end ? -1 : int(0x80 + (it - kMacRomanHigh));
    }
    case kCFStringEncodingISOLatin1:
        return unit <= 0xFF ? int(unit) : -1;
    default:
        return -1;
    }
}

bool isSingleByte(CFStringEncoding encoding) {
    return encoding == kCFStringEncodingMacRoman || encoding == kCFStringEncodingISOLatin1 ||
           encoding == kCFStringEncodingASCII;
}

bool isUtf16(CFStringEncoding encoding) {
    return encoding == kCFStringEncodingUTF16 || encoding == kCFStringEncodingUTF16BE ||
           encoding == kCFStringEncodingUTF16LE;
}

// Decodes bytes of an encoding into UTF-8; false when they are not valid in it.
bool decodeBytes(const UInt8* bytes, std::size_t n, CFStringEncoding encoding, bool external,
                 std::string& out) {
    // The length is explicit, so zero bytes inside the input are kept as text. On a false return,
    // out has not been written.
    const std::string_view view(reinterpret_cast<const char*>(bytes), n);
    if (encoding == kCFStringEncodingUTF8) {
        std::string_view body = view;
        // A leading UTF-8 byte order mark is dropped only for external representations. Otherwise
        // it stays in the text as U+FEFF and counts in the length.
        if (external && body.size() >= 3 && body.substr(0, 3) == "\xEF\xBB\xBF") {
            body.remove_prefix(3);
        }
        // Invalid UTF-8 is refused here, whereas makeString repairs it. The string object relies
        // on well-formed text, because its length is counted from lead bytes alone.
        if (!kelvarine::cf::isValidUtf8(body)) {
            return false;
        }
        out.assign(body);
        return true;
    }
    if (isSingleByte(encoding)) {
        std::u16string units;
        units.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            const UInt8 b = bytes[i];
            if (b < 0x80) {
                units += char16_t(b);
            } else if (encoding == kCFStringEncodingMacRoman) {
                units += kMacRomanHigh[b - 0x80];
            } else if (encoding == kCFStringEncodingISOLatin1) {
                units += char16_t(b);
            } else {
                // Only ASCII gets here: a byte of 0x80 or more has no meaning in it, so the whole
                // input fails rather than losing a character.
                return false;
            }
        }
        out = kelvarine::cf::utf16ToUtf8(units);
        return true;
    }
    if (isUtf16(encoding)) {
        // Each unit takes two bytes, so an odd count means a truncated unit.
        if (n % 2 != 0) {
            return false;
        }
        bool bigEndian = encoding == kCFStringEncodingUTF16BE;
        std::size_t start = 0;
        // Only plain UTF-16 looks for a byte order mark, whatever external says, and without one
        // the bytes are read as little-endian. FE FF 00 41 selects big-endian, starts at 2 and
        // yields the unit 0x0041. With the explicit BE and LE encodings, a mark is decoded like
        // other characters.
        if (encoding == kCFStringEncodingUTF16 && n >= 2) {
            if (bytes[0] == 0xFE && bytes[1] == 0xFF) {
                bigEndian = true;
                start = 2;
            } else if (bytes[0] == 0xFF && bytes[1] == 0xFE) {
                start = 2;
            }
        }
        std::u16string units;
        for (std::size_t i = start; i + 1 < n; i += 2) {
            units += bigEndian ? char16_t((bytes[i] << 8) | bytes[i + 1])
                               : char16_t((bytes[i + 1] << 8) | bytes[i]);
        }
        out = kelvarine::cf::utf16ToUtf8(units);
        return true;
    }
    return false;
}

// Nearly every entry point goes through this cast and tests for null, which is how a wrong object
// type becomes a quiet failure instead of a bad read.
__CFString* stringOf(CFTypeRef ref) {
    return castTo<__CFString>(ref, kCFRuntimeTypeString);
}

// Returns a reference that the caller owns. The text is stored as given, so callers must have
// validated, converted or sanitized it first.
CFStringRef newString(std::string utf8, bool isMutable = false) {
    return toRef<CFStringRef>(new __CFString(std::move(utf8), isMutable));
}

} // namespace

__CFString::__CFString(std::string text, bool m, bool immortal)
    : Object(kCFRuntimeTypeString, immortal), isMutable(m) {
    set(std::move(text));
}

// Text changes must go through here, because utf16Length is cached and the range checks depend on
// it. It is counted without converting: continuation bytes (10xxxxxx) are skipped, a lead byte of
// 0xF0 or more counts 2 for its surrogate pair, and others count 1. C3 A9 gives 1, F0 9F 98 80
// gives 2.
void __CFString::set(std::string text) {
    utf8 = std::move(text);
    CFIndex units = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) != 0x80) {
            units += (c >= 0xF0) ? 2 : 1;
        }
    }
    utf16Length = units;
}

// The cast is unchecked, so the caller must already know that the other object is a string. Bytes
// are compared without Unicode normalization: a precomposed accented letter differs from the same
// letter with a combining accent. Mutability plays no part.
bool __CFString::equals(const Object& other) const {
    return utf8 == static_cast<const __CFString&>(other).utf8;
}

// Hashes the same bytes that equals compares, so equal strings hash alike. Appending to a mutable
// string changes its hash, so it must not be altered while a hashed collection uses it as a key.
CFHashCode __CFString::hash() const {
    return std::hash<std::string>{}(utf8);
}

namespace kelvarine::cf {

CFStringRef makeString(std::string_view utf8) {
    return newString(sanitizeUtf8(utf8));
}

std::string toStdString(CFTypeRef str) {
    const auto* s = stringOf(str);
    return s == nullptr ? std::string() : s->utf8;
}

} // namespace kelvarine::cf

extern "C" {

CFTypeID CFStringGetTypeID(void) {
    return kCFRuntimeTypeString;
}

// The bytes are read up to the first zero byte and, unlike in CFStringCreateWithBytes, never as an
// external representation, so a leading UTF-8 mark remains in the text.
CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* cStr, CFStringEncoding encoding) {
    if (cStr == nullptr) {
        return nullptr;
    }
    std::string text;
    if (!decodeBytes(reinterpret_cast<const UInt8*>(cStr), std::strlen(cStr), encoding, false,
                     text)) {
        return nullptr;
    }
    return newString(std::move(text));
}

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation) {
    if (numBytes < 0 || (bytes == nullptr && numBytes > 0)) {
        return nullptr;
    }
    std::string text;
    // Empty input skips decoding, so it gives an empty string for any encoding value, even one
    // that decodeBytes would refuse. A null pointer is accepted in that case too.
    if (numBytes > 0 &&
        !decodeBytes(bytes, std::size_t(numBytes), encoding, isExternalRepresentation, text)) {
        return nullptr;
    }
    return newString(std::move(text));
}

CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar* chars, CFIndex numChars) {
    if (numChars < 0 || (chars == nullptr && numChars > 0)) {
        return nullptr;
    }
    std::u16string units;
    if (numChars > 0) {
        units.assign(reinterpret_cast<const char16_t*>(chars), std::size_t(numChars));
    }
    return newString(kelvarine::cf::utf16ToUtf8(units));
}

// An immutable string is its own copy: the same object comes back with one more reference. A
// mutable one is duplicated, so later appends to it don't show in the copy. Either way the caller
// owns one reference.
CFStringRef CFStringCreateCopy(CFAllocatorRef, CFStringRef str) {
    const auto* s = stringOf(str);
    if (s == nullptr) {
        return nullptr;
    }
    if (!s->isMutable) {
        return static_cast<CFStringRef>(CFRetain(str));
    }
    return newString(s->utf8);
}

// The maximum length argument is ignored, so the string can grow without a limit. The const_cast
// only changes the reference type; what allows appending is the isMutable flag.
CFMutableStringRef CFStringCreateMutable(CFAllocatorRef, CFIndex) {
    return const_cast<CFMutableStringRef>(newString(std::string(), true));
}

CFMutableStringRef CFStringCreateMutableCopy(CFAllocatorRef, CFIndex, CFStringRef str) {
    const auto* s = stringOf(str);
    // A null or non-string source gives an empty mutable string, where CFStringCreateCopy would
    // return null.
    return const_cast<CFMutableStringRef>(newString(s ? s->utf8 : std::string(), true));
}

// Does nothing when the target is immutable or either argument is not a string, and the caller
// gets no sign of it.
void CFStringAppend(CFMutableStringRef str, CFStringRef appended) {
    auto* s = stringOf(str);
    const auto* a = stringOf(appended);
    if (s != nullptr && s->isMutable && a != nullptr) {
        // The joined text is built before set replaces the old one, so appending a string to
        // itself works. Each append copies and recounts the whole text, so many small appends to a
        // long string are costly.
        s->set(s->utf8 + a->utf8);
    }
}

void CFStringAppendCString(CFMutableStringRef str, const char* cStr, CFStringEncoding encoding) {
    auto* s = stringOf(str);
    std::string text;
    if (s != nullptr && s->isMutable && cStr != nullptr &&
        decodeBytes(reinterpret_cast<const UInt8*>(cStr), std::strlen(cStr), encoding, false,
                    text)) {
        s->set(s->utf8 + text);
    }
}

CFIndex CFStringGetLength(CFStringRef str) {
    const auto* s = stringOf(str);
    return s == nullptr ? 0 : s->utf16Length;
}

// The index counts UTF-16 units, so it can land on one half of a surrogate pair. Each call
// converts the whole text; to walk a string, fetch the range once with CFStringGetCharacters.
UniChar CFStringGetCharacterAtIndex(CFStringRef str, CFIndex idx) {
    const auto* s = stringOf(str);
    if (s == nullptr || idx < 0 || idx >= s->utf16Length) {
        return 0;
    }
    return kelvarine::cf::utf8ToUtf16(s->utf8)[std::size_t(idx)];
}

void CFStringGetCharacters(CFStringRef str, CFRange range, UniChar* buffer) {
    const auto* s = stringOf(str);
    if (s == nullptr || buffer == nullptr || range.location < 0 || range.length <= 0) {
        return;
    }
    const std::u16string units = kelvarine::cf::utf8ToUtf16(s->utf8);
    for (CFIndex i = 0; i < range.length; ++i) {
        const auto at = std::size_t(range.location + i);
        // The buffer must hold range.length units, since positions past the end of the text are
        // filled with 0. For "abc" and the range (2, 3) it receives 'c', 0, 0.
        buffer[i] = at < units.size() ? units[at] : 0;
    }
}

CFIndex CFStringGetBytes(CFStringRef str, CFRange range, CFStringEncoding encoding, UInt8 lossByte,
                         Boolean isExternalRepresentation, UInt8* buffer, CFIndex maxBufLen,
                         CFIndex* usedBufLen) {
    const auto* s = stringOf(str);
    CFIndex used = 0;
    CFIndex converted = 0;
    if (s != nullptr && range.location >= 0 && range.length > 0) {
        const std::u16string all = kelvarine::cf::utf8ToUtf16(s->utf8);
        // Both ends are clamped to the text, so a range that starts past the end converts nothing.
        const auto begin = std::min<std::size_t>(std::size_t(range.location), all.size());
        const auto end = std::min<std::size_t>(begin + std::size_t(range.length), all.size());
        const std::u16string_view units(all.data() + begin, end - begin);
        // With a null buffer everything fits and maxBufLen is ignored, so a first call can measure
        // the bytes needed for a second one.
        auto fits = [&](CFIndex n) { return buffer == nullptr || used + n <= maxBufLen; };
        if (encoding == kCFStringEncodingUTF8) {
            for (std::size_t i = 0; i < units.size();) {
                std::size_t take = 1;
                // A high surrogate is taken together with the unit after it, since converting the
                // halves separately would not give the character's four-byte form.
                if (units[i] >= 0xD800 && units[i] <= 0xDBFF && i + 1 < units.size()) {
                    take = 2;
                }
                const std::string piece = kelvarine::cf::utf16ToUtf8(units.substr(i, take));
                // A character is written whole or not at all. For U+0061 U+00E9 with room for 2
                // bytes, the first uses 1, the second needs 2 more and 1 + 2 > 2, so the result is
                // 1 character and 1 byte.
                if (!fits(CFIndex(piece.size()))) {
                    break;
                }
                if (buffer != nullptr) {
                    std::memcpy(buffer + used, piece.data(), piece.size());
                }
                used += CFIndex(piece.size());
                converted += CFIndex(take);
                i += take;
            }
        } else if (isUtf16(encoding)) {
            const bool bigEndian = encoding == kCFStringEncodingUTF16BE;
            // Plain UTF-16 is written little-endian, so its mark is FF FE. The mark counts in used
            // but not in converted, which covers only characters of the string.
            if (encoding == kCFStringEncodingUTF16 && isExternalRepresentation && fits(2)) {
                if (buffer != nullptr) {
                    buffer[0] = 0xFF;
                    buffer[1] = 0xFE;
                }
                used += 2;
            }
            for (char16_t unit : units) {
                if (!fits(2)) {
                    break;
                }
                if (buffer != nullptr) {
                    buffer[used] = UInt8(bigEndian ? unit >> 8 : unit & 0xFF);
                    buffer[used + 1] = UInt8(bigEndian ? unit & 0xFF : unit >> 8);
                }
                used += 2;
                ++converted;
            }
        } else if (isSingleByte(encoding)) {
            for (char16_t unit : units) {
                int b = encodeSingleByte(unit, encoding);
                if (b < 0) {
                    if (lossByte == 0) {
                        break;
                    }
                    // Replacement works per UTF-16 unit, so a surrogate pair becomes two loss
                    // bytes. The UTF-8 and UTF-16 branches never use lossByte.
                    b = lossByte;
                }
                if (!fits(1)) {
                    break;
                }
                if (buffer != nullptr) {
                    buffer[used] = UInt8(b);
                }
                ++used;
                ++converted;
            }
        }
    }
    if (usedBufLen != nullptr) {
        *usedBufLen = used;
    }
    return converted;
}

Boolean CFStringGetCString(CFStringRef str, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding) {
    const auto* s = stringOf(str);
    // UTF-16 is refused because its zero bytes would end a C string early.
    if (s == nullptr || buffer == nullptr || bufferSize <= 0 || isUtf16(encoding)) {
        return false;
    }
    CFIndex used = 0;
    // One byte is held back for the terminator, and a loss byte of 0 makes the conversion stop at
    // a character the encoding lacks. A short count thus reveals both that case and a full buffer:
    // "abc" with bufferSize 3 converts 2 of 3 and fails, while bufferSize 4 succeeds.
    const CFIndex converted =
        CFStringGetBytes(str, CFRangeMake(0, s->utf16Length), encoding, 0, false,
                         reinterpret_cast<UInt8*>(buffer), bufferSize - 1, &used);
    if (converted != s->utf16Length) {
        // On failure the partial text is cut to an empty string, so the buffer is still
        // terminated.
        buffer[0] = 0;
        return false;
    }
    buffer[used] = 0;
    return true;
}

const char* CFStringGetCStringPtr(CFStringRef str, CFStringEncoding encoding) {
    const auto* s = stringOf(str);
    // The pointer refers to the string's own storage and is valid only while the string lives.
    // Mutable strings are refused because an append replaces that storage.
    if (s == nullptr || s->isMutable) {
        return nullptr;
    }
    if (encoding == kCFStringEncodingUTF8) {
        return s->utf8.c_str();
    }
    const bool ascii =
        std::all_of(s->utf8.begin(), s->utf8.end(), [](char c) { return (c & 0x80) == 0; });
    // ASCII text has identical bytes in UTF-8 and in the single-byte encodings, so the stored text
    // can serve for them unchanged.
    if (ascii && isSingleByte(encoding)) {
        return s->utf8.c_str();
    }
    return nullptr;
}

CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding) {
    if (length <= 0) {
        return 0;
    }
    if (encoding == kCFStringEncodingUTF8) {
        // A single UTF-16 unit needs at most 3 bytes in UTF-8, and a surrogate pair needs 4 for
        // its two units, within the 6 allowed. The terminating zero byte is not included.
        return length * 3;
    }
    if (isUtf16(encoding)) {
        return length * 2;
    }
    return length;
}

// Null or non-string arguments compare as empty text. Bytes are compared as unsigned values, which
// for UTF-8 gives code point order and not a language's sorting order.
CFComparisonResult CFStringCompare(CFStringRef a, CFStringRef b, CFStringCompareFlags options) {
    std::string ta = kelvarine::cf::toStdString(a);
    std::string tb = kelvarine::cf::toStdString(b);
    if (options & kCFCompareCaseInsensitive) {
        auto lower = [](std::string& t) {
            for (char& c : t) {
                // Only A to Z are folded. UTF-8 bytes of other characters are all 0x80 or above,
                // so they pass unchanged, and accented capitals stay different from their small
                // letters.
                if (c >= 'A' && c <= 'Z') {
                    c = char(c - 'A' + 'a');
                }
            }
        };
        lower(ta);
        lower(tb);
    }
    const int r = ta.compare(tb);
    return r < 0 ? kCFCompareLessThan : (r > 0 ? kCFCompareGreaterThan : kCFCompareEqualTo);
}

Boolean CFStringHasPrefix(CFStringRef str, CFStringRef prefix) {
    // An empty prefix matches every string, and a null or non-string prefix is read as empty. The
    // suffix test behaves the same way.
    return kelvarine::cf::toStdString(str).starts_with(kelvarine::cf::toStdString(prefix));
}

Boolean CFStringHasSuffix(CFStringRef str, CFStringRef suffix) {
    return kelvarine::cf::toStdString(str).ends_with(kelvarine::cf::toStdString(suffix));
}

CFStringRef __CFStringMakeConstantString(const char* cStr) {
    static std::mutex mutex;
    // The table is never deleted, so interned strings outlive the callers that hold them.
    static auto* table = new std::unordered_map<std::string, __CFString*>();
    const std::string text = kelvarine::cf::sanitizeUtf8(cStr == nullptr ? "" : cStr);
    // Lookup and creation share one lock, so two threads asking for the same text get the same
    // object.
    std::lock_guard lock(mutex);
    auto& slot = (*table)[text];
    if (slot == nullptr) {
        // The last argument marks the object immortal. The table keeps a plain pointer, so the
        // object must survive callers that release it.
        slot = new __CFString(text, false, true);
    }
    return toRef<CFStringRef>(slot);
}

} // extern "C"
