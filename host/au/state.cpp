// The Audio Unit hosting session's state requests (main thread): the class info (the unit's
// saved state) and its presets.
#include "core/records/catalogue.h"
#include "host/au/properties.h"
#include "host/au/session.h"
#include "platform/corefoundation/cf_array.h"
#include "platform/corefoundation/cf_data.h"
#include "platform/corefoundation/cf_property_list.h"
#include "platform/corefoundation/cf_ref.h"
#include "platform/darwin/thread_policy.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kelvarine {
namespace {

// The largest class info that fits one reply frame (u32 length and the bytes).
constexpr CFIndex kMaxClassInfoBytes = CFIndex(kMaxFramePayload) - 4;

} // namespace

// Both setters below go through here, so each load leaves a time span in a ring of kLoadSpansKept
// slots. The slot index is the running count modulo that size, so once the ring is full a new load
// overwrites the oldest span.
template <class T> OSStatus AuSession::loadIntoUnit(AudioUnitPropertyID id, const T& value) {
    LoadSpan& span = loadSpans[loadSpanCount % kLoadSpansKept];
    span.start = darwin::mach_absolute_time();
    // Open while the unit loads: a delivery the unit's load lets run counts as its echo too.
    span.end = UINT64_MAX;
    // The reference was taken before the count moves on, so the end time further down still lands
    // in this load's slot.
    ++loadSpanCount;
    unitLoading.store(true);
    const OSStatus status = setAuProperty(unit, id, kAudioUnitScope_Global, 0, value);
    // Reached whatever status the unit gave, so a refused load also clears the flag and closes its
    // span.
    unitLoading.store(false);
    span.end = darwin::mach_absolute_time();
    return status;
}

// The unit's property list is flattened to binary form, and those bytes are the reply. A failing
// status from the unit is passed on unchanged.
AnswerTo<AuGetClassInfoRequest> AuSession::handle(const Received<AuGetClassInfoRequest>&) {
    CFPropertyListRef plist = nullptr;
    UInt32 size = sizeof(plist);
    const OSStatus status = AudioUnitGetProperty(unit, kAudioUnitProperty_ClassInfo,
                                                 kAudioUnitScope_Global, 0, &plist, &size);
    if (status != noErr) {
        return {status};
    }
    // The unit hands over a reference that the caller must release; holding it here covers every
    // return below.
    cf::CFRef<CFPropertyListRef> owned(plist);
    // A unit can report success and still leave the pointer null, which would otherwise reach the
    // serializer.
    if (!owned) {
        return {kAudioUnitErr_InvalidPropertyValue};
    }
    cf::CFRef<CFDataRef> data(CFPropertyListCreateData(
        kCFAllocatorDefault, owned.get(), kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
    // A class info too large for one reply frame is refused rather than ending the channel.
    if (!data || CFDataGetLength(data.get()) > kMaxClassInfoBytes) {
        return {kAudioUnitErr_InvalidPropertyValue};
    }
    const UInt8* bytes = CFDataGetBytePtr(data.get());
    // The bytes are copied into the reply because the CFData that owns them is released on return.
    return {0, ByteBlock{std::vector<uint8_t>(bytes, bytes + CFDataGetLength(data.get()))}};
}

AnswerTo<AuSetClassInfoRequest> AuSession::handle(const Received<AuSetClassInfoRequest>& in) {
    const std::vector<uint8_t>& bytes = in.record.classInfo;
    // A truncated or empty record is refused before the unit is touched, so its current state
    // stays as it was.
    if (!in.complete || bytes.empty()) {
        return {kAudio_ParamError};
    }
    cf::CFRef<CFDataRef> data(
        CFDataCreate(kCFAllocatorDefault, bytes.data(), CFIndex(bytes.size())));
    cf::CFRef<CFPropertyListRef> plist(CFPropertyListCreateWithData(
        kCFAllocatorDefault, data.get(), kCFPropertyListImmutable, nullptr, nullptr));
    if (!plist) {
        return {kAudioUnitErr_InvalidPropertyValue};
    }
    // The property's value is the reference itself, not the serialized bytes, so T becomes
    // CFPropertyListRef. The plist variable keeps the object alive until the load returns.
    const CFPropertyListRef value = plist.get();
    return {loadIntoUnit(kAudioUnitProperty_ClassInfo, value)};
}

AnswerTo<AuGetFactoryPresetsRequest>
AuSession::handle(const Received<AuGetFactoryPresetsRequest>&) {
    int32_t status = 0;
    cf::CFRef<CFArrayRef> owned =
        copyAuArrayProperty(unit, kAudioUnitProperty_FactoryPresets, 0, status);
    if (!owned) {
        return {status};
    }
    AuFactoryPresets reply;
    // Readers stop at kMaxNameListEntries.
    const CFIndex count = std::min<CFIndex>(CFArrayGetCount(owned.get()), kMaxNameListEntries);
    for (CFIndex i = 0; i < count; ++i) {
        // The array holds plain AUPreset pointers rather than CF objects. A null entry becomes a
        // default AuPreset instead of being skipped, so later presets keep their positions.
        const auto* preset = static_cast<const AUPreset*>(CFArrayGetValueAtIndex(owned.get(), i));
        reply.presets.push_back(
            preset != nullptr ? AuPreset{preset->presetNumber, cf::toStdString(preset->presetName)}
                              : AuPreset{});
    }
    return {status, std::move(reply)};
}

AnswerTo<AuSetPresentPresetRequest>
AuSession::handle(const Received<AuSetPresentPresetRequest>& in) {
    // AUPreset only borrows its name, so this owner must outlive the load below.
    cf::CFRef<CFStringRef> presetName(cf::makeString(in.record.name));
    const AUPreset preset{in.record.number, presetName.get()};
    return {loadIntoUnit(kAudioUnitProperty_PresentPreset, preset)};
}

} // namespace kelvarine
