// BridgeAUInstance's Render entry: one output bus of one block. The first bus rendered for a
// time stamp runs the host block: the DAW's inputs are pulled straight into the shared-memory
// slots, the header, transport, MIDI and parameter changes written, the block handed to the
// host with the one-byte handshake; that bus and every other bus of the same time stamp are
// copied back from it. The DAW's audio thread; nothing here allocates. And the MIDI and system
// exclusive messages the DAW sends (any thread), queued for the next block.
#include "plugins/au/bridge_instance.h"

#include "core/messages.h"
#include "plugins/common/au_host_transport.h"
#include "plugins/common/au_midi_event.h"
#include "plugins/common/au_silent_block.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kelvarine {

namespace {

constexpr AudioUnitRenderActionFlags kPreRender = 0x4;
constexpr AudioUnitRenderActionFlags kPostRender = 0x8;
constexpr AudioUnitRenderActionFlags kOutputIsSilence = 0x10;

} // namespace

void BridgeAUInstance::writeTransport(BridgeShmHeader* h, const AudioTimeStamp* time) {
    static constexpr HostCallbackInfo kNoCallbacks{};
    BridgeProcessContext context;
    const bool any = readAuHostTransport(hostCallbacksSet_ ? hostCallbacks_ : kNoCallbacks,
                                         time->mSampleTime, h->sampleRate, context);
    h->context = context;
    h->hasContext = any ? 1 : 0;
}

OSStatus BridgeAUInstance::render(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* time,
                                  UInt32 bus, UInt32 frames, AudioBufferList* data) {
    if (!initialized_.load()) {
        return -10867;
    }
    std::unique_lock<std::mutex> lock(blockMutex_, std::try_to_lock);
    if (lock.owns_lock() && bus >= outputBuses_.size()) {
        return -10877;
    }
    if (frames > UInt32(kMaxBlockFrames) || frames > maxFramesPerSlice_.load()) {
        return -10874;
    }
    const AudioUnitRenderActionFlags given = flags != nullptr ? *flags : 0;
    listeners_.callRenderNotifies(given | kPreRender, time, bus, frames, data);
    // A restart or a change of the bus lists holds the lock: this block is silent. Every
    // pre-render notification gets its post-render one.
    const bool answered = lock.owns_lock() && exchangeBlock(flags, time, bus, frames, data);
    if (!answered) {
        renderAuSilentBlock(flags, data, frames);
    }
    listeners_.callRenderNotifies((flags != nullptr ? *flags : 0) | kPostRender, time, bus, frames,
                                  data);
    return 0;
}

// With blockMutex_ held, after beginBlock: the block's header, the DAW's inputs pulled straight
// into the slots, the output layout, transport, and the MIDI and parameter changes queued
// since the last block.
void BridgeAUInstance::writeInputs(const ShmAudioRegion& region,
                                   const AudioUnitRenderActionFlags* flags,
                                   const AudioTimeStamp* time, UInt32 bus, UInt32 frames) {
    BridgeShmHeader* h = region.header();
    h->numSamples = int32_t(frames);
    h->symbolicSampleSize = kSampleSize32;
    h->sampleRate = outputBuses_[bus].format.mSampleRate;
    h->processMode = int32_t(flags != nullptr ? *flags : 0);

    // Inputs, bus after bus, pulled straight into the slots.
    const int32_t numInputs = std::min<int32_t>(int32_t(inputBuses_.size()), kMaxBuses);
    h->numInputBuses = numInputs;
    uint64_t silent = 0;
    int32_t k = 0;
    auto* list = reinterpret_cast<AudioBufferList*>(inputBufferListStorage_.data());
    for (int32_t i = 0; i < numInputs; ++i) {
        const AuInputBus& in = inputBuses_[size_t(i)];
        const int32_t n = int32_t(std::min<uint32_t>(in.format.mChannelsPerFrame, 0x7FFFFFFF));
        h->inputBusChannels[i] = n;
        bool delivered = false;
        if (n <= kMaxChannels) {
            list->mNumberBuffers = UInt32(n);
            for (int32_t j = 0; j < n; ++j) {
                AudioBuffer& b = list->mBuffers[j];
                b.mNumberChannels = 1;
                b.mDataByteSize = frames * 4;
                // Channels beyond the 32 slots are rendered into the scratch and dropped.
                b.mData = k + j < kMaxChannels ? static_cast<void*>(region.inputSlot(k + j))
                                               : static_cast<void*>(scratch_.data());
            }
            delivered = in.pull(time, UInt32(i), frames, list);
        }
        if (!delivered) {
            silent |= 1ull << i;
            for (int32_t s = k; s < std::min(k + n, int32_t(kMaxChannels)); ++s) {
                std::memset(region.inputSlot(s), 0, size_t(frames) * 4);
            }
        }
        k = int32_t(std::min<int64_t>(int64_t(k) + n, kMaxChannels * 2));
    }
    h->inputSilenceFlags = silent;
    const int32_t numOutputs = std::min<int32_t>(int32_t(outputBuses_.size()), kMaxBuses);
    h->numOutputBuses = numOutputs;
    for (int32_t o = 0; o < numOutputs; ++o) {
        h->outputBusChannels[o] = int32_t(outputBuses_[size_t(o)].format.mChannelsPerFrame);
    }

    writeTransport(h, time);
    h->numInputEvents = midiQueue_.takeInto(h->inputEvents);
    h->numInputParamChanges =
        pendingParams_.takeForBlock(paramMutex_, h->inputParamChanges, kMaxParamChanges);
}

// With blockMutex_ held.
bool BridgeAUInstance::exchangeBlock(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* time,
                                     UInt32 bus, UInt32 frames, AudioBufferList* data) {
    if (host_.header() == nullptr || hostFailed_.load() || host_.audioGone()) {
        return false;
    }
    // Another bus of the cycle whose block already ran (or failed): no block of its own. A
    // bus rendered twice for one time stamp starts a new cycle.
    const uint64_t epoch = renderEpoch_.load();
    const uint64_t busBit = bus < 64 ? uint64_t(1) << bus : 0;
    if (cycle_.valid && cycle_.epoch == epoch && busBit != 0 && (cycle_.busesTaken & busBit) == 0 &&
        time->mSampleTime == cycle_.sampleTime && frames == cycle_.frames) {
        cycle_.busesTaken |= busBit;
        if (!cycle_.answered) {
            return false;
        }
        copyBusOutputs(flags, bus, frames, data);
        return true;
    }
    const int timeout = offlineRender_.load() != 0 ? kAudioOfflineTimeoutMs : kAudioTimeoutMs;
    const BlockOutcome outcome = host_.processBlock(
        [&](const ShmAudioRegion& region) { writeInputs(region, flags, time, bus, frames); },
        timeout);
    cycle_ = RenderCycle{busBit != 0 && outcome != BlockOutcome::HostGone,
                         outcome == BlockOutcome::Done,
                         time->mSampleTime,
                         frames,
                         busBit,
                         epoch};
    if (outcome == BlockOutcome::HostGone) {
        audioLost(kAuAudioStoppedText);
    } else if (outcome == BlockOutcome::HostHung) {
        audioHung(); // blocks left unanswered as long as a request may wait
    }
    if (outcome != BlockOutcome::Done) {
        return false;
    }
    copyBusOutputs(flags, bus, frames, data);
    const BridgeShmHeader* h = host_.header();
    takeHeldParamValues(h);
    const double rate = loadOnce(h->sampleRate);
    if (rate > 0) {
        latencySeconds_.store(double(loadOnce(h->latencySamples)) / rate);
    }
    tailSeconds_.store(loadOnce(h->tailSeconds));
    return true;
}

// With blockMutex_ held, after an answered block: the bus's channels from the region's output
// slots (buses lie one after another), and its silence flag.
void BridgeAUInstance::copyBusOutputs(AudioUnitRenderActionFlags* flags, UInt32 bus, UInt32 frames,
                                      AudioBufferList* data) {
    const BridgeShmHeader* h = host_.header();
    int64_t first = 0;
    for (UInt32 o = 0; o < bus && o < outputBuses_.size(); ++o) {
        first += outputBuses_[o].format.mChannelsPerFrame;
    }
    for (UInt32 j = 0; j < data->mNumberBuffers; ++j) {
        AudioBuffer& b = data->mBuffers[j];
        if (b.mData == nullptr) {
            // A buffer without memory renders into the wrapper's own (one block of one slot).
            b.mData = outputScratch_.data() +
                      size_t(std::min<UInt32>(j, kMaxChannels - 1)) * kMaxBlockFrames;
        }
        if (frames > 0) {
            const int64_t slot = first + j;
            if (slot < kMaxChannels) {
                std::memcpy(b.mData, host_.region().outputSlot(int(slot)), size_t(frames) * 4);
            } else {
                std::memset(b.mData, 0, size_t(frames) * 4);
            }
        }
        b.mDataByteSize = frames * 4;
    }
    if (flags != nullptr && bus < 64 && (loadOnce(h->outputSilenceFlags) >> bus) & 1) {
        *flags |= kOutputIsSilence;
    }
}

// ---- MIDI (any thread) ----

OSStatus BridgeAUInstance::midiEvent(UInt32 status, UInt32 data1, UInt32 data2, UInt32 offset) {
    midiQueue_.push([&](BridgeEvent& e) { writeAuMidiEvent(e, status, data1, data2, offset); });
    return 0;
}

OSStatus BridgeAUInstance::sysEx(const UInt8* data, UInt32 length) {
    if (length > kMaxEventData) {
        return 0;
    }
    midiQueue_.push([&](BridgeEvent& e) {
        e.kind = kEventData;
        e.dataSize = length;
        std::memcpy(e.data, data, length);
    });
    return 0;
}

} // namespace kelvarine
