// The VST 3 transport (ProcessContext) and the shared memory's transport record, each made
// from the other: the one conversion that the VST 3 host and the VST 3 wrapper both use.
// Header only; its users build on the VST 3 SDK subset. Any thread, the audio thread included:
// allocates nothing.
#pragma once

#include "core/shm_layout.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"

namespace kelvarine {

// The record of a VST 3 transport, every field as the DAW gave it (the reserved fields zero;
// the frame rate carried by its flags only).
inline void writeBridgeContext(BridgeProcessContext& out,
                               const Steinberg::Vst::ProcessContext& in) {
    out = BridgeProcessContext{};
    out.state = in.state;
    out.sampleRate = in.sampleRate;
    out.projectTimeSamples = in.projectTimeSamples;
    out.systemTime = in.systemTime;
    out.continuousTimeSamples = in.continousTimeSamples;
    out.projectTimeMusic = in.projectTimeMusic;
    out.barPositionMusic = in.barPositionMusic;
    out.cycleStartMusic = in.cycleStartMusic;
    out.cycleEndMusic = in.cycleEndMusic;
    out.tempo = in.tempo;
    out.timeSigNumerator = in.timeSigNumerator;
    out.timeSigDenominator = in.timeSigDenominator;
    out.smpteOffsetSubframes = in.smpteOffsetSubframes;
    out.frameRateFlags = in.frameRate.flags;
    out.samplesToNextClock = in.samplesToNextClock;
}

// The VST 3 transport of a record, each field read once (the record may lie in the peer's
// memory) and taken as it is; what the record does not carry (frames per second, chord) is
// zero.
inline void readBridgeContext(Steinberg::Vst::ProcessContext& out, const BridgeProcessContext& in) {
    out = Steinberg::Vst::ProcessContext{};
    out.state = loadOnce(in.state);
    out.sampleRate = loadOnce(in.sampleRate);
    out.projectTimeSamples = loadOnce(in.projectTimeSamples);
    out.systemTime = loadOnce(in.systemTime);
    out.continousTimeSamples = loadOnce(in.continuousTimeSamples);
    out.projectTimeMusic = loadOnce(in.projectTimeMusic);
    out.barPositionMusic = loadOnce(in.barPositionMusic);
    out.cycleStartMusic = loadOnce(in.cycleStartMusic);
    out.cycleEndMusic = loadOnce(in.cycleEndMusic);
    out.tempo = loadOnce(in.tempo);
    out.timeSigNumerator = loadOnce(in.timeSigNumerator);
    out.timeSigDenominator = loadOnce(in.timeSigDenominator);
    out.smpteOffsetSubframes = loadOnce(in.smpteOffsetSubframes);
    out.frameRate.flags = loadOnce(in.frameRateFlags);
    out.samplesToNextClock = loadOnce(in.samplesToNextClock);
}

} // namespace kelvarine
