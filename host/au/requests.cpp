// The Audio Unit hosting session's request table: every request of the catalogue answered on
// the main thread through the table of AuHostRequests, one response each (-1 without a unit
// for the requests that need one), with REQ_INIT and REQ_PING here; set-up in setup.cpp,
// parameters in parameters.cpp, class info and presets in state.cpp, the editor in editor.cpp.
#include "core/records/catalogue.h"
#include "host/au/properties.h"
#include "host/au/session.h"
#include "host/common/request_table.h"

#include <algorithm>
#include <vector>

namespace kelvarine {
namespace {

constexpr int32_t kStatusNoUnit = -1;
constexpr UInt32 kDefaultMaxFramesPerSlice = 4096;
// The most channel configurations read from a unit.
constexpr UInt32 kMaxChannelConfigs = 1024;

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
    reply.latencySeconds = readAuSeconds(unit, kAudioUnitProperty_Latency);
    reply.tailSeconds = readAuSeconds(unit, kAudioUnitProperty_TailTime);
    reply.maxFramesPerSlice = kDefaultMaxFramesPerSlice;
    getAuProperty(unit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0,
                  reply.maxFramesPerSlice);
    reply.hasCocoaView = hasCocoaView(unit);
    reply.paramList = parameterList();
    return {0, std::move(reply)};
}

AnswerTo<PingRequest> AuSession::handle(const Received<PingRequest>&) {
    return {0};
}

} // namespace kelvarine
