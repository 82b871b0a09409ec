// The DAW's transport as an Audio Unit reads it through the host callbacks the DAW set, made
// into the block's transport context, for the Audio Unit wrapper and the Audio Unit rack.
// Every number the DAW answers is clamped before it becomes an integer.
#pragma once

#include "core/shm_layout.h"
#include "platform/audiounit/audio_unit_properties.h"

namespace kelvarine {

// The audio thread. The context of a block at sampleTime and rate: the callbacks that answer
// fill what they report, with the valid flags of what they filled (the tempo and beat, the
// bar position and time signature, the cycle) and the play, record, cycle and changed
// states. True when at least one callback answered; without one the context holds only the
// rate and the time stamp's sample position.
bool readAuHostTransport(const HostCallbackInfo& callbacks, Float64 sampleTime, Float64 rate,
                         BridgeProcessContext& context);

} // namespace kelvarine
