// BridgeRackAUInstance's set-up: the channel configurations, initialisation and reset, the
// buses' formats and sample rates, connections and render callbacks, the DAW's host callbacks
// and the unit-wide values (slice size, bypass, quality, in-place and offline processing,
// latency and tail from the rack session). Main thread; whatever render reads is changed
// under the block lock or is atomic.
#include "rack/au/bridge_rack_au_instance.h"

#include "plugins/common/au_property_rules.h"
#include "plugins/common/host_notices.h"

#include <algorithm>
#include <cstring>

namespace kelvarine {

// Holds the unit's formats, rates and unit-wide values and hands them to the rack session. While
// the unit is uninitialised the setters store bus formats and rates, checking channel counts
// against channelConfigs_. initialize checks the pair once more, gives the session the rate, slice
// size and offline flag, and starts processing; from then until uninitialize, format and rate
// changes are refused. Bypass goes to the session at once, while slice size and offline mode reach
// it at the next initialize. Bus changes are made under blockMutex_, and listeners are called
// after it is released.
Float64 BridgeRackAUInstance::outputRate() const {
    return outputs_.empty() ? 44100 : outputs_[0].mSampleRate;
}

// Each side is tested on its own, with -1 matching any count, and one matching pair is enough. For
// an instrument, 0 in and 1 out fails {0, 2} but passes {0, 1}, while 0 in and 3 out matches
// neither.
bool BridgeRackAUInstance::channelConfigAllows(int32_t in, int32_t out) const {
    for (const AUChannelInfo& c : channelConfigs_) {
        if ((c.inChannels == -1 || c.inChannels == in) &&
            (c.outChannels == -1 || c.outChannels == out)) {
            return true;
        }
    }
    return false;
}

OSStatus BridgeRackAUInstance::initialize() {
    serviceMainQueue();
    // A missing input bus counts as 0 channels, which is what an instrument's pairs expect.
    const int32_t a = inputs_.empty() ? 0 : int32_t(inputs_[0].format.mChannelsPerFrame);
    const int32_t b = outputs_.empty() ? 2 : int32_t(outputs_[0].mChannelsPerFrame);
    // Refused before any state changes, so a failed call leaves the unit uninitialised and its
    // formats still open to change.
    if (!channelConfigAllows(a, b)) {
        return kAudioUnitErr_FormatNotSupported;
    }
    initialized_.store(true);
    // The rate and block size go in before processing is switched on. The clamp keeps a slice size
    // above INT32_MAX from turning negative in the signed argument: 4096 passes unchanged,
    // 0xFFFFFFFF becomes 2147483647.
    session_.setSampleRateAndBlockSize(
        outputRate(), int32_t(std::min<UInt32>(maxFramesPerSlice_.load(), INT32_MAX)),
        offlineRender_ != 0);
    session_.setActiveProcessing(true);
    return noErr;
}

OSStatus BridgeRackAUInstance::uninitialize() {
    serviceMainQueue();
    // The flag drops before processing stops, and it also reopens the formats and rates to change.
    initialized_.store(false);
    session_.setActiveProcessing(false);
    return noErr;
}

// Restarts processing by switching it off and on, for the whole unit whatever the scope or
// element. The formats and initialized_ stay as they are, and an uninitialised unit has nothing to
// restart.
OSStatus BridgeRackAUInstance::reset(AudioUnitScope, AudioUnitElement) {
    if (initialized_) {
        session_.setActiveProcessing(false);
        session_.setActiveProcessing(true);
    }
    return noErr;
}

OSStatus BridgeRackAUInstance::setSampleRate(AudioUnitScope scope, AudioUnitElement elem,
                                             Float64 rate) {
    if (initialized_) {
        return kAudioUnitErr_Initialized;
    }
    // Written as a negation so that NaN, which fails every comparison, is refused along with zero
    // and negative rates.
    if (!(rate > 0)) {
        return kAudioUnitErr_InvalidPropertyValue;
    }
    // The global scope stands for the whole unit, so every bus on both sides gets the rate.
    if (scope == kAudioUnitScope_Global) {
        std::lock_guard<std::mutex> lock(blockMutex_);
        for (auto& in : inputs_) {
            in.format.mSampleRate = rate;
        }
        for (auto& out : outputs_) {
            out.mSampleRate = rate;
        }
        return noErr;
    }
    if (scope == kAudioUnitScope_Input && elem < inputs_.size()) {
        std::lock_guard<std::mutex> lock(blockMutex_);
        inputs_[elem].format.mSampleRate = rate;
    } else if (scope == kAudioUnitScope_Output && elem < outputs_.size()) {
        std::lock_guard<std::mutex> lock(blockMutex_);
        outputs_[elem].mSampleRate = rate;
    } else {
        return kAudioUnitErr_InvalidScope;
    }
    // The rate is a field of the stream format, so that is the property announced. The lock guards
    // above have ended by now, so a listener may call back into a setter that takes blockMutex_.
    notifyPropertyListeners(kAudioUnitProperty_StreamFormat, scope, elem);
    return noErr;
}

// Relies on the caller for a valid elem: setProperty has already put it through propertyInfo. The
// new channel count is judged together with the count now on the other side, so a host changing
// both sides needs each step to be an allowed pair.
OSStatus BridgeRackAUInstance::setStreamFormat(AudioUnitScope scope, AudioUnitElement elem,
                                               const AudioStreamBasicDescription& f) {
    if (initialized_) {
        return kAudioUnitErr_Initialized;
    }
    if (!acceptedAuStreamFormat(f)) {
        return kAudioUnitErr_FormatNotSupported;
    }
    // Clamped so that a huge unsigned count cannot become -1 or another negative number in the
    // signed comparison.
    const int32_t channels = int32_t(std::min<UInt32>(f.mChannelsPerFrame, INT32_MAX));
    if (scope == kAudioUnitScope_Output) {
        const int32_t in = inputs_.empty() ? 0 : int32_t(inputs_[0].format.mChannelsPerFrame);
        if (!channelConfigAllows(in, channels)) {
            return kAudioUnitErr_FormatNotSupported;
        }
        // The checks come before the lock, which is held just for the assignment; a render block
        // that finds it taken goes silent, so it must stay short.
        std::lock_guard<std::mutex> lock(blockMutex_);
        outputs_[elem] = f;
    } else {
        const int32_t out = outputs_.empty() ? 2 : int32_t(outputs_[0].mChannelsPerFrame);
        if (!channelConfigAllows(channels, out)) {
            return kAudioUnitErr_FormatNotSupported;
        }
        std::lock_guard<std::mutex> lock(blockMutex_);
        inputs_[elem].format = f;
    }
    notifyPropertyListeners(kAudioUnitProperty_StreamFormat, scope, elem);
    return noErr;
}

// Reads need no lock here: the formats are changed on the main thread, where this also runs, and
// render only reads them.
OSStatus BridgeRackAUInstance::getSetupProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                                                AudioUnitElement elem, void* data, UInt32* size) {
    switch (id) {
    case kAudioUnitProperty_SampleRate: {
        if (!data || !size || *size < 8) {
            return kAudioUnitErr_InvalidPropertyValue;
        }
        Float64 rate = 0;
        if (scope == kAudioUnitScope_Global) {
            if (outputs_.empty()) {
                return kAudioUnitErr_InvalidElement;
            }
            // The unit-wide rate is read from the first output, the same one outputRate uses.
            rate = outputs_[0].mSampleRate;
        } else {
            rate = scope == kAudioUnitScope_Input ? inputs_[elem].format.mSampleRate
                                                  : outputs_[elem].mSampleRate;
        }
        return writeAuValue(data, size, rate);
    }
    case kAudioUnitProperty_CPULoad:
        return writeAuValue(data, size, Float64(0));
    case kAudioUnitProperty_StreamFormat:
        return writeAuValue(data, size,
                            scope == kAudioUnitScope_Input ? inputs_[elem].format : outputs_[elem]);
    case kAudioUnitProperty_ElementCount:
        return writeAuValue(data, size,
                            scope == kAudioUnitScope_Global  ? UInt32(1)
                            : scope == kAudioUnitScope_Input ? UInt32(inputs_.size())
                                                             : UInt32(outputs_.size()));
    case kAudioUnitProperty_Latency: {
        const Float64 rate = outputRate();
        // The session counts latency in samples and the property is in seconds: 441 samples at
        // 44100 Hz give 0.01. A rate of zero gives 0 instead of a division by zero.
        return writeAuValue(data, size, rate > 0 ? Float64(session_.latencySamples()) / rate : 0.0);
    }
    case kAudioUnitProperty_SupportedNumChannels: {
        if (!data || !size) {
            return kAudioUnitErr_InvalidPropertyValue;
        }
        // Copies only whole pairs that fit and then reports the bytes written. With an
        // instrument's two 4-byte pairs, a 6-byte buffer receives one pair and the size becomes 4.
        const size_t n = std::min<size_t>(*size / sizeof(AUChannelInfo), channelConfigs_.size());
        std::memcpy(data, channelConfigs_.data(), n * sizeof(AUChannelInfo));
        *size = UInt32(n * sizeof(AUChannelInfo));
        return noErr;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice:
        return writeAuValue(data, size, maxFramesPerSlice_.load());
    case kAudioUnitProperty_TailTime:
        // Already in seconds, so unlike the latency it is not divided by the rate.
        return writeAuValue(data, size, Float64(session_.tailSeconds()));
    case kAudioUnitProperty_BypassEffect:
        return writeAuValue(data, size, bypass_);
    case kAudioUnitProperty_LastRenderError:
        return writeAuValue(data, size, lastRenderError_);
    case kAudioUnitProperty_RenderQuality:
        return writeAuValue(data, size, renderQuality_);
    case kAudioUnitProperty_InPlaceProcessing:
        return writeAuValue(data, size, inPlaceProcessing_);
    case kAudioUnitProperty_OfflineRender:
        return writeAuValue(data, size, offlineRender_);
    default:
        return kNotThisRole;
    }
}

// Values for buses and host callbacks are read into locals first, so malformed data is refused
// before the lock is taken or shared state is touched.
OSStatus BridgeRackAUInstance::setSetupProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                                                AudioUnitElement elem, const void* data,
                                                UInt32 size) {
    switch (id) {
    case kAudioUnitProperty_MakeConnection: {
        AudioUnitConnection c{};
        if (!readAuValue(data, size, c)) {
            return kAudioUnitErr_InvalidPropertyValue;
        }
        AuInputBus bus;
        {
            std::lock_guard<std::mutex> lock(blockMutex_);
            inputs_[elem].connect(c);
            // The bus is copied so that its source can be asked for a format after the lock is
            // released. setStreamFormat locks blockMutex_ itself, and calling it with the lock
            // held would deadlock, as std::mutex is not recursive.
            bus = inputs_[elem];
        }
        AudioStreamBasicDescription source{};
        if (bus.connectedFormat(source)) {
            // The input takes on the source's format when the usual checks allow it. The
            // connection stands either way.
            setStreamFormat(kAudioUnitScope_Input, elem, source);
        }
        return noErr;
    }
    case kAudioUnitProperty_SampleRate: {
        // Checked ahead of the data, so an initialised unit answers with this status even when the
        // value is malformed.
        if (initialized_) {
            return kAudioUnitErr_Initialized;
        }
        Float64 rate = 0;
        if (!readAuValue(data, size, rate)) {
            return kAudioUnitErr_InvalidPropertyValue;
        }
        return setSampleRate(scope, elem, rate);
    }
    case kAudioUnitProperty_StreamFormat: {
        if (initialized_) {
            return kAudioUnitErr_Initialized;
        }
        AudioStreamBasicDescription f{};
        if (!readAuValue(data, size, f)) {
            return kAudioUnitErr_InvalidPropertyValue;
        }
        return setStreamFormat(scope, elem, f);
    }
    case kAudioUnitProperty_MaximumFramesPerSlice: {
        UInt32 frames = 0;
        if (!readAuValue(data, size, frames)) {
            return kAudioUnitErr_InvalidPropertyValue;
        }
        // Atomic because render reads it without waiting for the main thread. The session gets the
        // value from initialize.
        maxFramesPerSlice_.store(frames);
        notifyPropertyListeners(id, scope, elem);
        return noErr;
    }
    case kAudioUnitProperty_BypassEffect:
        if (!readAuValue(data, size, bypass_)) {
            return kAudioUnitErr_InvalidPropertyValue;
        }
        // Passed on straight away, so bypass can be switched while the unit is processing.
        session_.setBypassed(bypass_ != 0);
        notifyPropertyListeners(id, scope, elem);
        return noErr;
    case kAudioUnitProperty_SetRenderCallback: {
        AURenderCallbackStruct cb{};
        if (!readAuValue(data, size, cb)) {
            return kAudioUnitErr_InvalidPropertyValue;
        }
        // Render reads the bus's source under the same lock, so it cannot meet a half-written
        // callback and its context.
        std::lock_guard<std::mutex> lock(blockMutex_);
        inputs_[elem].setRenderCallback(cb);
        return noErr;
    }
    case kAudioUnitProperty_HostCallbacks: {
        HostCallbackInfo callbacks{};
        if (!readAuValue(data, size, callbacks)) {
            return kAudioUnitErr_InvalidPropertyValue;
        }
        // The struct and its flag change under one lock, so render never sees the flag set beside
        // callbacks that are only partly copied.
        std::lock_guard<std::mutex> lock(blockMutex_);
        hostCallbacks_ = callbacks;
        hostCallbacksSet_ = true;
        return noErr;
    }
    case kAudioUnitProperty_RenderQuality:
        return readAuValue(data, size, renderQuality_)
                   ? OSStatus(noErr)
                   : OSStatus(kAudioUnitErr_InvalidPropertyValue);
    case kAudioUnitProperty_InPlaceProcessing:
        return readAuValue(data, size, inPlaceProcessing_)
                   ? OSStatus(noErr)
                   : OSStatus(kAudioUnitErr_InvalidPropertyValue);
    case kAudioUnitProperty_OfflineRender:
        // Only stored here; initialize turns any non-zero value into the session's offline flag.
        return readAuValue(data, size, offlineRender_)
                   ? OSStatus(noErr)
                   : OSStatus(kAudioUnitErr_InvalidPropertyValue);
    default:
        return kNotThisRole;
    }
}

} // namespace kelvarine
