// RackSession's audio path (the DAW's audio thread): each DAW block through the host in pieces
// the region holds, or the fallback (the input passed through for an effect slot, silence for
// an instrument) whenever the host cannot take it. Never waits for the main thread; allocates
// nothing.
#include "rack/common/rack_session.h"

#include "plugins/common/block_piece.h"
#include "plugins/common/host_numbers.h"

#include <algorithm>
#include <cstring>

namespace kelvarine {
namespace {

// Written to the header's processMode for offline rendering; real-time blocks carry 0.
constexpr int32_t kVst2ProcessModeOffline = 2;

} // namespace

// Writes the range from "from" to frames and leaves what lies before it alone, so pieces the host
// has already delivered survive. With frames 1000 and from 600, the last 400 samples are written.
// An output with no matching input, or in an instrument slot, gets silence.
void RackSession::fallbackFill(const float* const* inputs, int32_t inputCount,
                               float* const* outputs, int32_t outputCount, int32_t from,
                               int32_t frames) const {
    const int32_t n = frames - from;
    if (n <= 0) {
        return;
    }
    for (int32_t j = 0; j < outputCount; ++j) {
        float* out = outputs[j];
        if (!out) {
            continue;
        }
        const float* in = !isInstrument_ && inputs && j < inputCount ? inputs[j] : nullptr;
        if (in) {
            // A DAW may hand the same buffer as input and output; the samples are then already in
            // place. Buffers that overlap partly need memmove, since memcpy is undefined for them.
            if (in + from != out + from) {
                std::memmove(out + from, in + from, size_t(n) * sizeof(float));
            }
        } else {
            std::memset(out + from, 0, size_t(n) * sizeof(float));
        }
    }
}

void RackSession::process(const float* const* inputs, int32_t inputCount, float* const* outputs,
                          int32_t outputCount, int32_t frames, const BridgeEvent* events,
                          int32_t eventCount, const BridgeProcessContext* context) {
    if (frames <= 0 || !outputs) {
        return;
    }
    inputCount = std::max<int32_t>(inputCount, 0);
    outputCount = std::max<int32_t>(outputCount, 0);
    // An effect slot's bypass is settled here without the host. A bypassed instrument slot carries
    // on to the host, because its fallback would be silence.
    if (!isInstrument_ && bypassed_.load()) {
        fallbackFill(inputs, inputCount, outputs, outputCount, 0, frames);
        return;
    }
    if (!loaded_.load() || !audioReady_.load() || crashed_.load()) {
        fallbackFill(inputs, inputCount, outputs, outputCount, 0, frames);
        return;
    }
    // The main thread holds this mutex while it stops or starts the host, so failing to get it
    // means the region may be going away. Once taken it is held until the function returns, which
    // keeps the region in place for all pieces of the block.
    std::unique_lock audio(blockMutex_, std::try_to_lock);
    if (!audio.owns_lock() || host_.audioGone() || host_.header() == nullptr) {
        fallbackFill(inputs, inputCount, outputs, outputCount, 0, frames);
        return;
    }
    // These counts index the region's slots, so they are held to kMaxChannels. Inputs may be 0,
    // but there is at least one output, since the first output channel reads slot 0 below.
    const int32_t nIn = std::clamp<int32_t>(numInputs_.load(), 0, kMaxChannels);
    const int32_t nOut = std::clamp<int32_t>(numOutputs_.load(), 1, kMaxChannels);
    const double rate = sampleRate_.load();
    const bool offline = offline_.load();
    // A block longer than one piece goes through in turns. If pieceFrames gave 8192 and then 1808
    // for a block of 10000, offset would run 0, 8192, 10000 and the loop would end.
    for (int32_t offset = 0; offset < frames;) {
        const BlockPiece piece{offset, pieceFrames(frames, offset), frames};
        const int32_t chunk = piece.frames;
        // Handed to processBlock, which supplies the region to fill. It captures this turn's
        // locals by reference, so it must not be kept beyond the turn.
        auto writeBlock = [&](const ShmAudioRegion& region) {
            BridgeShmHeader* h = region.header();
            h->numInputBuses = nIn > 0 ? 1 : 0;
            h->numOutputBuses = 1;
            h->inputBusChannels[0] = nIn;
            h->outputBusChannels[0] = nOut;
            h->inputSilenceFlags = 0;
            h->outputSilenceFlags = 0;
            h->numSamples = chunk;
            h->symbolicSampleSize = kSampleSize32;
            h->sampleRate = rate;
            h->processMode = offline ? kVst2ProcessModeOffline : 0;
            if (context) {
                h->hasContext = 1;
                h->context = piece.transport(*context);
            } else {
                h->hasContext = 0;
            }
            // The slots are shared memory that keeps earlier samples, so a channel the DAW does
            // not supply is cleared rather than skipped.
            for (int32_t k = 0; k < nIn; ++k) {
                float* slot = region.inputSlot(k);
                const float* in = inputs && k < inputCount ? inputs[k] : nullptr;
                if (in) {
                    std::memcpy(slot, in + offset, size_t(chunk) * sizeof(float));
                } else {
                    std::memset(slot, 0, size_t(chunk) * sizeof(float));
                }
            }
            h->numInputEvents = events ? piece.copyEvents(events, eventCount, h->inputEvents) : 0;
            // The header outlives the block, so counts this path does not use are reset for each
            // piece; otherwise old entries could be taken as new.
            h->numOutputEvents = 0;
            h->numInputParamChanges = 0;
            h->numOutputParamChanges = 0;
        };
        // A block the host is late for, or one whose acknowledgement an earlier block still
        // owes (the region may still be in use on the other side), falls back; a gone host
        // marks the slot crashed.
        const BlockOutcome outcome =
            host_.processBlock(writeBlock, offline ? kAudioOfflineTimeoutMs : kAudioTimeoutMs);
        if (outcome != BlockOutcome::Done) {
            if (outcome == BlockOutcome::HostGone) {
                markCrashed();
            }
            // Starts at offset, not 0: if the second piece of a block fails, the first keeps its
            // processed sound and the rest falls back.
            fallbackFill(inputs, inputCount, outputs, outputCount, offset, frames);
            return;
        }
        const ShmAudioRegion& region = host_.region();
        const BridgeShmHeader* h = region.header();
        for (int32_t j = 0; j < outputCount; ++j) {
            float* out = outputs[j];
            if (!out) {
                continue;
            }
            // Maps DAW channels to the plug-in's outputs; -1 means silence. With nOut 1 and two
            // DAW channels, both read slot 0. With nOut 2 and four DAW channels, the first two
            // read slots 0 and 1 and the others are silent.
            int32_t slot = -1;
            if (j == 0) {
                slot = 0;
            } else if (j == 1) {
                slot = nOut >= 2 ? 1 : 0; // a mono plug-in is heard on both sides
            } else if (j < nOut && j < kMaxChannels) {
                slot = j;
            }
            if (slot >= 0) {
                std::memcpy(out + offset, region.outputSlot(slot), size_t(chunk) * sizeof(float));
            } else {
                std::memset(out + offset, 0, size_t(chunk) * sizeof(float));
            }
        }
        // The host process can write to the region too, so its numbers are clamped before
        // latencySamples() and tailSeconds() show them to other threads. With several pieces, the
        // last one's values stand.
        latencySamples_ = clampedLatencySamples(loadOnce(h->latencySamples));
        tailSeconds_ = clampedTailSeconds(loadOnce(h->tailSeconds));
        offset += chunk;
    }
}

} // namespace kelvarine
