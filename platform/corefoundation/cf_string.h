// CoreFoundation strings: immutable and mutable text held as UTF-8, with the encodings that
// Audio Unit and plug-in code convert to and from (UTF-8, ASCII, Mac OS Roman, Latin-1, UTF-16).
#pragma once

#include "platform/corefoundation/cf_base.h"

typedef UInt32 CFStringEncoding;
enum : CFStringEncoding {
    kCFStringEncodingMacRoman = 0,
    kCFStringEncodingWindowsLatin1 = 0x0500,
    kCFStringEncodingISOLatin1 = 0x0201,
    kCFStringEncodingASCII = 0x0600,
    kCFStringEncodingUnicode = 0x0100,
    kCFStringEncodingUTF8 = 0x08000100,
    kCFStringEncodingUTF16 = 0x0100,
    kCFStringEncodingUTF16BE = 0x10000100,
    kCFStringEncodingUTF16LE = 0x14000100,
    kCFStringEncodingInvalidId = 0xffffffffU,
};

typedef CFOptionFlags CFStringCompareFlags;
enum : CFOptionFlags {
    kCFCompareCaseInsensitive = 1,
};

extern "C" {

CFTypeID CFStringGetTypeID(void);

// Null when cStr is null or its bytes are not valid in the encoding.
CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr,
                                      CFStringEncoding encoding);
CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const UInt8* bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation);
CFStringRef CFStringCreateWithCharacters(CFAllocatorRef alloc, const UniChar* chars,
                                         CFIndex numChars);
CFStringRef CFStringCreateCopy(CFAllocatorRef alloc, CFStringRef str);
CFMutableStringRef CFStringCreateMutable(CFAllocatorRef alloc, CFIndex maxLength);
CFMutableStringRef CFStringCreateMutableCopy(CFAllocatorRef alloc, CFIndex maxLength,
                                             CFStringRef str);
void CFStringAppend(CFMutableStringRef str, CFStringRef appended);
void CFStringAppendCString(CFMutableStringRef str, const char* cStr, CFStringEncoding encoding);

// Length in UTF-16 units, as the platform counts it.
CFIndex CFStringGetLength(CFStringRef str);
UniChar CFStringGetCharacterAtIndex(CFStringRef str, CFIndex idx);
void CFStringGetCharacters(CFStringRef str, CFRange range, UniChar* buffer);
// Writes the text and a terminating zero byte; false when a character has no form in the
// encoding or the buffer is too small.
Boolean CFStringGetCString(CFStringRef str, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding);
// The inner zero-terminated text for UTF-8 (and ASCII when the text is ASCII), else null.
const char* CFStringGetCStringPtr(CFStringRef str, CFStringEncoding encoding);
// Converts the UTF-16 range; unconvertible characters become lossByte, or stop the
// conversion when lossByte is 0. With a null buffer only counts. Returns the characters
// converted; usedBufLen gets the bytes.
CFIndex CFStringGetBytes(CFStringRef str, CFRange range, CFStringEncoding encoding, UInt8 lossByte,
                         Boolean isExternalRepresentation, UInt8* buffer, CFIndex maxBufLen,
                         CFIndex* usedBufLen);
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
CFComparisonResult CFStringCompare(CFStringRef a, CFStringRef b, CFStringCompareFlags options);
Boolean CFStringHasPrefix(CFStringRef str, CFStringRef prefix);
Boolean CFStringHasSuffix(CFStringRef str, CFStringRef suffix);

// Constant strings: CFSTR("text") gives an interned string that is never freed.
CFStringRef __CFStringMakeConstantString(const char* cStr);

} // extern "C"

#define CFSTR(cStr) __CFStringMakeConstantString("" cStr "")
