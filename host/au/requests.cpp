// The Audio Unit hosting session's request handlers: every request of the catalogue answered
// through the table of AuHostRequests with the hosted unit's property, parameter and
// life-cycle calls, and the parameter list of requests 1 and 27.
#include "core/records/catalogue.h"
#include "host/au/properties.h"
#include "host/au/session.h"
#include "host/common/request_table.h"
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

std::vector<AuElementFormat> elementFormats(AudioUnit unit, AudioUnitScope scope, UInt32 count) {
    std::vector<AuElementFormat> formats;
    for (UInt32 i = 0; i < count; ++i) {
        AudioStreamBasicDescription format{};
        getAuProperty(unit, kAudioUnitProperty_StreamFormat, scope, i, format);
        formats.push_back(AuElementFormat{format.mSampleRate, format.mChannelsPerFrame});
    }
    return formats;
}

std::vector<AuChannelConfig> channelConfigs(AudioUnit unit) {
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
    std::vector<AuChannelConfig> out;
    for (const AUChannelInfo& c : configs) {
        out.push_back(AuChannelConfig{c.inChannels, c.outChannels});
    }
    return out;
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

AuParamList AuSession::parameterList() const {
    std::vector<AudioUnitParameterID> ids;
    readAuParameterList(unit, ids);
    AuParamList list;
    for (AudioUnitParameterID id : ids) {
        AudioUnitParameterInfo info{};
        UInt32 size = sizeof(info);
        if (AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, id,
                                 &info, &size) != noErr) {
            info = AudioUnitParameterInfo{};
        }
        const bool release = (info.flags & kAudioUnitParameterFlag_CFNameRelease) != 0;
        AuParamRecord param;
        param.id = id;
        if ((info.flags & kAudioUnitParameterFlag_HasCFNameString) != 0 &&
            info.cfNameString != nullptr) {
            param.name = textOf(info.cfNameString);
        } else {
            param.name.assign(info.name, strnlen(info.name, sizeof(info.name)));
        }
        // A name handed over for the host to release is released once, used or not.
        if (release && info.cfNameString != nullptr) {
            CFRelease(info.cfNameString);
        }
        if (info.unitName != nullptr) {
            param.unitName = textOf(info.unitName);
            if (release) {
                CFRelease(info.unitName);
            }
        }
        AudioUnitParameterValue value = info.defaultValue;
        AudioUnitParameterValue current = 0;
        if (AudioUnitGetParameter(unit, id, kAudioUnitScope_Global, 0, &current) == noErr) {
            value = current;
        }
        param.clumpId = info.clumpID;
        param.unit = info.unit;
        param.minValue = info.minValue;
        param.maxValue = info.maxValue;
        param.defaultValue = info.defaultValue;
        param.flags = info.flags;
        param.value = value;
        list.params.push_back(std::move(param));
    }
    return list;
}

void AuSession::handleRequest(uint32_t msgId, uint32_t callId,
                              const std::vector<uint8_t>& payload) {
    if (unit == nullptr && needsUnit(msgId)) {
        control.sendResponse(msgId, callId, kStatusNoUnit, {});
        return;
    }
    answerRequest(AuHostRequests{}, *this, &control, msgId, callId, payload, kAuNotHandledStatus);
}

AnswerTo<AuInitRequest> AuSession::handle(const Received<AuInitRequest>&) {
    inputElementCount = readAuElementCount(unit, kAudioUnitScope_Input);
    outputElementCount = readAuElementCount(unit, kAudioUnitScope_Output);
    AuInitReply reply;
    reply.inputs = elementFormats(unit, kAudioUnitScope_Input, inputElementCount);
    reply.outputs = elementFormats(unit, kAudioUnitScope_Output, outputElementCount);
    reply.channelConfigs = channelConfigs(unit);
    reply.latencySeconds = readSeconds(unit, kAudioUnitProperty_Latency);
    reply.tailSeconds = readSeconds(unit, kAudioUnitProperty_TailTime);
    reply.maxFramesPerSlice = kDefaultMaxFramesPerSlice;
    getAuProperty(unit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0,
                  reply.maxFramesPerSlice);
    reply.hasCocoaView = hasCocoaView(unit);
    reply.paramList = parameterList();
    return {0, std::move(reply)};
}

AnswerTo<AuGetParamListRequest> AuSession::handle(const Received<AuGetParamListRequest>&) {
    return {0, parameterList()};
}

AnswerTo<SetParamRequest> AuSession::handle(const Received<SetParamRequest>& in) {
    const AudioUnitParameter parameter{unit, in.record.paramId, kAudioUnitScope_Global, 0};
    // The host's own listener is the sender: the change does not come back as an edit.
    return {
        AUParameterSet(eventListener, nullptr, &parameter, toParameterValue(in.record.value), 0)};
}

AnswerTo<GetParamRequest> AuSession::handle(const Received<GetParamRequest>& in) {
    AudioUnitParameterValue value = 0;
    const OSStatus status =
        AudioUnitGetParameter(unit, in.record.paramId, kAudioUnitScope_Global, 0, &value);
    return {status, ValueReply{value}};
}

AnswerTo<ParamToStringRequest> AuSession::handle(const Received<ParamToStringRequest>& in) {
    const AudioUnitParameterValue value = toParameterValue(in.record.value);
    AudioUnitParameterStringFromValue convert{in.record.paramId, &value, nullptr};
    UInt32 size = sizeof(convert);
    const OSStatus status = AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterStringFromValue,
                                                 kAudioUnitScope_Global, 0, &convert, &size);
    CFRef<CFStringRef> text(status == noErr ? convert.outString : nullptr);
    return {status, TextReply{textOf(text.get())}};
}

AnswerTo<StringToParamRequest> AuSession::handle(const Received<StringToParamRequest>& in) {
    CFRef<CFStringRef> string(cf::makeString(in.record.text));
    AudioUnitParameterValueFromString convert{in.record.paramId, string.get(), 0};
    UInt32 size = sizeof(convert);
    const OSStatus status = AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterValueFromString,
                                                 kAudioUnitScope_Global, 0, &convert, &size);
    return {status, ValueReply{status == noErr ? convert.outValue : 0.0}};
}

AnswerTo<PingRequest> AuSession::handle(const Received<PingRequest>&) {
    return {0};
}

AnswerTo<AuInitializeRequest> AuSession::handle(const Received<AuInitializeRequest>& in) {
    std::lock_guard<std::mutex> lock(stateMutex);
    if (in.record.maxFramesPerSlice != 0) {
        setAuProperty(unit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0,
                      UInt32(in.record.maxFramesPerSlice));
    }
    if (in.record.sampleRate > 0) {
        sampleRate = in.record.sampleRate;
    }
    const OSStatus status = AudioUnitInitialize(unit);
    if (status == noErr) {
        initialized.store(true);
    }
    return {status, AuInitializeReply{readSeconds(unit, kAudioUnitProperty_Latency),
                                      readSeconds(unit, kAudioUnitProperty_TailTime)}};
}

AnswerTo<AuUninitializeRequest> AuSession::handle(const Received<AuUninitializeRequest>&) {
    std::lock_guard<std::mutex> lock(stateMutex);
    const OSStatus status = AudioUnitUninitialize(unit);
    initialized.store(false);
    return {status};
}

AnswerTo<AuResetRequest> AuSession::handle(const Received<AuResetRequest>& in) {
    std::lock_guard<std::mutex> lock(stateMutex);
    return {
        AudioUnitReset(unit, AudioUnitScope(in.record.scope), AudioUnitElement(in.record.element))};
}

AnswerTo<AuSetStreamFormatRequest> AuSession::handle(const Received<AuSetStreamFormatRequest>& in) {
    if (!in.complete || unit == nullptr) {
        return {kAudio_ParamError};
    }
    const AuSetStreamFormatRequest& request = in.record;
    AudioStreamBasicDescription format{};
    format.mSampleRate = request.sampleRate > 0 ? request.sampleRate : kDefaultStreamRate;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags = kAudioFormatFlagsNativeFloatPackedNonInterleaved;
    format.mBytesPerPacket = 4;
    format.mFramesPerPacket = 1;
    format.mBytesPerFrame = 4;
    format.mChannelsPerFrame = UInt32(request.channels);
    format.mBitsPerChannel = 32;
    std::lock_guard<std::mutex> lock(stateMutex);
    const OSStatus status =
        setAuProperty(unit, kAudioUnitProperty_StreamFormat, AudioUnitScope(request.scope),
                      AudioUnitElement(request.element), format);
    if (status == noErr && request.sampleRate > 0) {
        sampleRate = request.sampleRate;
    }
    return {status};
}

AnswerTo<AuGetClassInfoRequest> AuSession::handle(const Received<AuGetClassInfoRequest>&) {
    CFPropertyListRef plist = nullptr;
    UInt32 size = sizeof(plist);
    const OSStatus status = AudioUnitGetProperty(unit, kAudioUnitProperty_ClassInfo,
                                                 kAudioUnitScope_Global, 0, &plist, &size);
    if (status != noErr) {
        return {status};
    }
    CFRef<CFPropertyListRef> owned(plist);
    if (!owned) {
        return {kAudioUnitErr_InvalidPropertyValue};
    }
    CFRef<CFDataRef> data(CFPropertyListCreateData(kCFAllocatorDefault, owned.get(),
                                                   kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
    // A class info too large for one reply frame is refused rather than ending the channel.
    if (!data || CFDataGetLength(data.get()) > kMaxClassInfoBytes) {
        return {kAudioUnitErr_InvalidPropertyValue};
    }
    const UInt8* bytes = CFDataGetBytePtr(data.get());
    return {0, ByteBlock{std::vector<uint8_t>(bytes, bytes + CFDataGetLength(data.get()))}};
}

AnswerTo<AuSetClassInfoRequest> AuSession::handle(const Received<AuSetClassInfoRequest>& in) {
    const std::vector<uint8_t>& bytes = in.record.classInfo;
    if (!in.complete || bytes.empty()) {
        return {kAudio_ParamError};
    }
    CFRef<CFDataRef> data(CFDataCreate(kCFAllocatorDefault, bytes.data(), CFIndex(bytes.size())));
    CFRef<CFPropertyListRef> plist(CFPropertyListCreateWithData(
        kCFAllocatorDefault, data.get(), kCFPropertyListImmutable, nullptr, nullptr));
    if (!plist) {
        return {kAudioUnitErr_InvalidPropertyValue};
    }
    const CFPropertyListRef value = plist.get();
    return {setAuProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, value)};
}

AnswerTo<AuGetValueStringsRequest> AuSession::handle(const Received<AuGetValueStringsRequest>& in) {
    int32_t status = 0;
    CFRef<CFArrayRef> owned = copyArrayProperty(unit, kAudioUnitProperty_ParameterValueStrings,
                                                in.record.paramId, status);
    if (!owned) {
        return {status};
    }
    AuValueStrings reply;
    const CFIndex count = CFArrayGetCount(owned.get());
    for (CFIndex i = 0; i < count; ++i) {
        reply.values.push_back(textOf(CFArrayGetValueAtIndex(owned.get(), i)));
    }
    return {status, std::move(reply)};
}

AnswerTo<AuGetFactoryPresetsRequest>
AuSession::handle(const Received<AuGetFactoryPresetsRequest>&) {
    int32_t status = 0;
    CFRef<CFArrayRef> owned = copyArrayProperty(unit, kAudioUnitProperty_FactoryPresets, 0, status);
    if (!owned) {
        return {status};
    }
    AuFactoryPresets reply;
    const CFIndex count = CFArrayGetCount(owned.get());
    for (CFIndex i = 0; i < count; ++i) {
        const auto* preset = static_cast<const AUPreset*>(CFArrayGetValueAtIndex(owned.get(), i));
        reply.presets.push_back(preset != nullptr
                                    ? AuPreset{preset->presetNumber, textOf(preset->presetName)}
                                    : AuPreset{});
    }
    return {status, std::move(reply)};
}

AnswerTo<AuSetPresentPresetRequest>
AuSession::handle(const Received<AuSetPresentPresetRequest>& in) {
    CFRef<CFStringRef> presetName(cf::makeString(in.record.name));
    const AUPreset preset{in.record.number, presetName.get()};
    return {
        setAuProperty(unit, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, preset)};
}

AnswerTo<AuSetBypassRequest> AuSession::handle(const Received<AuSetBypassRequest>& in) {
    const UInt32 bypass = in.record.bypass;
    return {
        setAuProperty(unit, kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, bypass)};
}

AnswerTo<AuSetElementCountRequest> AuSession::handle(const Received<AuSetElementCountRequest>& in) {
    const AudioUnitScope scope = AudioUnitScope(in.record.scope);
    const UInt32 count = in.record.count;
    // Never under a block that is rendering.
    std::lock_guard<std::mutex> lock(stateMutex);
    const OSStatus status = setAuProperty(unit, kAudioUnitProperty_ElementCount, scope, 0, count);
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
    return {status};
}

AnswerTo<ViewCreateRequest> AuSession::handle(const Received<ViewCreateRequest>&) {
    std::optional<ViewSizeReply> size = createCocoaView();
    return size ? AnswerTo<ViewCreateRequest>{0, *size} : AnswerTo<ViewCreateRequest>{-1};
}

AnswerTo<ViewAttachRequest> AuSession::handle(const Received<ViewAttachRequest>&) {
    std::optional<ViewSizeReply> size = attachCocoaView();
    return size ? AnswerTo<ViewAttachRequest>{0, *size} : AnswerTo<ViewAttachRequest>{-1};
}

AnswerTo<ViewDestroyRequest> AuSession::handle(const Received<ViewDestroyRequest>&) {
    closeEditor();
    return {0};
}

AnswerTo<ViewSyncRectRequest> AuSession::handle(const Received<ViewSyncRectRequest>& in) {
    const ViewSyncRectRequest& r = in.record; // missing fields read as 0
    window.syncRect(r.x, r.y, r.width, r.height, r.show, r.raise, r.windowLevel);
    return {0};
}

} // namespace kelvarine
