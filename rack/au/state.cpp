// BridgeRackAUInstance's state: the class info that carries the rack's envelope (the hosted
// plug-in and its state) with the component's identity and name, and the present preset.
// Main thread.
#include "rack/au/bridge_rack_au_instance.h"

#include "platform/corefoundation/core_foundation.h"
#include "platform/dispatch/main_queue.h"
#include "plugins/common/au_property_rules.h"

#include <algorithm>
#include <cstring>

namespace kelvarine {

using cf::CFRef;

namespace {

constexpr UInt32 kClassInfoSize = sizeof(CFPropertyListRef);

// The dictionary's callbacks retain key and number, so both local references can go on return. The
// signed 64-bit form keeps a code with its top bit set positive: 0x80000000 is stored as
// 2147483648.
void setNumber(CFMutableDictionaryRef dict, const char* key, UInt32 value) {
    CFRef<CFStringRef> k(cf::makeString(key));
    SInt64 v = value;
    CFRef<CFNumberRef> n(CFNumberCreate(nullptr, kCFNumberSInt64Type, &v));
    CFDictionarySetValue(dict, k.get(), n.get());
}

// The result is borrowed: it is null for an absent key, must not be released, and is good only
// while the dictionary holds it.
CFTypeRef valueOf(CFDictionaryRef dict, const char* key) {
    CFRef<CFStringRef> k(cf::makeString(key));
    return CFDictionaryGetValue(dict, k.get());
}

// An unsigned integer value of the dictionary, when the key holds a number.
bool unsignedOf(CFDictionaryRef dict, const char* key, UInt32& out) {
    CFTypeRef v = valueOf(dict, key);
    if (!v || CFGetTypeID(v) != CFNumberGetTypeID()) {
        return false;
    }
    SInt64 n = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt64Type, &n);
    // Keeps the low 32 bits, so a code that was stored as a negative signed number still matches:
    // -2 gives 0xFFFFFFFE.
    out = UInt32(uint64_t(n));
    return true;
}

} // namespace

std::string BridgeRackAUInstance::presetNameText() const {
    return cf::toStdString(presetName_.get());
}

OSStatus BridgeRackAUInstance::getClassInfo(void* data, UInt32* size) {
    if (!data || !size || *size < kClassInfoSize) {
        return kAudioUnitErr_InvalidPropertyValue;
    }
    CFRef<CFMutableDictionaryRef> dict(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    setNumber(dict.get(), "type", desc_.componentType);
    setNumber(dict.get(), "subtype", desc_.componentSubType);
    setNumber(dict.get(), "manufacturer", desc_.componentManufacturer);
    setNumber(dict.get(), "version", 0);
    {
        CFRef<CFStringRef> key(cf::makeString("name"));
        CFRef<CFStringRef> name(
            cf::makeString(session_.isLoaded() ? session_.hostedName() : presetNameText()));
        CFDictionarySetValue(dict.get(), key.get(), name.get());
    }
    const std::vector<uint8_t> envelope = session_.saveEnvelope();
    // An empty envelope leaves the key out, and setClassInfo answers a missing key by unloading
    // the slot.
    if (!envelope.empty()) {
        CFRef<CFStringRef> key(cf::makeString("KelvarineRack"));
        CFRef<CFDataRef> bytes(CFDataCreate(nullptr, envelope.data(), CFIndex(envelope.size())));
        CFDictionarySetValue(dict.get(), key.get(), bytes.get());
    }
    CFPropertyListRef copy = CFDictionaryCreateCopy(nullptr, dict.get());
    std::memcpy(data, &copy, sizeof copy); // the caller owns the copy
    *size = kClassInfoSize;
    return noErr;
}

// Restores in a fixed order: the identity test and the envelope come first because either can
// refuse, and only then are the name, the view and the listeners touched. A refusal therefore
// leaves presetName_ alone and notifies nobody.
OSStatus BridgeRackAUInstance::setClassInfo(const void* data, UInt32 size) {
    CFPropertyListRef plist = nullptr;
    if (!readAuValue(data, size, plist) || !plist ||
        CFGetTypeID(plist) != CFDictionaryGetTypeID()) {
        return kAudioUnitErr_InvalidPropertyValue;
    }
    auto dict = static_cast<CFDictionaryRef>(plist);
    UInt32 type = 0, subtype = 0, manufacturer = 0;
    // Refuses the state of another component only when all three codes are present and one
    // differs; a dictionary that lacks one of them goes on.
    if (unsignedOf(dict, "type", type) && unsignedOf(dict, "subtype", subtype) &&
        unsignedOf(dict, "manufacturer", manufacturer) &&
        (type != desc_.componentType || subtype != desc_.componentSubType ||
         manufacturer != desc_.componentManufacturer)) {
        return kAudioUnitErr_InvalidPropertyValue;
    }
    CFTypeRef envelope = valueOf(dict, "KelvarineRack");
    // A missing key, a value that is not data and empty data all take the else branch, which
    // empties the slot.
    if (envelope && CFGetTypeID(envelope) == CFDataGetTypeID() &&
        CFDataGetLength(static_cast<CFDataRef>(envelope)) > 0) {
        auto bytes = static_cast<CFDataRef>(envelope);
        const UInt8* p = CFDataGetBytePtr(bytes);
        // Comes before loadEnvelope so that the session has the present format when it takes the
        // plug-in. The cap keeps the cast from going negative: 0xFFFFFFFF frames become
        // 2147483647, not -1.
        session_.setSampleRateAndBlockSize(outputRate(),
                                           int32_t(std::min<UInt32>(maxFramesPerSlice_, INT32_MAX)),
                                           offlineRender_ != 0);
        const std::vector<uint8_t> envelopeBytes(p, p + CFDataGetLength(bytes));
        // A state no host could read is refused with the slot as it was.
        if (!session_.loadEnvelope(envelopeBytes) &&
            !RackSession::envelopeStateFits(envelopeBytes)) {
            // Reached only when the load failed and the bytes also fail envelopeStateFits. A
            // failed load whose state fits carries on below and reports success.
            return kAudioUnitErr_InvalidPropertyValue;
        }
    } else {
        session_.unloadTarget();
    }
    CFTypeRef name = valueOf(dict, "name");
    if (name && CFGetTypeID(name) == CFStringGetTypeID()) {
        presetName_ = CFRef<CFStringRef>::retain(static_cast<CFStringRef>(name));
    }
    // The block may run after the instance is gone, so it carries its own copy of alive_ and tests
    // it before reading view_, which is a member.
    dispatch::async([this, alive = alive_] {
        if (alive->load() && view_) {
            view_->refreshForExternalStateChange();
        }
    });
    notifyPropertyListeners(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0);
    return noErr;
}

OSStatus BridgeRackAUInstance::getStateProperty(AudioUnitPropertyID id, AudioUnitScope,
                                                AudioUnitElement, void* data, UInt32* size) {
    switch (id) {
    case kAudioUnitProperty_ClassInfo:
        return getClassInfo(data, size);
    case kAudioUnitProperty_PresentPreset: {
        if (!data || !size || *size < sizeof(AUPreset)) {
            return kAudioUnitErr_InvalidPropertyValue;
        }
        AUPreset preset{};
        preset.presetNumber = presetNumber_;
        // Both branches yield a reference that the caller must release: a new string for a loaded
        // plug-in, an extra retain on the stored name otherwise.
        preset.presetName = session_.isLoaded()
                                ? cf::makeString(session_.hostedName())
                                : static_cast<CFStringRef>(CFRetain(presetName_.get()));
        return writeAuValue(data, size, preset);
    }
    default:
        return kNotThisRole;
    }
}

OSStatus BridgeRackAUInstance::setStateProperty(AudioUnitPropertyID id, AudioUnitScope,
                                                AudioUnitElement, const void* data, UInt32 size) {
    switch (id) {
    case kAudioUnitProperty_ClassInfo:
        return setClassInfo(data, size);
    case kAudioUnitProperty_PresentPreset: {
        AUPreset preset{};
        if (!readAuValue(data, size, preset)) {
            return kAudioUnitErr_InvalidPropertyValue;
        }
        // Only the number and the name are stored; the slot stays as it is. While a plug-in is
        // loaded, the getter goes on giving the hosted name.
        presetNumber_ = preset.presetNumber;
        presetName_ = CFRef<CFStringRef>::retain(preset.presetName);
        notifyPropertyListeners(id, kAudioUnitScope_Global, 0);
        return noErr;
    }
    default:
        return kNotThisRole;
    }
}

} // namespace kelvarine
