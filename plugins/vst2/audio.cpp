// BridgeVst2Plugin's audio entries: each DAW block (32-bit replacing or accumulating, 64-bit
// replacing) goes through the shared memory with the one-byte handshake, with the DAW's
// transport and the queued MIDI and parameter changes, and brings back latency, tail and MIDI
// output. The DAW's audio thread; nothing here allocates.
#include "plugins/vst2/bridge_plugin.h"

#include "core/messages.h"
#include "core/vst2_midi.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace kelvarine {

namespace {

// The events block handed to audioMasterProcessEvents: VstEvents with room for every pointer.
struct MidiOutputBlock {
    VstInt32 numEvents;
    VstIntPtr reserved;
    VstEvent* events[kMaxEvents];
};

// What get-time is asked for: transport changed, nanoseconds, PPQ position, tempo, bars,
// cycle and time signature.
constexpr VstIntPtr kTimeInfoFilter = 0x2F01;

// seconds x rate toward zero, within the range of the record's 32-bit field.
int32_t samplesOf(double seconds, double rate) {
    const double samples = std::trunc(seconds * rate);
    if (std::isnan(samples))
        return 0;
    return static_cast<int32_t>(std::clamp(samples, double(INT32_MIN), double(INT32_MAX)));
}

// A double that may lie beyond the 64-bit range, toward zero.
int64_t truncated64(double v) {
    if (std::isnan(v))
        return 0;
    return static_cast<int64_t>(
        std::clamp(std::trunc(v), -9.2233720368547748e18, 9.2233720368547748e18 - 1024));
}

} // namespace

template <class Sample>
void BridgeVst2Plugin::silenceOutputs(Sample** outputs, int32_t frames, bool accumulate) {
    if (accumulate || outputs == nullptr || frames <= 0)
        return;
    const int32_t numOutputs = blockOutputs_.load(std::memory_order_relaxed);
    for (int32_t c = 0; c < numOutputs; ++c)
        if (outputs[c] != nullptr)
            std::memset(outputs[c], 0, size_t(frames) * sizeof(Sample));
}

void BridgeVst2Plugin::writeTransport(BridgeShmHeader* h) {
    if (audioMaster_ == nullptr)
        return;
    const auto* t = reinterpret_cast<const VstTimeInfo*>(
        audioMaster_(&effect_, audioMasterGetTime, 0, kTimeInfoFilter, nullptr, 0.0f));
    if (t == nullptr)
        return;
    h->hasContext = 1;
    BridgeProcessContext& c = h->context;
    c = BridgeProcessContext{};
    c.state = static_cast<uint32_t>(t->flags);
    c.sampleRate = sampleRate_;
    c.projectTimeSamples = truncated64(t->samplePos);
    c.systemTime = truncated64(t->nanoSeconds);
    c.projectTimeMusic = t->ppqPos;
    c.tempo = t->tempo;
    c.barPositionMusic = t->barStartPos;
    c.cycleStartMusic = t->cycleStartPos;
    c.cycleEndMusic = t->cycleEndPos;
    c.timeSigNumerator = t->timeSigNumerator;
    c.timeSigDenominator = t->timeSigDenominator;
    c.samplesToNextClock = t->samplesToNextClock;
}

void BridgeVst2Plugin::sendMidiOutput(const BridgeShmHeader* h, int32_t frames) {
    const int32_t count = clampEventCount(loadOnce(h->numOutputEvents));
    if (audioMaster_ == nullptr || count == 0)
        return;
    VstMidiEvent events[kMaxEvents];
    MidiOutputBlock block{};
    for (int32_t i = 0; i < count; ++i) {
        const BridgeEvent& in = h->outputEvents[i];
        if (loadOnce(in.kind) != kEventRawMidi)
            continue;
        VstMidiEvent& m = events[block.numEvents];
        writeVstMidi(m, in, frames);
        block.events[block.numEvents++] = reinterpret_cast<VstEvent*>(&m);
    }
    if (block.numEvents > 0)
        audioMaster_(&effect_, audioMasterProcessEvents, 0, 0, &block, 0.0f);
}

template <class Sample>
void BridgeVst2Plugin::processBlock(Sample** inputs, Sample** outputs, VstInt32 count,
                                    bool accumulate) {
    lastBlockStartNs_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count(),
                            std::memory_order_relaxed);
    const int32_t frames = clampFrames(count);
    BlockEnd outcome = BlockEnd::Silent;
    {
        // The main thread holds the lock only while it stops or starts the host.
        std::unique_lock<std::mutex> lock(blockMutex_, std::try_to_lock);
        if (lock.owns_lock())
            outcome = exchangeBlock(inputs, outputs, frames, accumulate);
    }
    if (outcome == BlockEnd::Answered)
        return;
    silenceOutputs(outputs, frames, accumulate);
    if (outcome == BlockEnd::Lost) {
        // Later blocks take the silence path without waiting; the placeholder shows it from
        // the main queue.
        postForCurrentHost(alive_, hostGeneration_,
                           [this] { dock_.setStatusText(kAudioStoppedText, true); });
    }
}

// With blockMutex_ held, after beginBlock: the block's header, transport, inputs, and the
// MIDI and parameter changes queued since the last block.
template <class Sample>
void BridgeVst2Plugin::writeInputs(const ShmAudioRegion& region, Sample** inputs, int32_t frames) {
    BridgeShmHeader* h = region.header();
    h->numSamples = frames;
    h->symbolicSampleSize = sizeof(Sample) == 8 ? kSampleSize64 : kSampleSize32;
    h->sampleRate = sampleRate_;
    h->processMode = 0;
    h->hasContext = 0;
    writeTransport(h);

    const int32_t numInputs =
        std::clamp<int32_t>(blockInputs_.load(std::memory_order_relaxed), 0, kMaxChannels);
    if (frames > 0) {
        for (int32_t c = 0; c < numInputs; ++c) {
            Sample* slot = region.inputSlot<Sample>(c);
            if (inputs != nullptr && inputs[c] != nullptr)
                std::memcpy(slot, inputs[c], size_t(frames) * sizeof(Sample));
            else
                std::memset(slot, 0, size_t(frames) * sizeof(Sample));
        }
    }
    {
        std::lock_guard<std::mutex> midiLock(midiMutex_);
        h->numInputEvents = int32_t(midiQueueLength_);
        std::copy_n(midiQueue_.begin(), midiQueueLength_, h->inputEvents);
        midiQueueLength_ = 0;
    }
    {
        // Parameter changes the DAW made off the main thread since the last block. While the
        // main thread holds the lock they wait for the next block.
        std::unique_lock<std::mutex> paramLock(paramMutex_, std::try_to_lock);
        h->numInputParamChanges =
            paramLock.owns_lock() ? pendingParams_.take(h->inputParamChanges, kMaxParamChanges) : 0;
    }
}

// With blockMutex_ held.
template <class Sample>
BridgeVst2Plugin::BlockEnd BridgeVst2Plugin::exchangeBlock(Sample** inputs, Sample** outputs,
                                                           int32_t frames, bool accumulate) {
    const AudioSyncChannel& audio = host_.link.audio;
    if (host_.header() == nullptr || hostFailed_.load() || audio.sock < 0)
        return BlockEnd::Silent;
    const BlockOutcome outcome = host_.processBlock(
        [&](const ShmAudioRegion& region) { writeInputs(region, inputs, frames); },
        kAudioTimeoutMs);
    if (outcome == BlockOutcome::HostGone)
        return markAudioLost();
    if (outcome != BlockOutcome::Done)
        return BlockEnd::Silent; // no answer in time, or one still owed

    const BridgeShmHeader* h = host_.header();
    const int32_t numOutputs =
        std::clamp<int32_t>(blockOutputs_.load(std::memory_order_relaxed), 0, kMaxChannels);
    if (outputs != nullptr && frames > 0) {
        for (int32_t c = 0; c < numOutputs; ++c) {
            if (outputs[c] == nullptr)
                continue;
            const Sample* slot = host_.link.region.outputSlot<Sample>(c);
            if (accumulate) {
                for (int32_t i = 0; i < frames; ++i)
                    outputs[c][i] += slot[i];
            } else {
                std::memcpy(outputs[c], slot, size_t(frames) * sizeof(Sample));
            }
        }
    }
    // Stored only when it changes: the DAW reads the record on its other threads.
    const int32_t latency = loadOnce(h->latencySamples);
    if (effect_.initialDelay != latency)
        effect_.initialDelay = latency;
    tailSamples_.store(samplesOf(loadOnce(h->tailSeconds), sampleRate_));
    sendMidiOutput(h, frames);
    return BlockEnd::Answered;
}

BridgeVst2Plugin::BlockEnd BridgeVst2Plugin::markAudioLost() {
    hostFailed_.store(true);
    host_.link.audio.close();
    return BlockEnd::Lost;
}

template void BridgeVst2Plugin::processBlock<float>(float**, float**, VstInt32, bool);
template void BridgeVst2Plugin::processBlock<double>(double**, double**, VstInt32, bool);

} // namespace kelvarine
