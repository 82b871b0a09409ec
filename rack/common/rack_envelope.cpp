/*
 * Turns a RackEnvelope into a binary property list and back, using the same dictionary keys in
 * both directions. Encoding fills a mutable dictionary and serialises it; decoding parses the
 * bytes, checks the root and its magic, then reads each field only if it has the expected type.
 * Decoded fields gather in a local envelope that replaces the caller's at the very end. Core
 * Foundation objects made here are held by CFRef, while values looked up in a dictionary are
 * borrowed from it.
 */
#include "rack/common/rack_envelope.h"

#include "platform/corefoundation/cf_ref.h"
#include "platform/corefoundation/core_foundation.h"
#include "platform/foundation/cocoa_autorelease.h"

namespace kelvarine {
namespace {

using cf::CFRef;

void setString(CFMutableDictionaryRef dict, const char* key, const std::string& value) {
    // The dictionary retains both key and value, so these references may go when the function
    // returns.
    CFRef<CFStringRef> k(cf::makeString(key));
    CFRef<CFStringRef> v(cf::makeString(value));
    CFDictionarySetValue(dict, k.get(), v.get());
}

void setBool(CFMutableDictionaryRef dict, const char* key, bool value) {
    CFRef<CFStringRef> k(cf::makeString(key));
    CFDictionarySetValue(dict, k.get(), value ? kCFBooleanTrue : kCFBooleanFalse);
}

// Gives a borrowed value, or null when the key is absent. It must not be released and is valid
// only while the dictionary lives.
CFTypeRef get(CFDictionaryRef dict, const char* key) {
    CFRef<CFStringRef> k(cf::makeString(key));
    return CFDictionaryGetValue(dict, k.get());
}

std::string stringOrEmpty(CFDictionaryRef dict, const char* key) {
    CFTypeRef v = get(dict, key);
    return v && CFGetTypeID(v) == CFStringGetTypeID() ? cf::toStdString(v) : std::string();
}

} // namespace

std::vector<uint8_t> encodeRackEnvelope(const RackEnvelope& envelope) {
    cocoa::AutoreleaseScope pool;
    // These key callbacks compare strings by content, so a key made anew for each call still finds
    // its entry.
    CFRef<CFMutableDictionaryRef> dict(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    setString(dict.get(), "magic", kRackEnvelopeMagic);
    setBool(dict.get(), "isInstrument", envelope.isInstrument);
    setBool(dict.get(), "loaded", envelope.loaded);
    if (envelope.loaded) {
        setString(dict.get(), "format", envelope.format);
        setString(dict.get(), "targetPath", envelope.targetPath);
        setString(dict.get(), "classId", envelope.classId);
        setString(dict.get(), "pluginName", envelope.pluginName);
        // Left out when empty. The decoder reads a missing entry as empty too, so the round trip
        // gives the same envelope.
        if (!envelope.innerState.empty()) {
            CFRef<CFDataRef> data(CFDataCreate(nullptr, envelope.innerState.data(),
                                               CFIndex(envelope.innerState.size())));
            CFRef<CFStringRef> k(cf::makeString("innerState"));
            CFDictionarySetValue(dict.get(), k.get(), data.get());
        }
    }
    CFRef<CFDataRef> bytes(CFPropertyListCreateData(nullptr, dict.get(),
                                                    kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
    if (!bytes) {
        return {};
    }
    // Copied out because the pointer belongs to bytes, which is released on return.
    const UInt8* p = CFDataGetBytePtr(bytes.get());
    return std::vector<uint8_t>(p, p + CFDataGetLength(bytes.get()));
}

bool decodeRackEnvelope(const uint8_t* bytes, std::size_t size, RackEnvelope& out) {
    if (!bytes || size == 0) {
        return false;
    }
    cocoa::AutoreleaseScope pool;
    CFRef<CFDataRef> data(CFDataCreate(nullptr, bytes, CFIndex(size)));
    CFRef<CFPropertyListRef> plist(CFPropertyListCreateWithData(
        nullptr, data.get(), kCFPropertyListImmutable, nullptr, nullptr));
    // A property list may have an array, a string or a number as its root, so the type is checked
    // before the cast below.
    if (!plist || CFGetTypeID(plist.get()) != CFDictionaryGetTypeID()) {
        return false;
    }
    auto dict = static_cast<CFDictionaryRef>(plist.get());
    CFTypeRef magic = get(dict, "magic");
    // Compared in full before any other field is read: a text such as "KelvarineRackV2" is turned
    // down.
    if (!magic || CFGetTypeID(magic) != CFStringGetTypeID() ||
        cf::toStdString(magic) != kRackEnvelopeMagic) {
        return false;
    }
    RackEnvelope e;
    CFTypeRef role = get(dict, "isInstrument");
    e.isInstrument = role && CFGetTypeID(role) == CFBooleanGetTypeID() &&
                     CFBooleanGetValue(static_cast<CFBooleanRef>(role));
    CFTypeRef loaded = get(dict, "loaded");
    // A number is not a boolean here: an integer 1 reads as not loaded, and the plug-in's path,
    // names and state are then skipped even if present.
    e.loaded = loaded && CFGetTypeID(loaded) == CFBooleanGetTypeID() &&
               CFBooleanGetValue(static_cast<CFBooleanRef>(loaded));
    if (e.loaded) {
        e.format = stringOrEmpty(dict, "format");
        e.targetPath = stringOrEmpty(dict, "targetPath");
        e.classId = stringOrEmpty(dict, "classId");
        e.pluginName = stringOrEmpty(dict, "pluginName");
        CFTypeRef state = get(dict, "innerState");
        if (state && CFGetTypeID(state) == CFDataGetTypeID()) {
            auto d = static_cast<CFDataRef>(state);
            const UInt8* p = CFDataGetBytePtr(d);
            // The bytes belong to the parsed list, so they are copied before it is released.
            e.innerState.assign(p, p + CFDataGetLength(d));
        }
    }
    // Reached only after every check has passed, which is what leaves out untouched on each false
    // return.
    out = std::move(e);
    return true;
}

} // namespace kelvarine
