// BridgeVst3Plugin's process() (audio thread): each block of the DAW carried through the shared
// memory with the one-byte handshake, in pieces when it is longer than the region holds, and
// silence while the host is late, or gone (its loss shown).
#include "plugins/vst3/bridge_plugin.h"

#include "core/vst3_events.h"
#include "core/vst3_param_changes.h"
#include "core/vst3_process_context.h"
#include "plugins/common/block_piece.h"
#include "plugins/vst3/plug_view.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"

#include <algorithm>
#include <cstring>

namespace kelvarine {

using namespace Steinberg;

namespace {

// The low `channels` bits (all 64 for 64 channels or more).
uint64_t channelMask(int32_t channels) {
    if (channels <= 0) {
        return 0;
    }
    return channels >= 64 ? ~0ull : (1ull << channels) - 1;
}

// A tail the host reports in seconds, in frames at rate: a negative tail is infinite
// (0xFFFFFFFF), one that is not a number none; frames beyond the range are infinite.
uint32_t tailSamplesOf(double seconds, double rate) {
    constexpr uint32_t kInfinite = 0xFFFFFFFFu;
    if (seconds < 0) {
        return kInfinite;
    }
    const double samples = seconds * rate;
    if (!(samples >= 0)) { // not a number
        return 0;
    }
    return samples >= double(kInfinite) ? kInfinite : static_cast<uint32_t>(samples);
}

// The piece's frames, sample size, process mode and sample rate.
void writeFormat(BridgeShmHeader& h, const Vst::ProcessData& data, int32_t frames, double rate) {
    h.numSamples = frames;
    h.symbolicSampleSize = data.symbolicSampleSize;
    h.processMode = data.processMode;
    h.sampleRate = rate;
}

// Inputs: bus channel counts, silence bits (a bus is silent only when all its channels are),
// channels into the slots in order. The bounds are this side's own counts, never read back
// from the region, where the host could change them.
void writeInputs(const ShmAudioRegion& region, const Vst::ProcessData& data,
                 const BlockPiece& piece) {
    BridgeShmHeader& h = *region.header();
    const bool is64 = data.symbolicSampleSize == Vst::kSample64;
    const size_t bytes = static_cast<size_t>(piece.frames) * (is64 ? 8 : 4);
    const bool withSamples = data.numSamples > 0;
    const int32_t numIn =
        data.inputs != nullptr ? std::clamp<int32_t>(data.numInputs, 0, kMaxBuses) : 0;
    h.numInputBuses = numIn;
    uint64_t inputSilence = 0;
    int slot = 0;
    for (int32_t b = 0; b < numIn; ++b) {
        const Vst::AudioBusBuffers& bus = data.inputs[b];
        const int32_t channels = std::max<int32_t>(0, bus.numChannels);
        h.inputBusChannels[b] = channels;
        const uint64_t mask = channelMask(channels);
        if (mask != 0 && (bus.silenceFlags & mask) == mask) {
            inputSilence |= 1ull << b;
        }
        for (int32_t c = 0; c < channels; ++c, ++slot) {
            if (slot >= kMaxChannels || !withSamples) {
                continue;
            }
            void* dst = region.inputSlot<uint8_t>(slot);
            const void* src = nullptr;
            if (is64 && bus.channelBuffers64 != nullptr) {
                src = bus.channelBuffers64[c] ? bus.channelBuffers64[c] + piece.start : nullptr;
            } else if (!is64 && bus.channelBuffers32 != nullptr) {
                src = bus.channelBuffers32[c] ? bus.channelBuffers32[c] + piece.start : nullptr;
            }
            if (src != nullptr) {
                std::memcpy(dst, src, bytes);
            } else {
                std::memset(dst, 0, bytes);
            }
        }
    }
    h.inputSilenceFlags = inputSilence;
}

// The output buses' channel counts (this side's own, as for the inputs).
void writeOutputBuses(BridgeShmHeader& h, const Vst::ProcessData& data) {
    const int32_t numOut =
        data.outputs != nullptr ? std::clamp<int32_t>(data.numOutputs, 0, kMaxBuses) : 0;
    h.numOutputBuses = numOut;
    for (int32_t b = 0; b < numOut; ++b) {
        h.outputBusChannels[b] = std::max<int32_t>(0, data.outputs[b].numChannels);
    }
}

// The DAW's transport moved to the piece's first frame, when the DAW gives one.
void writeTransport(BridgeShmHeader& h, const Vst::ProcessContext* context,
                    const BlockPiece& piece) {
    if (context == nullptr) {
        h.hasContext = 0;
        return;
    }
    BridgeProcessContext block;
    writeBridgeContext(block, *context);
    h.hasContext = 1;
    h.context = piece.transport(block);
}

// The input events of the piece. A block in pieces sends each event and parameter point with
// the piece it falls in (the first piece takes earlier offsets, the last one later offsets),
// relative to that piece and clamped into it, as the host reads them.
void writeInputEvents(BridgeShmHeader& h, Vst::IEventList* list, const BlockPiece& piece) {
    int32_t events = 0;
    if (list != nullptr) {
        const int32 count = list->getEventCount();
        for (int32 i = 0; i < count && events < kMaxEvents; ++i) {
            Vst::Event e{};
            if (list->getEvent(i, e) != kResultOk || !piece.holds(e.sampleOffset)) {
                continue;
            }
            if (writeBridgeEvent(h.inputEvents[events], e, piece.start, piece.frames)) {
                ++events;
            }
        }
    }
    h.numInputEvents = events;
}

} // namespace

void BridgeVst3Plugin::outputSilence(Vst::ProcessData& data) {
    for (int32 b = 0; b < data.numOutputs && data.outputs != nullptr; ++b) {
        Vst::AudioBusBuffers& bus = data.outputs[b];
        const size_t bytes = data.numSamples > 0
                                 ? static_cast<size_t>(data.numSamples) *
                                       (data.symbolicSampleSize == Vst::kSample64 ? 8 : 4)
                                 : 0;
        for (int32 c = 0; c < bus.numChannels; ++c) {
            void* channel =
                data.symbolicSampleSize == Vst::kSample64
                    ? static_cast<void*>(bus.channelBuffers64 ? bus.channelBuffers64[c] : nullptr)
                    : static_cast<void*>(bus.channelBuffers32 ? bus.channelBuffers32[c] : nullptr);
            if (channel != nullptr && bytes > 0) {
                std::memset(channel, 0, bytes);
            }
        }
        bus.silenceFlags = channelMask(bus.numChannels);
    }
}

tresult PLUGIN_API BridgeVst3Plugin::process(Vst::ProcessData& data) {
    std::unique_lock<std::mutex> blockLock(blockMutex_, std::try_to_lock);
    if (!blockLock.owns_lock() || host_.header() == nullptr || hostFailed_.load() ||
        host_.audioGone()) {
        outputSilence(data);
        return kResultOk;
    }
    const int32_t total = std::max<int32_t>(0, data.numSamples);
    // Blocks longer than the region holds go through in pieces, one handshake each.
    BlockOutcome outcome = BlockOutcome::Done;
    const bool answered = forEachPiece(total, [&](const BlockPiece& piece) {
        outcome = processPiece(data, piece.start, piece.frames);
        return outcome == BlockOutcome::Done;
    });
    if (!answered) {
        outputSilence(data);
        // A host late for its blocks (a plug-in that holds them through a slow preset load) is
        // kept, the blocks silent until it answers again; a gone channel loses it, and so do
        // blocks left unanswered as long as a request may wait.
        if (outcome == BlockOutcome::HostHung) {
            audioHung();
        } else if (host_.audioGone() && !hostFailed_.load()) {
            audioLost(kAudioStoppedText);
        }
    }
    return kResultOk;
}

BlockOutcome BridgeVst3Plugin::processPiece(Vst::ProcessData& data, int32_t start, int32_t frames) {
    const int timeout =
        data.processMode == kVst3ProcessModeOffline ? kAudioOfflineTimeoutMs : kAudioTimeoutMs;
    const BlockOutcome outcome = host_.processBlock(
        [&](const ShmAudioRegion& region) { writePiece(region, data, start, frames); }, timeout);
    if (outcome == BlockOutcome::Done) {
        readPiece(host_.region(), data, start, frames);
    }
    return outcome;
}

void BridgeVst3Plugin::writePiece(const ShmAudioRegion& region, Vst::ProcessData& data,
                                  int32_t start, int32_t frames) {
    BridgeShmHeader& h = *region.header();
    const BlockPiece piece{start, frames, std::max<int32_t>(0, data.numSamples)};
    writeFormat(h, data, frames, blockRate());
    writeInputs(region, data, piece);
    writeOutputBuses(h, data);
    writeTransport(h, data.processContext, piece);
    writeInputEvents(h, data.inputEvents, piece);
    writeInputParamChanges(h, data.inputParameterChanges, piece);
}

void BridgeVst3Plugin::writeInputParamChanges(BridgeShmHeader& h, Vst::IParameterChanges* changes,
                                              const BlockPiece& piece) {
    // After the values a restart gives the new host (with the first piece); every point of the
    // piece also updates the cache (once).
    int32_t points = piece.first() ? replayPoints_.take(h.inputParamChanges, kMaxParamChanges) : 0;
    const auto takeInPiece = [&](Vst::ParamID id, int32 offset, Vst::ParamValue value) {
        if (!piece.holds(offset)) {
            return false;
        }
        updateCachedParamValue(id, value);
        return true;
    };
    if (changes != nullptr) {
        points = writeBridgeParamChanges(h.inputParamChanges, points, *changes, piece.start,
                                         piece.frames, takeInPiece);
    }
    h.numInputParamChanges = points;
}

void BridgeVst3Plugin::readPiece(const ShmAudioRegion& region, Vst::ProcessData& data,
                                 int32_t start, int32_t frames) {
    const BridgeShmHeader* h = region.header();
    const bool is64 = data.symbolicSampleSize == Vst::kSample64;
    const size_t bytes = static_cast<size_t>(frames) * (is64 ? 8 : 4);
    const bool withSamples = data.numSamples > 0;

    // Outputs: every bus of the DAW, one running slot index.
    const uint64_t outputSilence = loadOnce(h->outputSilenceFlags);
    int slot = 0;
    for (int32_t b = 0; b < data.numOutputs && data.outputs != nullptr; ++b) {
        Vst::AudioBusBuffers& bus = data.outputs[b];
        const int32_t channels = std::max<int32_t>(0, bus.numChannels);
        const bool haveArray =
            is64 ? bus.channelBuffers64 != nullptr : bus.channelBuffers32 != nullptr;
        if (haveArray && withSamples) {
            for (int32_t c = 0; c < channels; ++c) {
                uint8_t* dst =
                    is64 ? reinterpret_cast<uint8_t*>(
                               bus.channelBuffers64[c] ? bus.channelBuffers64[c] + start : nullptr)
                         : reinterpret_cast<uint8_t*>(
                               bus.channelBuffers32[c] ? bus.channelBuffers32[c] + start : nullptr);
                if (dst == nullptr) {
                    continue;
                }
                if (slot + c < kMaxChannels) {
                    std::memcpy(dst, region.outputSlot<uint8_t>(slot + c), bytes);
                } else {
                    std::memset(dst, 0, bytes);
                }
            }
        }
        slot += channels;
        // Only the bus's own channels are flagged; a bus counts as silent when every piece was.
        const uint64_t flags = (b < 64 && (outputSilence >> b) & 1u) ? channelMask(channels) : 0;
        bus.silenceFlags = start == 0 ? flags : (bus.silenceFlags & flags);
    }

    // Output events and parameter points: every field of the host's records is read once (the
    // host may write them at any time); counts, buses and offsets are clamped to the block, and
    // offsets go back into the DAW's block.
    if (data.outputEvents != nullptr) {
        readOutputEvents(*h, *data.outputEvents, start, frames);
    }
    if (data.outputParameterChanges != nullptr) {
        readBridgeParamChanges(*data.outputParameterChanges, h->outputParamChanges,
                               loadOnce(h->numOutputParamChanges), start, frames,
                               ParamPointValues::Normalised);
    }

    latencySamples_.store(static_cast<uint32_t>(std::max<int32_t>(0, loadOnce(h->latencySamples))));
    tailSamples_.store(tailSamplesOf(loadOnce(h->tailSeconds), blockRate()));
}

void BridgeVst3Plugin::readOutputEvents(const BridgeShmHeader& h, Vst::IEventList& events,
                                        int32_t start, int32_t frames) {
    const int32_t n = clampEventCount(loadOnce(h.numOutputEvents));
    const auto buses = static_cast<int32_t>(eventOutputs_.size());
    for (int32_t i = 0; i < n; ++i) {
        Vst::Event e{};
        if (!readBridgeEvent(e, h.outputEvents[i], frames, nullptr)) {
            continue;
        }
        if (e.busIndex < 0 || e.busIndex >= buses) {
            continue; // no event bus of the plug-in
        }
        e.sampleOffset += start;
        events.addEvent(e);
    }
}

} // namespace kelvarine
