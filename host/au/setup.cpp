// The Audio Unit hosting session's set-up (main thread): the DAW's rate and slice size from
// the launch given to the unit when it is opened, and the requests initialising, resetting,
// stream formats, element counts and bypass.
#include "core/records/catalogue.h"
#include "host/au/properties.h"
#include "host/au/session.h"
#include "host/common/launch_setup.h"

#include <algorithm>
#include <utility>

namespace kelvarine {
namespace {

// Given to the unit when a stream format request has no positive rate.
constexpr Float64 kDefaultStreamRate = 44100.0;

} // namespace

// Loops over the element counts already stored in the session, so they must be read from the unit
// first, as openUnit does; while both are 0 no stream format is touched. It takes no lock because
// openUnit calls it before the session runs.
void AuSession::applyLaunchSetup() {
    const LaunchAudioSetup& launch = launchAudioSetup();
    if (launch.sampleRateGiven) {
        for (const auto& [scope, count] : {std::pair{kAudioUnitScope_Input, inputElementCount},
                                           std::pair{kAudioUnitScope_Output, outputElementCount}}) {
            for (UInt32 element = 0; element < count; ++element) {
                AudioStreamBasicDescription format{};
                // The whole format is read first so that only its rate changes on the way back. A
                // failed read skips the element, as the zeroed format would otherwise be written
                // to it. With a launch rate of 48000, an element at 44100 is set and one already
                // at 48000 is left alone.
                if (getAuProperty(unit, kAudioUnitProperty_StreamFormat, scope, element, format) ==
                        noErr &&
                    format.mSampleRate != launch.sampleRate) {
                    format.mSampleRate = launch.sampleRate;
                    setAuProperty(unit, kAudioUnitProperty_StreamFormat, scope, element, format);
                }
            }
        }
    }
    if (launch.maxBlockSizeGiven) {
        // setAuProperty sends sizeof(T) bytes, so the cast fixes the size at the 4 bytes this
        // property takes.
        setAuProperty(unit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0,
                      UInt32(launch.maxBlockSize));
    }
}

// The slice size goes in before AudioUnitInitialize, since a unit sizes its buffers there. The
// rate is only recorded in the session, even if initialising then fails; the unit gets its rate
// through the stream formats.
AnswerTo<AuInitializeRequest> AuSession::handle(const Received<AuInitializeRequest>& in) {
    StateLock lock(stateMutex);
    if (!lock) {
        return {kAudioUnitErr_CannotDoInCurrentContext}; // stuck in a render
    }
    if (in.record.maxFramesPerSlice != 0) {
        setAuProperty(unit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0,
                      UInt32(in.record.maxFramesPerSlice));
    }
    if (in.record.sampleRate > 0) {
        sampleRate = in.record.sampleRate;
    }
    const OSStatus status = AudioUnitInitialize(unit);
    if (status == noErr) {
        // Left as it was on failure; releasePlugin reads it to decide whether the unit must be
        // uninitialised before disposal.
        initialized.store(true);
    }
    // Read after initialising, when a unit may first know them; a failed read gives 0.
    return {status, AuInitializeReply{readAuSeconds(unit, kAudioUnitProperty_Latency),
                                      readAuSeconds(unit, kAudioUnitProperty_TailTime)}};
}

AnswerTo<AuUninitializeRequest> AuSession::handle(const Received<AuUninitializeRequest>&) {
    StateLock lock(stateMutex);
    if (!lock) {
        return {kAudioUnitErr_CannotDoInCurrentContext}; // stuck in a render
    }
    const OSStatus status = AudioUnitUninitialize(unit);
    // Cleared whatever the status, so releasePlugin does not uninitialise a second time.
    initialized.store(false);
    return {status};
}

AnswerTo<AuResetRequest> AuSession::handle(const Received<AuResetRequest>& in) {
    StateLock lock(stateMutex);
    if (!lock) {
        return {kAudioUnitErr_CannotDoInCurrentContext}; // stuck in a render
    }
    return {
        AudioUnitReset(unit, AudioUnitScope(in.record.scope), AudioUnitElement(in.record.element))};
}

// Checks for the unit itself because needsUnit lets this request through without one.
AnswerTo<AuSetStreamFormatRequest> AuSession::handle(const Received<AuSetStreamFormatRequest>& in) {
    if (!in.complete || unit == nullptr) {
        return {kAudio_ParamError};
    }
    const AuSetStreamFormatRequest& request = in.record;
    AudioStreamBasicDescription format{};
    format.mSampleRate = request.sampleRate > 0 ? request.sampleRate : kDefaultStreamRate;
    format.mFormatID = kAudioFormatLinearPCM;
    // Non-interleaved: the byte fields describe one channel, so they stay 4 whatever the channel
    // count. Two channels of 512 frames are two buffers of 2048 bytes.
    format.mFormatFlags = kAudioFormatFlagsNativeFloatPackedNonInterleaved;
    format.mBytesPerPacket = 4;
    format.mFramesPerPacket = 1;
    format.mBytesPerFrame = 4;
    format.mChannelsPerFrame = UInt32(request.channels);
    format.mBitsPerChannel = 32;
    StateLock lock(stateMutex);
    if (!lock) {
        return {kAudioUnitErr_CannotDoInCurrentContext}; // stuck in a render
    }
    const OSStatus status =
        setAuProperty(unit, kAudioUnitProperty_StreamFormat, AudioUnitScope(request.scope),
                      AudioUnitElement(request.element), format);
    // The default rate is not recorded: a request with rate 0 sets the unit to 44100 while a
    // session at 48000 keeps 48000.
    if (status == noErr && request.sampleRate > 0) {
        sampleRate = request.sampleRate;
    }
    return {status};
}

// Takes no stateMutex, so it does not wait for a block in progress.
AnswerTo<AuSetBypassRequest> AuSession::handle(const Received<AuSetBypassRequest>& in) {
    const UInt32 bypass = in.record.bypass;
    return {
        setAuProperty(unit, kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, bypass)};
}

AnswerTo<AuSetElementCountRequest> AuSession::handle(const Received<AuSetElementCountRequest>& in) {
    const AudioUnitScope scope = AudioUnitScope(in.record.scope);
    const UInt32 count = in.record.count;
    // Never under a block that is rendering.
    StateLock lock(stateMutex);
    if (!lock) {
        return {kAudioUnitErr_CannotDoInCurrentContext}; // stuck in a render
    }
    // The unit gets the count uncut; only the session's copy is bounded. For 300 the unit is asked
    // for 300 and the session works with 256.
    const OSStatus status = setAuProperty(unit, kAudioUnitProperty_ElementCount, scope, 0, count);
    if (status == noErr) {
        const UInt32 kept = std::min<UInt32>(count, kMaxHostedElements);
        if (scope == kAudioUnitScope_Output) {
            outputElementCount = kept;
        } else if (scope == kAudioUnitScope_Input) {
            inputElementCount = kept;
            // Elements just added have no render callback yet, so it is installed again on all
            // kept inputs while the lock still holds off rendering.
            if (kept != 0) {
                installInputCallbacks(kept);
            }
        }
    }
    return {status};
}

} // namespace kelvarine
