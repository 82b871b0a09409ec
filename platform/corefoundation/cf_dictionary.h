// CoreFoundation dictionaries: key-value maps over objects (CFEqual/CFHash keys through the
// type callbacks) or plain pointers (null callbacks); iteration follows insertion order.
#pragma once

#include "platform/corefoundation/cf_base.h"

// Declares key-value maps behind opaque handles, where callback tables passed at creation decide
// how keys and values are retained, released, described and compared, and how keys are hashed. A
// dictionary is either built in one call from parallel arrays or created mutable and then filled
// through the changing functions. Reading functions take the const handle, and a mutable handle
// converts to it implicitly, so one set of lookups serves both. Bulk reading starts with the
// count, because the caller supplies arrays large enough for that many entries.
typedef const struct __CFDictionary* CFDictionaryRef;
typedef struct __CFDictionary* CFMutableDictionaryRef;

typedef const void* (*CFDictionaryRetainCallBack)(CFAllocatorRef allocator, const void* value);
typedef void (*CFDictionaryReleaseCallBack)(CFAllocatorRef allocator, const void* value);
typedef CFStringRef (*CFDictionaryCopyDescriptionCallBack)(const void* value);
typedef Boolean (*CFDictionaryEqualCallBack)(const void* value1, const void* value2);
typedef CFHashCode (*CFDictionaryHashCallBack)(const void* value);
typedef void (*CFDictionaryApplierFunction)(const void* key, const void* value, void* context);

// The equal and hash members must agree: keys that compare equal have to give the same hash, or a
// lookup may miss an entry that is there.
typedef struct {
    CFIndex version;
    CFDictionaryRetainCallBack retain;
    CFDictionaryReleaseCallBack release;
    CFDictionaryCopyDescriptionCallBack copyDescription;
    CFDictionaryEqualCallBack equal;
    CFDictionaryHashCallBack hash;
} CFDictionaryKeyCallBacks;

// Has the members of the key table except hash, since entries are found by key and values are at
// most compared.
typedef struct {
    CFIndex version;
    CFDictionaryRetainCallBack retain;
    CFDictionaryReleaseCallBack release;
    CFDictionaryCopyDescriptionCallBack copyDescription;
    CFDictionaryEqualCallBack equal;
} CFDictionaryValueCallBacks;

extern "C" {

extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
// Keys are copied (an immutable string is only retained).
extern const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks;
extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;

CFTypeID CFDictionaryGetTypeID(void);
// The arrays run in parallel, so keys[i] belongs to values[i]. With numValues 0 both may be null,
// which is how the error code makes an empty dictionary.
CFDictionaryRef CFDictionaryCreate(CFAllocatorRef alloc, const void** keys, const void** values,
                                   CFIndex numValues, const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks);
CFDictionaryRef CFDictionaryCreateCopy(CFAllocatorRef alloc, CFDictionaryRef dict);
// A capacity of 0 sets no limit: the JSON and error code pass 0 and then add entries.
CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef alloc, CFIndex capacity,
                                                 const CFDictionaryKeyCallBacks* keyCallBacks,
                                                 const CFDictionaryValueCallBacks* valueCallBacks);
CFMutableDictionaryRef CFDictionaryCreateMutableCopy(CFAllocatorRef alloc, CFIndex capacity,
                                                     CFDictionaryRef dict);
CFIndex CFDictionaryGetCount(CFDictionaryRef dict);
CFIndex CFDictionaryGetCountOfKey(CFDictionaryRef dict, const void* key);
Boolean CFDictionaryContainsKey(CFDictionaryRef dict, const void* key);
Boolean CFDictionaryContainsValue(CFDictionaryRef dict, const void* value);
// Get rule: the dictionary keeps the reference. Null when the key is missing.
const void* CFDictionaryGetValue(CFDictionaryRef dict, const void* key);
// Tells a stored null from a missing key, which CFDictionaryGetValue reports alike.
Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef dict, const void* key, const void** value);
// Fills the arrays (either may be null) in iteration order.
void CFDictionaryGetKeysAndValues(CFDictionaryRef dict, const void** keys, const void** values);
void CFDictionaryApplyFunction(CFDictionaryRef dict, CFDictionaryApplierFunction applier,
                               void* context);
// Changes of mutable dictionaries; an immutable dictionary is left unchanged.
void CFDictionaryAddValue(CFMutableDictionaryRef dict, const void* key, const void* value);
// Also adds a key that is not there yet; the error and JSON code fill new, empty dictionaries with
// it.
void CFDictionarySetValue(CFMutableDictionaryRef dict, const void* key, const void* value);
void CFDictionaryReplaceValue(CFMutableDictionaryRef dict, const void* key, const void* value);
void CFDictionaryRemoveValue(CFMutableDictionaryRef dict, const void* key);
void CFDictionaryRemoveAllValues(CFMutableDictionaryRef dict);

} // extern "C"
