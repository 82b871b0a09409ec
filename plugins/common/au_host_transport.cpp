// The DAW's Audio Unit host callbacks read into a block's transport context.
#include "plugins/common/au_host_transport.h"

#include "plugins/common/host_numbers.h"

#include <algorithm>
#include <cstdint>

namespace kelvarine {

// Builds a block's transport context from the render time stamp and up to three host callbacks.
// Each callback is asked on its own: one that is null or returns a non-zero status leaves its
// fields and flags as they were. State bits are only ever OR-ed in, so the reset at the start is
// what drops bits from an earlier block. The transport callback comes last and replaces the sample
// position first taken from the time stamp.
bool readAuHostTransport(const HostCallbackInfo& cb, Float64 sampleTime, Float64 rate,
                         BridgeProcessContext& c) {
    c = BridgeProcessContext{};
    c.sampleRate = rate;
    c.projectTimeSamples = truncated64(sampleTime);
    bool any = false;
    void* user = cb.hostUserData;
    if (cb.beatAndTempoProc != nullptr) {
        // These starting values survive when a callback returns success without writing an output.
        Float64 beat = 0, tempo = 120;
        if (cb.beatAndTempoProc(user, &beat, &tempo) == 0) {
            c.projectTimeMusic = beat;
            c.tempo = tempo;
            c.state |= kTransportProjectTimeMusicValid | kTransportTempoValid;
            any = true;
        }
    }
    if (cb.musicalTimeLocationProc != nullptr) {
        UInt32 offset = 0, denominator = 4;
        Float32 numerator = 4.0f;
        Float64 downBeat = 0;
        if (cb.musicalTimeLocationProc(user, &offset, &numerator, &denominator, &downBeat) == 0) {
            // The cap comes before the signed cast: an offset of 3000000000 becomes 2147483647,
            // not a negative count.
            c.samplesToNextClock = int32_t(std::min<UInt32>(offset, INT32_MAX));
            c.timeSigNumerator = truncated32(numerator, 4);
            c.timeSigDenominator = int32_t(std::min<UInt32>(denominator, INT32_MAX));
            c.barPositionMusic = downBeat;
            c.state |= kTransportBarPositionValid | kTransportTimeSigValid;
            any = true;
        }
    }
    if (cb.transportStateProc2 != nullptr) {
        Boolean playing = false, recording = false, changed = false, cycling = false;
        Float64 sample = sampleTime, cycleStart = 0, cycleEnd = 0;
        if (cb.transportStateProc2(user, &playing, &recording, &changed, &sample, &cycling,
                                   &cycleStart, &cycleEnd) == 0) {
            c.projectTimeSamples = truncated64(sample);
            c.cycleStartMusic = cycleStart;
            c.cycleEndMusic = cycleEnd;
            // The cycle bounds are marked valid even while cycling is off; kTransportCycleActive
            // separately tells whether the loop is running.
            c.state |= kTransportCycleValid;
            if (changed) {
                c.state |= kTransportChanged;
            }
            if (playing) {
                c.state |= kTransportPlaying;
            }
            if (cycling) {
                c.state |= kTransportCycleActive;
            }
            if (recording) {
                c.state |= kTransportRecording;
            }
            any = true;
        }
    }
    return any;
}

} // namespace kelvarine
