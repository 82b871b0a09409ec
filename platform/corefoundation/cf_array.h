// CoreFoundation arrays: ordered lists of objects (retained through kCFTypeArrayCallBacks) or
// of plain pointers (null callbacks).
#pragma once

#include "platform/corefoundation/cf_base.h"

// Declares a C interface to ordered lists of pointers, reached through two opaque handles to the
// same struct: a const one for reading and a non-const one for changing. The callbacks given at
// creation decide how a list holds, compares and describes its values, so ownership is settled per
// array and not per call. Searches, bulk reads and appends work on a CFRange, which is a start and
// a length.
typedef const struct __CFArray* CFArrayRef;
// Converts implicitly to CFArrayRef, so the reading functions accept mutable arrays without a
// cast.
typedef struct __CFArray* CFMutableArrayRef;

typedef const void* (*CFArrayRetainCallBack)(CFAllocatorRef allocator, const void* value);
typedef void (*CFArrayReleaseCallBack)(CFAllocatorRef allocator, const void* value);
typedef CFStringRef (*CFArrayCopyDescriptionCallBack)(const void* value);
typedef Boolean (*CFArrayEqualCallBack)(const void* value1, const void* value2);
typedef void (*CFArrayApplierFunction)(const void* value, void* context);

typedef struct {
    CFIndex version;
    // Returns a pointer, so a callback can hand back a different object from the one it was given.
    CFArrayRetainCallBack retain;
    CFArrayReleaseCallBack release;
    CFArrayCopyDescriptionCallBack copyDescription;
    CFArrayEqualCallBack equal;
} CFArrayCallBacks;

extern "C" {

extern const CFArrayCallBacks kCFTypeArrayCallBacks;

CFTypeID CFArrayGetTypeID(void);
// callBacks null: the values are plain pointers, compared by address and never retained.
CFArrayRef CFArrayCreate(CFAllocatorRef alloc, const void** values, CFIndex numValues,
                         const CFArrayCallBacks* callBacks);
CFArrayRef CFArrayCreateCopy(CFAllocatorRef alloc, CFArrayRef array);
CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef alloc, CFIndex capacity,
                                       const CFArrayCallBacks* callBacks);
CFMutableArrayRef CFArrayCreateMutableCopy(CFAllocatorRef alloc, CFIndex capacity,
                                           CFArrayRef array);
CFIndex CFArrayGetCount(CFArrayRef array);
// Null for an index outside the array.
const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex idx);
// The range counts from its location: {2, 3} covers the indices 2, 3 and 4. The buffer needs room
// for range.length pointers.
void CFArrayGetValues(CFArrayRef array, CFRange range, const void** values);
Boolean CFArrayContainsValue(CFArrayRef array, CFRange range, const void* value);
CFIndex CFArrayGetFirstIndexOfValue(CFArrayRef array, CFRange range, const void* value);
void CFArrayApplyFunction(CFArrayRef array, CFRange range, CFArrayApplierFunction applier,
                          void* context);
// Changes of mutable arrays; an immutable array is left unchanged.
void CFArrayAppendValue(CFMutableArrayRef array, const void* value);
void CFArrayInsertValueAtIndex(CFMutableArrayRef array, CFIndex idx, const void* value);
void CFArraySetValueAtIndex(CFMutableArrayRef array, CFIndex idx, const void* value);
void CFArrayRemoveValueAtIndex(CFMutableArrayRef array, CFIndex idx);
void CFArrayRemoveAllValues(CFMutableArrayRef array);
// The range selects elements of other, not of the array that grows.
void CFArrayAppendArray(CFMutableArrayRef array, CFArrayRef other, CFRange otherRange);

} // extern "C"
