// BridgeAUInstance's state: the class info (read from the host and restored into it, from any
// thread but the audio thread; kept by the session for a restart), the factory presets and the
// present preset (main thread).
#include "plugins/au/bridge_instance.h"

#include "core/messages.h"
#include "platform/corefoundation/cf_array.h"
#include "platform/corefoundation/cf_data.h"
#include "platform/corefoundation/cf_property_list.h"
#include "plugins/common/au_property_rules.h"

#include <memory>
#include <optional>

namespace kelvarine {

OSStatus BridgeAUInstance::getStateProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                                            AudioUnitElement element, void* data, UInt32* size) {
    const bool connected = host_.isConnected();
    switch (id) {
    case kAudioUnitProperty_ClassInfo: {
        if (OSStatus rule = auGlobalRule(scope, element)) {
            return rule;
        }
        if (*size < 8) {
            return kAudioUnitErr_InvalidPropertyValue;
        }
        // While the host is lost the DAW gets the kept class info: a project saved then keeps
        // the unit's state.
        const SavedState saved =
            saveState(kClassInfoSlot, false, AuGetClassInfoRequest{},
                      [](ByteBlock reply) -> std::optional<std::vector<uint8_t>> {
                          if (reply.bytes.empty()) {
                              return std::nullopt;
                          }
                          return std::move(reply.bytes);
                      });
        if (!saved.answered()) {
            return saved.status != 0 ? saved.status : kAudioUnitErr_InvalidPropertyValue;
        }
        return writeClassInfo(saved.bytes, data, size);
    }
    case kAudioUnitProperty_FactoryPresets: {
        if (!connected || *size < 8) {
            return kAudioUnitErr_InvalidProperty;
        }
        const auto answer = send(AuGetFactoryPresetsRequest{});
        if (!answer.ok()) {
            return kAudioUnitErr_InvalidProperty;
        }
        factoryPresets_.clear();
        // Every set of records stays until Close: the DAW may still hold an earlier array.
        auto records = std::make_unique<std::vector<AUPreset>>();
        for (const AuPreset& p : answer.reply.presets) {
            factoryPresets_.push_back({p.number, p.name});
            records->push_back({p.number, cf::makeString(p.name)});
        }
        std::vector<const void*> pointers;
        for (AUPreset& r : *records) {
            pointers.push_back(&r);
        }
        factoryPresetRecords_.push_back(std::move(records));
        CFArrayRef array =
            CFArrayCreate(nullptr, pointers.data(), CFIndex(pointers.size()), nullptr);
        return writeAuValue(data, size, array);
    }
    case kAudioUnitProperty_PresentPreset: {
        if (*size < sizeof(AUPreset)) {
            return kAudioUnitErr_InvalidPropertyValue;
        }
        AUPreset preset{presentPresetNumber_, presentPresetName_};
        if (presentPresetName_ != nullptr) {
            CFRetain(presentPresetName_); // for the caller
        }
        return writeAuValue(data, size, preset);
    }
    default:
        return kNotThisRole;
    }
}

OSStatus BridgeAUInstance::setStateProperty(AudioUnitPropertyID id, AudioUnitScope,
                                            AudioUnitElement, const void* data, UInt32 size) {
    switch (id) {
    case kAudioUnitProperty_ClassInfo: {
        if (data == nullptr || size < 8) {
            return kAudioUnitErr_InvalidPropertyValue;
        }
        const auto list = auValueAt<CFPropertyListRef>(data);
        if (list == nullptr) {
            return kAudioUnitErr_InvalidPropertyValue;
        }
        cf::CFRef<CFDataRef> blob(
            CFPropertyListCreateData(nullptr, list, kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
        if (!blob) {
            return kAudioUnitErr_InvalidPropertyValue;
        }
        const UInt8* bytes = CFDataGetBytePtr(blob.get());
        AuSetClassInfoRequest request{
            std::vector<uint8_t>(bytes, bytes + CFDataGetLength(blob.get()))};
        // A class info the host could not read is refused here: nothing sent, nothing kept for
        // a restart.
        if (!fitsInFrame(request)) {
            return kAudioUnitErr_InvalidPropertyValue;
        }
        // Kept before it is sent: a restart replays it, even when the host is lost now.
        dropWaitingParamChanges();
        if (!keepLoadedState(kClassInfoSlot, request.classInfo)) {
            return kAudioUnitErr_InvalidPropertyValue;
        }
        const auto answer = send(request);
        if (!answer.ok()) {
            return answer.answered ? answer.status : kAudioUnitErr_InvalidPropertyValue;
        }
        refreshParamValues();
        notifyPropertyListeners(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0);
        notifyPropertyListeners(kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0);
        return 0;
    }
    case kAudioUnitProperty_PresentPreset: {
        if (data == nullptr || size < sizeof(AUPreset) || !host_.isConnected()) {
            return kAudioUnitErr_InvalidPropertyValue;
        }
        const auto preset = auValueAt<AUPreset>(data);
        const auto answer = send(AuSetPresentPresetRequest{
            {preset.presetNumber,
             preset.presetName ? cf::toStdString(preset.presetName) : std::string()}});
        if (!answer.ok()) {
            return statusOf(answer);
        }
        if (presentPresetName_ != nullptr) {
            CFRelease(presentPresetName_);
        }
        presentPresetNumber_ = preset.presetNumber;
        presentPresetName_ = preset.presetName;
        if (presentPresetName_ != nullptr) {
            CFRetain(presentPresetName_);
        }
        // What the unit loaded with it (its values, its name in the class info) is not in the
        // kept class info: a restart gives the preset again.
        presetSinceState_ = true;
        // A factory preset loads its values into the parameters.
        refreshParamValues();
        notifyPropertyListeners(id, kAudioUnitScope_Global, 0);
        return 0;
    }
    default:
        return kNotThisRole;
    }
}

OSStatus BridgeAUInstance::writeClassInfo(const std::vector<uint8_t>& bytes, void* data,
                                          UInt32* size) {
    cf::CFRef<CFDataRef> blob(CFDataCreate(nullptr, bytes.data(), CFIndex(bytes.size())));
    CFPropertyListRef list = CFPropertyListCreateWithData(nullptr, blob.get(), 0, nullptr, nullptr);
    if (list == nullptr) {
        return kAudioUnitErr_InvalidPropertyValue;
    }
    return writeAuValue(data, size, list); // the caller owns it
}

void BridgeAUInstance::releasePresetNames() {
    for (auto& records : factoryPresetRecords_) {
        for (AUPreset& r : *records) {
            if (r.presetName != nullptr) {
                CFRelease(r.presetName);
            }
        }
    }
    factoryPresetRecords_.clear();
}

} // namespace kelvarine
