// CoreFoundation property lists: reading XML and binary property lists into CF objects and
// writing them out (binary or XML) through libplist.
#pragma once

#include "platform/corefoundation/cf_base.h"
#include "platform/corefoundation/cf_data.h"
#include "platform/corefoundation/cf_error.h"

typedef CFIndex CFPropertyListFormat;
enum : CFIndex {
    kCFPropertyListOpenStepFormat = 1,
    kCFPropertyListXMLFormat_v1_0 = 100,
    kCFPropertyListBinaryFormat_v1_0 = 200,
};

typedef CFOptionFlags CFPropertyListMutabilityOptions;
enum : CFOptionFlags {
    kCFPropertyListImmutable = 0,
    kCFPropertyListMutableContainers = 1,
    kCFPropertyListMutableContainersAndLeaves = 2,
};

// Error codes of the property-list domain (kCFErrorDomainCocoa).
enum : CFIndex {
    kCFPropertyListReadCorruptError = 3840,
    kCFPropertyListReadUnknownVersionError = 3841,
    kCFPropertyListReadStreamError = 3842,
    kCFPropertyListWriteStreamError = 3851,
};

extern "C" {

// Reads an XML or binary property list. On failure null, and *error (when error is not
// null) gets an error whose description says why (Create rule). Containers nested deeper
// than 512 levels are refused.
CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef alloc, CFDataRef data,
                                               CFOptionFlags options, CFPropertyListFormat* format,
                                               CFErrorRef* error);
// Writes a property list in the binary or XML format. Null (with an error) for another format
// or a value that is not a property list (non-string dictionary keys, other object types).
CFDataRef CFPropertyListCreateData(CFAllocatorRef alloc, CFPropertyListRef propertyList,
                                   CFPropertyListFormat format, CFOptionFlags options,
                                   CFErrorRef* error);
Boolean CFPropertyListIsValid(CFPropertyListRef plist, CFPropertyListFormat format);
CFPropertyListRef CFPropertyListCreateDeepCopy(CFAllocatorRef alloc, CFPropertyListRef plist,
                                               CFOptionFlags mutabilityOption);

} // extern "C"
