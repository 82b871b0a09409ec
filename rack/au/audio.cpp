// BridgeRackAUInstance's audio: the MIDI and system exclusive messages the DAW sends (any
// thread), queued for the next render, and Render (the audio thread): the effect's input
// pulled from its source, the DAW's transport, and one block of the rack session with the
// render notifications around it; a silent block while the main thread changes a bus or the
// host callbacks. Nothing on the audio thread allocates or waits.
#include "rack/au/bridge_rack_au_instance.h"

#include "plugins/common/au_host_transport.h"
#include "plugins/common/au_midi_event.h"
#include "plugins/common/au_silent_block.h"

#include <algorithm>
#include <cstring>

namespace kelvarine {

namespace {

constexpr UInt32 kMaxSysExBytes = kMaxEventData;

} // namespace

OSStatus BridgeRackAUInstance::midiEvent(UInt32 status, UInt32 data1, UInt32 data2, UInt32 offset) {
    midiQueue_.push([&](BridgeEvent& e) { writeAuMidiEvent(e, status, data1, data2, offset); });
    return noErr; // beyond 1,024 pending events it is dropped
}

OSStatus BridgeRackAUInstance::sysEx(const UInt8* data, UInt32 length) {
    if (!data) {
        return kAudio_ParamError;
    }
    if (length > kMaxSysExBytes) {
        return noErr;
    }
    midiQueue_.push([&](BridgeEvent& e) {
        e.kind = kEventData;
        e.pitch = 0; // data type
        e.dataSize = length;
        std::memcpy(e.data, data, length);
    });
    return noErr;
}

OSStatus BridgeRackAUInstance::render(AudioUnitRenderActionFlags* ioFlags,
                                      const AudioTimeStamp* time, UInt32 bus, UInt32 frames,
                                      AudioBufferList* data) {
    if (!time || !data) {
        return kAudio_ParamError;
    }
    if (!initialized_.load()) {
        return kAudioUnitErr_Uninitialized;
    }
    if (bus >= outputs_.size()) {
        return kAudioUnitErr_InvalidElement;
    }
    if (frames > UInt32(kMaxBlockFrames) || frames > maxFramesPerSlice_.load()) {
        return kAudioUnitErr_TooManyFramesToProcess;
    }
    AudioUnitRenderActionFlags given = ioFlags ? *ioFlags : 0;
    listeners_.callRenderNotifies(given | kAudioUnitRenderAction_PreRender, time, bus, frames,
                                  data);
    {
        // The main thread changing a bus or the host callbacks holds the lock: this block is
        // silent. Every pre-render notification gets its post-render one.
        std::unique_lock<std::mutex> lock(blockMutex_, std::try_to_lock);
        if (lock.owns_lock()) {
            renderBlock(time, bus, frames, data);
        } else {
            renderAuSilentBlock(ioFlags, data, frames);
            given |= kAudioUnitRenderAction_OutputIsSilence; // for the post-render notifications
        }
    }
    listeners_.callRenderNotifies(given | kAudioUnitRenderAction_PostRender, time, bus, frames,
                                  data);
    return noErr;
}

void BridgeRackAUInstance::renderBlock(const AudioTimeStamp* time, UInt32 bus, UInt32 frames,
                                       AudioBufferList* data) {
    // The effect's input, pulled from its source.
    const float* inputs[kMaxChannels] = {};
    int32_t n = 0;
    if (!inputs_.empty()) {
        const AuInputBus& in = inputs_[0];
        n = int32_t(std::min<UInt32>(in.format.mChannelsPerFrame, kMaxChannels));
        auto* list = reinterpret_cast<AudioBufferList*>(inputListStorage_.data());
        list->mNumberBuffers = UInt32(n);
        for (int32_t c = 0; c < n; ++c) {
            list->mBuffers[c].mNumberChannels = 1;
            list->mBuffers[c].mDataByteSize = frames * 4;
            list->mBuffers[c].mData = scratchIn_[size_t(c)].data();
        }
        const bool silent = !in.pull(time, 0, frames, list);
        for (int32_t c = 0; c < n; ++c) {
            // A source may hand back buffers of its own.
            const float* got = static_cast<const float*>(list->mBuffers[c].mData);
            if (silent || !got) {
                std::memset(scratchIn_[size_t(c)].data(), 0, frames * 4);
                got = scratchIn_[size_t(c)].data();
            }
            inputs[c] = got;
        }
    }

    const int32_t count = midiQueue_.take();
    BridgeProcessContext context;
    static constexpr HostCallbackInfo kNoCallbacks{};
    const bool withContext =
        readAuHostTransport(hostCallbacksSet_ ? hostCallbacks_ : kNoCallbacks, time->mSampleTime,
                            outputs_[bus].mSampleRate, context);

    float* outputs[kMaxChannels] = {};
    const int32_t outCount = int32_t(std::min<UInt32>(data->mNumberBuffers, kMaxChannels));
    for (int32_t j = 0; j < outCount; ++j) {
        // A buffer without memory of its own gets a scratch channel, whose audio stays here.
        float* own = static_cast<float*>(data->mBuffers[j].mData);
        outputs[j] = own ? own : scratchOut_[size_t(j)].data();
    }
    session_.process(n > 0 ? inputs : nullptr, n, outputs, outCount, int32_t(frames),
                     midiQueue_.taken(), count, withContext ? &context : nullptr);
    for (UInt32 j = 0; j < data->mNumberBuffers; ++j) {
        data->mBuffers[j].mDataByteSize = frames * 4;
    }
}

} // namespace kelvarine
