// The block an Audio Unit (the wrapper or the rack) hands the DAW when it cannot render one of
// its own, for example while the main thread holds the block lock: silence in every buffer of the
// DAW's list and the render flags saying so. The audio thread; nothing allocated.
#pragma once

#include "platform/audiounit/audio_unit.h"

#include <cstddef>
#include <cstring>

namespace kelvarine {

// Every buffer of the list zeroed where it has memory and sized to the block; flags (when
// given) gain kAudioUnitRenderAction_OutputIsSilence.
inline void renderAuSilentBlock(AudioUnitRenderActionFlags* flags, AudioBufferList* data,
                                UInt32 frames) {
    for (UInt32 b = 0; b < data->mNumberBuffers; ++b) {
        AudioBuffer& buf = data->mBuffers[b];
        if (buf.mData != nullptr && frames > 0) {
            std::memset(buf.mData, 0, size_t(frames) * 4);
        }
        buf.mDataByteSize = frames * 4;
    }
    if (flags != nullptr) {
        *flags |= kAudioUnitRenderAction_OutputIsSilence;
    }
}

} // namespace kelvarine
