// CoreFoundation error objects.
#include "platform/corefoundation/cf_error.h"
#include "platform/corefoundation/cf_object.h"
#include "platform/corefoundation/cf_ref.h"

using kelvarine::cf::castTo;
using kelvarine::cf::toRef;
using kelvarine::cf::toStdString;

// Holds a domain, a code and a user info dictionary, and builds readable text from them on demand.
// CFErrorCreate is where the fields are filled, with its own copies of domain and user info, and
// nothing here changes them afterwards. The text functions look up strings in the user info
// through infoText, and descriptionOf combines them for both CFErrorCopyDescription and describe.
// The C accessors cast the handle first and answer null or 0 when the cast yields nothing.
// makeError takes the same path for Cocoa errors raised by other code.
struct __CFError : kelvarine::cf::Object {
    __CFError() : Object(kCFRuntimeTypeError) {}
    ~__CFError() override {
        CFRelease(domain);
        CFRelease(userInfo);
    }
    std::string describe() const override;

    CFStringRef domain = nullptr;
    CFIndex code = 0;
    CFDictionaryRef userInfo = nullptr;
};

namespace {

__CFError* errorOf(CFTypeRef ref) {
    return castTo<__CFError>(ref, kCFRuntimeTypeError);
}

// Covers a missing key and a value that is not a string with one test, because CFGetTypeID gives 0
// for null; both come back as empty text. Values must be CF objects, as their type is read through
// the pointer.
std::string infoText(const __CFError& e, CFStringRef key) {
    const void* v = CFDictionaryGetValue(e.userInfo, key);
    return CFGetTypeID(v) == kCFRuntimeTypeString ? toStdString(v) : std::string();
}

// With domain NSCocoaErrorDomain, code 4 and empty user info, the text ends in
// "(NSCocoaErrorDomain error 4.)". A failure reason is appended after a space, whichever source
// gave the first part. An empty string in the user info counts as absent and moves on to the next
// source.
std::string descriptionOf(const __CFError& e) {
    std::string text = infoText(e, kCFErrorLocalizedDescriptionKey);
    if (text.empty()) {
        text = infoText(e, kCFErrorDescriptionKey);
    }
    if (text.empty()) {
        text = "The operation couldn\u2019t be completed. (" + toStdString(e.domain) + " error " +
               std::to_string(e.code) + ".)";
    }
    const std::string reason = infoText(e, kCFErrorLocalizedFailureReasonKey);
    if (!reason.empty()) {
        text += " " + reason;
    }
    return text;
}

} // namespace

std::string __CFError::describe() const {
    return "Error Domain=" + toStdString(domain) + " Code=" + std::to_string(code) + " \"" +
           descriptionOf(*this) + "\"";
}

extern "C" {

const CFErrorDomain kCFErrorDomainPOSIX = CFSTR("NSPOSIXErrorDomain");
const CFErrorDomain kCFErrorDomainOSStatus = CFSTR("NSOSStatusErrorDomain");
const CFErrorDomain kCFErrorDomainCocoa = CFSTR("NSCocoaErrorDomain");
const CFStringRef kCFErrorLocalizedDescriptionKey = CFSTR("NSLocalizedDescription");
const CFStringRef kCFErrorLocalizedFailureReasonKey = CFSTR("NSLocalizedFailureReason");
const CFStringRef kCFErrorDescriptionKey = CFSTR("NSDescription");
const CFStringRef kCFErrorDebugDescriptionKey = CFSTR("NSDebugDescription");
const CFStringRef kCFErrorFilePathKey = CFSTR("NSFilePath");

CFTypeID CFErrorGetTypeID(void) {
    return kCFRuntimeTypeError;
}

CFErrorRef CFErrorCreate(CFAllocatorRef, CFErrorDomain domain, CFIndex code,
                         CFDictionaryRef userInfo) {
    // Also turns away a null domain, whose type ID is 0, so later code can use the domain without
    // a check.
    if (CFGetTypeID(domain) != kCFRuntimeTypeString) {
        return nullptr;
    }
    auto* e = new __CFError();
    // A copy keeps the error unchanged if the caller passed a mutable string and edits it later.
    // The destructor releases it.
    e->domain = CFStringCreateCopy(nullptr, domain);
    e->code = code;
    // Null or an object of another type is replaced by an empty dictionary, so infoText and
    // CFErrorCopyUserInfo need no null test.
    e->userInfo =
        CFGetTypeID(userInfo) == kCFRuntimeTypeDictionary
            ? CFDictionaryCreateCopy(nullptr, userInfo)
            : CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                 &kCFTypeDictionaryValueCallBacks);
    return toRef<CFErrorRef>(e);
}

// Returns the error's own reference without retaining it; callers that outlive the error must
// retain it themselves.
CFErrorDomain CFErrorGetDomain(CFErrorRef err) {
    const auto* e = errorOf(err);
    return e == nullptr ? nullptr : e->domain;
}

CFIndex CFErrorGetCode(CFErrorRef err) {
    const auto* e = errorOf(err);
    return e == nullptr ? 0 : e->code;
}

CFDictionaryRef CFErrorCopyUserInfo(CFErrorRef err) {
    const auto* e = errorOf(err);
    // The added reference belongs to the caller, who must release it.
    return e == nullptr ? nullptr : static_cast<CFDictionaryRef>(CFRetain(e->userInfo));
}

CFStringRef CFErrorCopyDescription(CFErrorRef err) {
    const auto* e = errorOf(err);
    return e == nullptr ? nullptr : kelvarine::cf::makeString(descriptionOf(*e));
}

// Null means that there is no reason, that it is empty or that it is not a string; no fallback
// text is made here.
CFStringRef CFErrorCopyFailureReason(CFErrorRef err) {
    const auto* e = errorOf(err);
    if (e == nullptr) {
        return nullptr;
    }
    const std::string reason = infoText(*e, kCFErrorLocalizedFailureReasonKey);
    return reason.empty() ? nullptr : kelvarine::cf::makeString(reason);
}

} // extern "C"

namespace kelvarine::cf {

// Internal: an error of the Cocoa domain with a description (and a debug description).
CFErrorRef makeError(CFIndex code, const std::string& description, const std::string& debug) {
    // The CFRef holders drop their references on return. The error keeps its own copy of the
    // dictionary, so nothing here needs to outlive the call.
    CFRef<CFMutableDictionaryRef> info(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFRef<CFStringRef> text(makeString(description));
    CFDictionarySetValue(info.get(), kCFErrorLocalizedDescriptionKey, text.get());
    // Without debug text the key is left out, so readers find it missing instead of finding an
    // empty string.
    if (!debug.empty()) {
        CFRef<CFStringRef> debugText(makeString(debug));
        CFDictionarySetValue(info.get(), kCFErrorDebugDescriptionKey, debugText.get());
    }
    return CFErrorCreate(nullptr, kCFErrorDomainCocoa, code, info.get());
}

} // namespace kelvarine::cf
