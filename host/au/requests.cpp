// The Audio Unit hosting session's request handler: every request of the catalogue answered
// with the hosted unit's property, parameter and life-cycle calls, and the parameter list
// record of requests 1 and 27.
#include "core/messages.h"
#include "core/payload.h"
#include "host/au/session.h"
#include "host/au/properties.h"
#include "platform/corefoundation/cf_array.h"
#include "platform/corefoundation/cf_data.h"
#include "platform/corefoundation/cf_property_list.h"
#include "platform/corefoundation/cf_ref.h"

#include <algorithm>
#include <cstring>

namespace kelvarine {
namespace {

constexpr int32_t kStatusNoUnit = -1;
constexpr UInt32 kDefaultMaxFramesPerSlice = 4096;
constexpr Float64 kDefaultStreamRate = 44100.0;
// The most channel configurations read from a unit.
constexpr UInt32 kMaxChannelConfigs = 1024;
// The largest class info that fits one reply frame (u32 length and the bytes).
constexpr CFIndex kMaxClassInfoBytes = CFIndex(kMaxFramePayload) - 4;

using cf::CFRef;

// A CFString as UTF-8; the empty text for null or a non-string.
std::string textOf(CFTypeRef value) {
    return cf::toStdString(value);
}

// A global array property of the unit, owned; null when the read fails (status is the call's
// status) or the value is no array.
CFRef<CFArrayRef> copyArrayProperty(AudioUnit unit, AudioUnitPropertyID id,
                                    AudioUnitElement element, int32_t& status) {
    CFArrayRef array = nullptr;
    UInt32 size = sizeof(array);
    status = AudioUnitGetProperty(unit, id, kAudioUnitScope_Global, element, &array, &size);
    CFRef<CFArrayRef> owned(status == noErr ? array : nullptr);
    if (!owned || CFGetTypeID(owned.get()) != CFArrayGetTypeID()) {
        return {};
    }
    return owned;
}

void writeElementFormats(PayloadWriter& w, AudioUnit unit, AudioUnitScope scope, UInt32 count) {
    for (UInt32 i = 0; i < count; ++i) {
        AudioStreamBasicDescription format{};
        getAuProperty(unit, kAudioUnitProperty_StreamFormat, scope, i, format);
        w.writeF64(format.mSampleRate);
        w.writeU32(format.mChannelsPerFrame);
    }
}

void writeChannelConfigs(PayloadWriter& w, AudioUnit unit) {
    std::vector<AUChannelInfo> configs;
    UInt32 size = 0;
    Boolean writable = false;
    if (AudioUnitGetPropertyInfo(unit, kAudioUnitProperty_SupportedNumChannels,
                                 kAudioUnitScope_Global, 0, &size, &writable) == noErr &&
        size != 0) {
        const UInt32 count = std::min<UInt32>(size / sizeof(AUChannelInfo), kMaxChannelConfigs);
        configs.resize(count);
        UInt32 ioSize = count * sizeof(AUChannelInfo);
        if (count == 0 ||
            AudioUnitGetProperty(unit, kAudioUnitProperty_SupportedNumChannels,
                                 kAudioUnitScope_Global, 0, configs.data(), &ioSize) != noErr) {
            configs.clear();
        } else {
            configs.resize(std::min<UInt32>(count, ioSize / sizeof(AUChannelInfo)));
        }
    }
    w.writeI32(int32_t(configs.size()));
    for (const AUChannelInfo& c : configs) {
        w.writeI32(c.inChannels);
        w.writeI32(c.outChannels);
    }
}

Float64 readSeconds(AudioUnit unit, AudioUnitPropertyID id) {
    Float64 seconds = 0;
    getAuProperty(unit, id, kAudioUnitScope_Global, 0, seconds);
    return seconds;
}

// Requests answered without a unit (the rest answer -1 without one).
bool needsUnit(uint32_t msgId) {
    switch (msgId) {
    case REQ_SHUTDOWN:
    case REQ_VIEW_DESTROY:
    case REQ_VIEW_SYNC_RECT:
    case REQ_PING:
    case REQ_AU_SET_STREAM_FORMAT: // -50 without a unit
        return false;
    default:
        return true;
    }
}

} // namespace

void AuHostState::writeParameterList(PayloadWriter& w) const {
    std::vector<AudioUnitParameterID> ids;
    readAuParameterList(unit, ids);
    w.writeU32(UInt32(ids.size()));
    for (AudioUnitParameterID id : ids) {
        AudioUnitParameterInfo info{};
        UInt32 size = sizeof(info);
        if (AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, id,
                                 &info, &size) != noErr) {
            info = AudioUnitParameterInfo{};
        }
        const bool release = (info.flags & kAudioUnitParameterFlag_CFNameRelease) != 0;
        std::string name;
        if ((info.flags & kAudioUnitParameterFlag_HasCFNameString) != 0 &&
            info.cfNameString != nullptr) {
            name = textOf(info.cfNameString);
        } else {
            name.assign(info.name, strnlen(info.name, sizeof(info.name)));
        }
        // A name handed over for the host to release is released once, used or not.
        if (release && info.cfNameString != nullptr) {
            CFRelease(info.cfNameString);
        }
        std::string unitName;
        if (info.unitName != nullptr) {
            unitName = textOf(info.unitName);
            if (release) {
                CFRelease(info.unitName);
            }
        }
        AudioUnitParameterValue value = info.defaultValue;
        AudioUnitParameterValue current = 0;
        if (AudioUnitGetParameter(unit, id, kAudioUnitScope_Global, 0, &current) == noErr) {
            value = current;
        }
        w.writeU32(id);
        w.writeString(name);
        w.writeString(unitName);
        w.writeU32(info.clumpID);
        w.writeU32(info.unit);
        w.writeF64(info.minValue);
        w.writeF64(info.maxValue);
        w.writeF64(info.defaultValue);
        w.writeU32(info.flags);
        w.writeF64(value);
    }
}

void AuHostState::handleRequest(uint32_t msgId, uint32_t callId,
                                const std::vector<uint8_t>& payload) {
    PayloadReader r(payload);
    PayloadWriter w;
    int32_t status = kAuNotHandledStatus;
    auto answer = [&] {
        if (ctrl != nullptr) {
            ctrl->sendResponse(msgId, callId, status, w.data());
        }
    };
    if (unit == nullptr && needsUnit(msgId)) {
        status = kStatusNoUnit;
        answer();
        return;
    }

    switch (msgId) {
    case REQ_INIT: {
        inputElementCount = readAuElementCount(unit, kAudioUnitScope_Input);
        outputElementCount = readAuElementCount(unit, kAudioUnitScope_Output);
        w.writeU32(inputElementCount);
        w.writeU32(outputElementCount);
        writeElementFormats(w, unit, kAudioUnitScope_Input, inputElementCount);
        writeElementFormats(w, unit, kAudioUnitScope_Output, outputElementCount);
        writeChannelConfigs(w, unit);
        w.writeF64(readSeconds(unit, kAudioUnitProperty_Latency));
        w.writeF64(readSeconds(unit, kAudioUnitProperty_TailTime));
        UInt32 maxFrames = kDefaultMaxFramesPerSlice;
        getAuProperty(unit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0,
                      maxFrames);
        w.writeU32(maxFrames);
        w.writeU8(hasCocoaView(unit) ? 1 : 0);
        writeParameterList(w);
        status = 0;
        break;
    }
    case REQ_SHUTDOWN:
        status = 0;
        answer();
        shutdownSequence();
        return;
    case REQ_SET_PARAM: {
        const uint32_t id = r.readU32();
        const double value = r.readF64();
        const AudioUnitParameter parameter{unit, id, kAudioUnitScope_Global, 0};
        // The host's own listener is the sender: the change does not come back as an edit.
        status = AUParameterSet(eventListener, nullptr, &parameter, toParameterValue(value), 0);
        break;
    }
    case REQ_GET_PARAM: {
        const uint32_t id = r.readU32();
        AudioUnitParameterValue value = 0;
        status = AudioUnitGetParameter(unit, id, kAudioUnitScope_Global, 0, &value);
        w.writeF64(value);
        break;
    }
    case REQ_PARAM_TO_STRING: {
        const uint32_t id = r.readU32();
        const AudioUnitParameterValue value = toParameterValue(r.readF64());
        AudioUnitParameterStringFromValue convert{id, &value, nullptr};
        UInt32 size = sizeof(convert);
        status = AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterStringFromValue,
                                      kAudioUnitScope_Global, 0, &convert, &size);
        CFRef<CFStringRef> text(status == noErr ? convert.outString : nullptr);
        w.writeString(textOf(text.get()));
        break;
    }
    case REQ_STRING_TO_PARAM: {
        const uint32_t id = r.readU32();
        const std::string text = r.readString();
        CFRef<CFStringRef> string(cf::makeString(text));
        AudioUnitParameterValueFromString convert{id, string.get(), 0};
        UInt32 size = sizeof(convert);
        status = AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterValueFromString,
                                      kAudioUnitScope_Global, 0, &convert, &size);
        w.writeF64(status == noErr ? convert.outValue : 0.0);
        break;
    }
    case REQ_VIEW_CREATE:
        status = createCocoaView(w);
        break;
    case REQ_VIEW_DESTROY:
        destroyCocoaView();
        status = 0;
        break;
    case REQ_VIEW_SYNC_RECT: {
        const double x = r.readF64();
        const double y = r.readF64();
        const double width = r.readF64();
        const double height = r.readF64();
        const bool show = r.readU8() != 0;
        const bool raise = r.readU8() != 0;
        const int32_t level = r.readI32();
        window.syncRect(x, y, width, height, show, raise, level);
        status = 0;
        break;
    }
    case REQ_GET_PARAM_LIST:
        writeParameterList(w);
        status = 0;
        break;
    case REQ_PING:
        status = 0;
        break;
    case REQ_VIEW_ATTACH:
        status = attachCocoaView(w);
        break;
    case REQ_AU_INITIALIZE: {
        const int32_t maxFrames = r.readI32();
        const double rate = r.readF64();
        std::lock_guard<std::mutex> lock(stateMutex);
        if (maxFrames != 0) {
            setAuProperty(unit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0,
                          UInt32(maxFrames));
        }
        if (rate > 0) {
            sampleRate = rate;
        }
        status = AudioUnitInitialize(unit);
        if (status == noErr) {
            initialized.store(true);
        }
        w.writeF64(readSeconds(unit, kAudioUnitProperty_Latency));
        w.writeF64(readSeconds(unit, kAudioUnitProperty_TailTime));
        break;
    }
    case REQ_AU_UNINITIALIZE: {
        std::lock_guard<std::mutex> lock(stateMutex);
        status = AudioUnitUninitialize(unit);
        initialized.store(false);
        break;
    }
    case REQ_AU_RESET: {
        const uint32_t scope = r.readU32();
        const uint32_t element = r.readU32();
        std::lock_guard<std::mutex> lock(stateMutex);
        status = AudioUnitReset(unit, scope, element);
        break;
    }
    case REQ_AU_SET_STREAM_FORMAT: {
        if (payload.size() < 20 || unit == nullptr) {
            status = kAudio_ParamError;
            break;
        }
        const uint32_t scope = r.readU32();
        const uint32_t element = r.readU32();
        const double rate = r.readF64();
        const uint32_t channels = r.readU32();
        AudioStreamBasicDescription format{};
        format.mSampleRate = rate > 0 ? rate : kDefaultStreamRate;
        format.mFormatID = kAudioFormatLinearPCM;
        format.mFormatFlags = kAudioFormatFlagsNativeFloatPackedNonInterleaved;
        format.mBytesPerPacket = 4;
        format.mFramesPerPacket = 1;
        format.mBytesPerFrame = 4;
        format.mChannelsPerFrame = channels;
        format.mBitsPerChannel = 32;
        std::lock_guard<std::mutex> lock(stateMutex);
        status = setAuProperty(unit, kAudioUnitProperty_StreamFormat, scope, element, format);
        if (status == noErr && rate > 0) {
            sampleRate = rate;
        }
        break;
    }
    case REQ_AU_GET_CLASS_INFO: {
        CFPropertyListRef plist = nullptr;
        UInt32 size = sizeof(plist);
        status = AudioUnitGetProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0,
                                      &plist, &size);
        if (status != noErr) {
            break;
        }
        CFRef<CFPropertyListRef> owned(plist);
        if (!owned) {
            status = kAudioUnitErr_InvalidPropertyValue;
            break;
        }
        CFRef<CFDataRef> data(CFPropertyListCreateData(
            kCFAllocatorDefault, owned.get(), kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
        // A class info too large for one reply frame is refused rather than ending the channel.
        if (!data || CFDataGetLength(data.get()) > kMaxClassInfoBytes) {
            status = kAudioUnitErr_InvalidPropertyValue;
            break;
        }
        w.writeBytes(CFDataGetBytePtr(data.get()), uint64_t(CFDataGetLength(data.get())));
        status = 0;
        break;
    }
    case REQ_AU_SET_CLASS_INFO: {
        const std::vector<uint8_t> bytes = r.readBytes();
        if (payload.size() < 4 || !r.ok || bytes.empty()) {
            status = kAudio_ParamError;
            break;
        }
        CFRef<CFDataRef> data(
            CFDataCreate(kCFAllocatorDefault, bytes.data(), CFIndex(bytes.size())));
        CFRef<CFPropertyListRef> plist(CFPropertyListCreateWithData(
            kCFAllocatorDefault, data.get(), kCFPropertyListImmutable, nullptr, nullptr));
        if (!plist) {
            status = kAudioUnitErr_InvalidPropertyValue;
            break;
        }
        const CFPropertyListRef value = plist.get();
        status =
            setAuProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, value);
        break;
    }
    case REQ_AU_GET_VALUE_STRINGS: {
        const uint32_t id = r.readU32();
        CFRef<CFArrayRef> owned =
            copyArrayProperty(unit, kAudioUnitProperty_ParameterValueStrings, id, status);
        if (!owned) {
            break;
        }
        const CFIndex count = CFArrayGetCount(owned.get());
        w.writeI32(int32_t(count));
        for (CFIndex i = 0; i < count; ++i) {
            w.writeString(textOf(CFArrayGetValueAtIndex(owned.get(), i)));
        }
        break;
    }
    case REQ_AU_GET_FACTORY_PRESETS: {
        CFRef<CFArrayRef> owned =
            copyArrayProperty(unit, kAudioUnitProperty_FactoryPresets, 0, status);
        if (!owned) {
            break;
        }
        const CFIndex count = CFArrayGetCount(owned.get());
        w.writeI32(int32_t(count));
        for (CFIndex i = 0; i < count; ++i) {
            const auto* preset =
                static_cast<const AUPreset*>(CFArrayGetValueAtIndex(owned.get(), i));
            w.writeI32(preset != nullptr ? preset->presetNumber : 0);
            w.writeString(preset != nullptr ? textOf(preset->presetName) : std::string());
        }
        break;
    }
    case REQ_AU_SET_PRESENT_PRESET: {
        const int32_t number = r.readI32();
        const std::string name = r.readString();
        CFRef<CFStringRef> presetName(cf::makeString(name));
        const AUPreset preset{number, presetName.get()};
        status = setAuProperty(unit, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0,
                               preset);
        break;
    }
    case REQ_AU_SET_BYPASS: {
        const uint32_t bypass = r.readU32();
        status =
            setAuProperty(unit, kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, bypass);
        break;
    }
    case REQ_AU_SET_ELEMENT_COUNT: {
        const uint32_t scope = r.readU32();
        const uint32_t count = r.readU32();
        // Never under a block that is rendering.
        std::lock_guard<std::mutex> lock(stateMutex);
        status = setAuProperty(unit, kAudioUnitProperty_ElementCount, scope, 0, count);
        if (status == noErr) {
            const UInt32 kept = std::min<UInt32>(count, kMaxHostedElements);
            if (scope == kAudioUnitScope_Output) {
                outputElementCount = kept;
            } else if (scope == kAudioUnitScope_Input) {
                inputElementCount = kept;
                if (kept != 0) {
                    installInputCallbacks(kept);
                }
            }
        }
        break;
    }
    default:
        status = kAuNotHandledStatus;
        break;
    }
    answer();
}

} // namespace kelvarine
