// CoreFoundation error objects: domain, code, user info and a readable description.
#pragma once

#include "platform/corefoundation/cf_base.h"
#include "platform/corefoundation/cf_dictionary.h"
#include "platform/corefoundation/cf_string.h"

typedef struct __CFError* CFErrorRef;
typedef CFStringRef CFErrorDomain;

extern "C" {

extern const CFErrorDomain kCFErrorDomainPOSIX;
extern const CFErrorDomain kCFErrorDomainOSStatus;
extern const CFErrorDomain kCFErrorDomainCocoa;
extern const CFStringRef kCFErrorLocalizedDescriptionKey;
extern const CFStringRef kCFErrorLocalizedFailureReasonKey;
extern const CFStringRef kCFErrorDescriptionKey;
extern const CFStringRef kCFErrorDebugDescriptionKey;
extern const CFStringRef kCFErrorFilePathKey;

CFTypeID CFErrorGetTypeID(void);
CFErrorRef CFErrorCreate(CFAllocatorRef alloc, CFErrorDomain domain, CFIndex code,
                         CFDictionaryRef userInfo);
CFErrorDomain CFErrorGetDomain(CFErrorRef err);
CFIndex CFErrorGetCode(CFErrorRef err);
// Create rule; an empty dictionary when there is none.
CFDictionaryRef CFErrorCopyUserInfo(CFErrorRef err);
// The localized description from the user info, else the description, else a text made of
// the domain and code; followed by the failure reason when one is given.
CFStringRef CFErrorCopyDescription(CFErrorRef err);
CFStringRef CFErrorCopyFailureReason(CFErrorRef err);

} // extern "C"
