// BridgeRackVst2Plugin's audio: the DAW's MIDI events (effProcessEvents, any thread) queued for
// the next block, and the blocks (the audio thread) through the rack session, replacing or
// accumulating a piece at a time. Nothing on the audio thread allocates.
#include "rack/vst2/bridge_rack_vst2_plugin.h"

namespace kelvarine {

VstIntPtr BridgeRackVst2Plugin::queueMidi(const void* ptr) {
    return queueVst2Midi(ptr, midiQueue_);
}

void BridgeRackVst2Plugin::process(float** inputs, float** outputs, VstInt32 frames,
                                   bool accumulate) {
    if (frames <= 0 || !outputs) {
        return;
    }
    const int32_t count = midiQueue_.take();
    const BridgeEvent* taken = midiQueue_.taken();
    BridgeProcessContext context;
    const BridgeProcessContext* ctx =
        readTransport(context, sampleRate_.load()) ? &context : nullptr;
    if (!accumulate) {
        session_.process(inputs, effect_.numInputs, outputs, effect_.numOutputs, frames, taken,
                         count, ctx);
        return;
    }
    // Accumulating: the rack's output is added to what the DAW's buffers hold, a piece of at
    // most the region's frames at a time, each with its events and transport.
    forEachPiece(frames, [&](const BlockPiece& piece) {
        float* scratch[2] = {accum_[0].data(), accum_[1].data()};
        const float* in[2] = {};
        for (int c = 0; c < effect_.numInputs && c < 2; ++c) {
            in[c] = inputs && inputs[c] ? inputs[c] + piece.start : nullptr;
        }
        const int32_t pieceCount = piece.copyEvents(taken, count, pieceEvents_.data());
        BridgeProcessContext pieceContext{};
        if (ctx != nullptr) {
            pieceContext = piece.transport(*ctx);
        }
        session_.process(inputs ? in : nullptr, effect_.numInputs, scratch, 2, piece.frames,
                         pieceEvents_.data(), pieceCount, ctx != nullptr ? &pieceContext : nullptr);
        for (int c = 0; c < 2; ++c) {
            if (float* out = outputs[c]) {
                for (int32_t i = 0; i < piece.frames; ++i) {
                    out[piece.start + i] += scratch[c][i];
                }
            }
        }
        return true;
    });
}

} // namespace kelvarine
