// CoreFoundation base: the type, retain and release functions shared by every object that
// crosses a plug-in boundary (strings, numbers, containers, URLs, bundles, errors).
#pragma once

#include "platform/corefoundation/mac_types.h"

typedef const void* CFTypeRef;
typedef unsigned long CFTypeID;
typedef unsigned long CFOptionFlags;
typedef unsigned long CFHashCode;
typedef long CFIndex;

typedef struct {
    CFIndex location;
    CFIndex length;
} CFRange;

inline CFRange CFRangeMake(CFIndex location, CFIndex length) {
    return CFRange{location, length};
}

enum : CFIndex { kCFNotFound = -1 };

typedef CFIndex CFComparisonResult;
enum : CFIndex { kCFCompareLessThan = -1, kCFCompareEqualTo = 0, kCFCompareGreaterThan = 1 };

// Allocators are accepted everywhere and ignored: every object uses the default allocator.
typedef const struct __CFAllocator* CFAllocatorRef;
#define kCFAllocatorDefault ((CFAllocatorRef) nullptr)
#define kCFAllocatorSystemDefault ((CFAllocatorRef) nullptr)
#define kCFAllocatorMalloc ((CFAllocatorRef) nullptr)

typedef const struct __CFString* CFStringRef;
typedef struct __CFString* CFMutableStringRef;
typedef CFTypeRef CFPropertyListRef;

// Type ids answered by CFGetTypeID and the *GetTypeID functions.
enum : CFTypeID {
    kCFRuntimeTypeString = 7,
    kCFRuntimeTypeDictionary = 18,
    kCFRuntimeTypeArray = 19,
    kCFRuntimeTypeData = 20,
    kCFRuntimeTypeBoolean = 21,
    kCFRuntimeTypeNumber = 22,
    kCFRuntimeTypeDate = 42,
    kCFRuntimeTypeURL = 29,
    kCFRuntimeTypeBundle = 31,
    kCFRuntimeTypeError = 43,
};

extern "C" {

// Adds one reference; returns its argument. Null is ignored.
CFTypeRef CFRetain(CFTypeRef cf);
// Drops one reference and frees the object with the last one. Null is ignored.
void CFRelease(CFTypeRef cf);
CFIndex CFGetRetainCount(CFTypeRef cf);
CFTypeID CFGetTypeID(CFTypeRef cf);
// Value equality: strings by text, numbers by value, containers element by element.
Boolean CFEqual(CFTypeRef a, CFTypeRef b);
CFHashCode CFHash(CFTypeRef cf);
// A readable description (Create rule).
CFStringRef CFCopyDescription(CFTypeRef cf);
CFStringRef CFCopyTypeIDDescription(CFTypeID typeId);
// Writes the description to standard error.
void CFShow(CFTypeRef cf);

} // extern "C"
