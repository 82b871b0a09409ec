// BridgeVst2Plugin's audio entries: the DAW's MIDI queued between blocks, and each DAW block
// (32-bit replacing or accumulating, 64-bit replacing) through the shared memory with the
// one-byte handshake, with the DAW's transport and the queued MIDI and parameter changes,
// bringing back latency, tail and MIDI output. The DAW's audio thread; nothing here allocates.
#include "plugins/vst2/bridge_plugin.h"

#include "core/messages.h"
#include "core/vst2_midi.h"
#include "plugins/common/host_numbers.h"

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

} // namespace

// Any thread (effProcessEvents): only MIDI events are kept; a full queue drops the rest.
VstIntPtr BridgeVst2Plugin::queueMidi(const void* ptr) {
    return queueVst2Midi(ptr, midiQueue_);
}

template <class Sample>
void BridgeVst2Plugin::silenceOutputs(Sample** outputs, int32_t frames, bool accumulate) {
    if (accumulate || outputs == nullptr || frames <= 0) {
        return;
    }
    const int32_t numOutputs = blockOutputs_.load(std::memory_order_relaxed);
    for (int32_t c = 0; c < numOutputs; ++c) {
        if (outputs[c] != nullptr) {
            std::memset(outputs[c], 0, size_t(frames) * sizeof(Sample));
        }
    }
}

void BridgeVst2Plugin::sendMidiOutput(const BridgeShmHeader* h, const BlockPiece& piece) {
    const int32_t count = clampEventCount(loadOnce(h->numOutputEvents));
    if (audioMaster_ == nullptr || count == 0) {
        return;
    }
    VstMidiEvent events[kMaxEvents];
    MidiOutputBlock block{};
    for (int32_t i = 0; i < count; ++i) {
        const BridgeEvent& in = h->outputEvents[i];
        if (loadOnce(in.kind) != kEventRawMidi) {
            continue;
        }
        VstMidiEvent& m = events[block.numEvents];
        writeVstMidi(m, in, piece.frames);
        m.deltaFrames += piece.start;
        block.events[block.numEvents++] = reinterpret_cast<VstEvent*>(&m);
    }
    if (block.numEvents > 0) {
        callHost(audioMasterProcessEvents, 0, 0, &block);
    }
}

template <class Sample>
void BridgeVst2Plugin::processBlock(Sample** inputs, Sample** outputs, VstInt32 count,
                                    bool accumulate) {
    lastBlockStartNs_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count(),
                            std::memory_order_relaxed);
    const int32_t frames = std::max<int32_t>(count, 0);
    BlockEnd outcome = BlockEnd::Silent;
    {
        // The main thread holds the lock only while it stops or starts the host.
        std::unique_lock<std::mutex> lock(blockMutex_, std::try_to_lock);
        if (lock.owns_lock()) {
            // Blocks longer than the region holds go through in pieces, one handshake each.
            forEachPiece(frames, [&](const BlockPiece& piece) {
                outcome = exchangeBlock(inputs, outputs, piece, accumulate);
                return outcome == BlockEnd::Answered;
            });
        }
    }
    if (outcome == BlockEnd::Answered) {
        return;
    }
    silenceOutputs(outputs, frames, accumulate);
    if (outcome == BlockEnd::Lost) {
        // Later blocks take the silence path without waiting; the placeholder shows it from
        // the main queue.
        audioLost(kAudioStoppedText);
    }
}

// With blockMutex_ held, after beginBlock: the piece's header, transport, inputs, and the MIDI
// and parameter changes queued since the last block (taken with the first piece; each piece
// carries the events that fall in it, the parameter changes go with the first).
template <class Sample>
void BridgeVst2Plugin::writeInputs(const ShmAudioRegion& region, Sample** inputs,
                                   const BlockPiece& piece) {
    BridgeShmHeader* h = region.header();
    const int32_t frames = piece.frames;
    h->numSamples = frames;
    h->symbolicSampleSize = sizeof(Sample) == 8 ? kSampleSize64 : kSampleSize32;
    h->sampleRate = sampleRate_;
    h->processMode = 0;
    if (piece.first()) {
        blockHasTransport_ = readTransport(blockTransport_, sampleRate_);
        blockEvents_ = midiQueue_.take();
    }
    h->hasContext = blockHasTransport_ ? 1 : 0;
    if (blockHasTransport_) {
        h->context = piece.transport(blockTransport_);
    }

    const int32_t numInputs =
        std::clamp<int32_t>(blockInputs_.load(std::memory_order_relaxed), 0, kMaxChannels);
    if (frames > 0) {
        for (int32_t c = 0; c < numInputs; ++c) {
            Sample* slot = region.inputSlot<Sample>(c);
            if (inputs != nullptr && inputs[c] != nullptr) {
                std::memcpy(slot, inputs[c] + piece.start, size_t(frames) * sizeof(Sample));
            } else {
                std::memset(slot, 0, size_t(frames) * sizeof(Sample));
            }
        }
    }
    h->numInputEvents = piece.copyEvents(midiQueue_.taken(), blockEvents_, h->inputEvents);
    // Parameter changes the DAW made off the main thread since the last block.
    h->numInputParamChanges =
        piece.first()
            ? pendingParams_.takeForBlock(paramMutex_, h->inputParamChanges, kMaxParamChanges)
            : 0;
}

// With blockMutex_ held.
template <class Sample>
BridgeVst2Plugin::BlockEnd BridgeVst2Plugin::exchangeBlock(Sample** inputs, Sample** outputs,
                                                           const BlockPiece& piece,
                                                           bool accumulate) {
    if (host_.header() == nullptr || hostFailed_.load() || host_.audioGone()) {
        return BlockEnd::Silent;
    }
    const BlockOutcome outcome = host_.processBlock(
        [&](const ShmAudioRegion& region) { writeInputs(region, inputs, piece); }, kAudioTimeoutMs);
    if (outcome == BlockOutcome::HostGone) {
        return markAudioLost();
    }
    if (outcome == BlockOutcome::HostHung) {
        audioHung(); // blocks left unanswered as long as a request may wait
        return BlockEnd::Silent;
    }
    if (outcome != BlockOutcome::Done) {
        return BlockEnd::Silent; // no answer in time, or one still owed
    }

    const BridgeShmHeader* h = host_.header();
    const int32_t frames = piece.frames;
    const int32_t numOutputs =
        std::clamp<int32_t>(blockOutputs_.load(std::memory_order_relaxed), 0, kMaxChannels);
    if (outputs != nullptr && frames > 0) {
        for (int32_t c = 0; c < numOutputs; ++c) {
            if (outputs[c] == nullptr) {
                continue;
            }
            Sample* out = outputs[c] + piece.start;
            const Sample* slot = host_.region().outputSlot<Sample>(c);
            if (accumulate) {
                for (int32_t i = 0; i < frames; ++i) {
                    out[i] += slot[i];
                }
            } else {
                std::memcpy(out, slot, size_t(frames) * sizeof(Sample));
            }
        }
    }
    // Stored only when it changes: the DAW reads the record on its other threads.
    const int32_t latency = clampedLatencySamples(loadOnce(h->latencySamples));
    if (effect_.initialDelay != latency) {
        effect_.initialDelay = latency;
    }
    tailSamples_.store(samplesWithin(clampedTailSeconds(loadOnce(h->tailSeconds)), sampleRate_));
    sendMidiOutput(h, piece);
    if (piece.first()) {
        takeHeldParamValues(h);
    }
    return BlockEnd::Answered;
}

BridgeVst2Plugin::BlockEnd BridgeVst2Plugin::markAudioLost() {
    silenceHost();
    return BlockEnd::Lost;
}

void BridgeVst2Plugin::process(float** inputs, float** outputs, VstInt32 frames, bool accumulate) {
    processBlock(inputs, outputs, frames, accumulate);
}

void BridgeVst2Plugin::processDouble(double** inputs, double** outputs, VstInt32 frames) {
    processBlock(inputs, outputs, frames, false);
}

template void BridgeVst2Plugin::processBlock<float>(float**, float**, VstInt32, bool);
template void BridgeVst2Plugin::processBlock<double>(double**, double**, VstInt32, bool);

} // namespace kelvarine
