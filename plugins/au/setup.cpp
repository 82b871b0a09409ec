// BridgeAUInstance's set-up: the rate and slice size a new host starts with, initialisation and
// reset, the buses (formats, sample rates, element counts, connections and render callbacks),
// the DAW's host callbacks and the unit-wide values (slice size, bypass, in-place and offline
// processing, latency and tail). Main thread.
#include "plugins/au/bridge_instance.h"

#include "core/host_launch.h"
#include "core/messages.h"
#include "plugins/common/au_property_rules.h"
#include "plugins/common/host_numbers.h"

#include <algorithm>
#include <cstring>

namespace kelvarine {

// Answers the DAW's set-up queries from values cached in the instance, and passes on to the host
// process the changes it has to act on. getProperty and setProperty offer a property here first,
// and kNotThisRole sends it on to the next role. A full format or a bus count goes to the host
// first and enters the bus lists once accepted, under blockMutex_ because render reads them. The
// lists outlive a lost host, so startSetup can give its successor the first output's rate, or else
// the first input's. While initialized_ is set, rate, format and bus count are refused.
HostStartSetup BridgeAUInstance::startSetup() const {
    const AudioStreamBasicDescription* format = !outputBuses_.empty()  ? &outputBuses_[0].format
                                                : !inputBuses_.empty() ? &inputBuses_[0].format
                                                                       : nullptr;
    if (format == nullptr) {
        return {};
    }
    return checkedStartSetup(format->mSampleRate, maxFramesPerSlice_.load());
}

// The epoch is raised before anything can fail, so it moves even when no host is connected.
// initialized_ is set only after the host accepts, and a restart reads that flag to decide whether
// the new host must be initialised too.
OSStatus BridgeAUInstance::initialize() {
    renderEpoch_.fetch_add(1);
    if (!host_.isConnected()) {
        return kAudioUnitErr_Uninitialized;
    }
    const auto answer = send(
        AuInitializeRequest{int32_t(maxFramesPerSlice_.load()),
                            outputBuses_.empty() ? 44100.0 : outputBuses_[0].format.mSampleRate});
    if (!answer.ok()) {
        // A refusal by the host keeps its own status; a request that got no answer reads as
        // uninitialised.
        return answer.answered ? answer.status : kAudioUnitErr_Uninitialized;
    }
    // A short answer still counts as success, but its missing fields would read as 0, so the
    // earlier latency and tail stay.
    if (answer.complete) {
        latencySeconds_.store(answer.reply.latencySeconds);
        tailSeconds_.store(answer.reply.tailSeconds);
    }
    initialized_.store(true);
    return 0;
}

// The flag is cleared before the host is asked: even with the host lost, the DAW can change
// formats again, and a restart does not initialise the new host. With no host there is nothing
// left to undo, so that is success.
OSStatus BridgeAUInstance::uninitialize() {
    initialized_.store(false);
    renderEpoch_.fetch_add(1);
    if (!host_.isConnected()) {
        return 0;
    }
    return statusOf(send(AuUninitializeRequest{}));
}

// As in uninitialize, a missing host is no error, and the epoch moves in either case.
OSStatus BridgeAUInstance::reset(AudioUnitScope scope, AudioUnitElement element) {
    renderEpoch_.fetch_add(1);
    if (!host_.isConnected()) {
        return 0;
    }
    return statusOf(send(AuResetRequest{int32_t(scope), int32_t(element)}));
}

// Callers check scope, element and format first. The host is sent just the rate and the channel
// count, while the whole description is kept here for later reads and for the replay after a
// restart. A refusal or a missing answer returns before the cached format is touched.
OSStatus BridgeAUInstance::setStreamFormat(AudioUnitScope scope, AudioUnitElement element,
                                           const AudioStreamBasicDescription& format) {
    const auto answer = send(AuSetStreamFormatRequest{
        int32_t(scope), int32_t(element), format.mSampleRate, int32_t(format.mChannelsPerFrame)});
    if (!answer.answered) {
        return kAudioUnitErr_FormatNotSupported;
    }
    if (answer.status != 0) {
        return answer.status;
    }
    {
        // Held for the write alone and released before the listeners run: blockMutex_ is a plain
        // std::mutex, so a listener that set a bus property on this thread while it was held would
        // deadlock.
        std::lock_guard<std::mutex> lock(blockMutex_);
        if (scope == kAudioUnitScope_Input && element < inputBuses_.size()) {
            inputBuses_[element].format = format;
        } else if (scope == kAudioUnitScope_Output && element < outputBuses_.size()) {
            outputBuses_[element].format = format;
        }
    }
    notifyPropertyListeners(kAudioUnitProperty_StreamFormat, scope, element);
    return 0;
}

// A set on an input bus (a connection or a render callback): the status of its rule.
OSStatus BridgeAUInstance::inputBusRule(AudioUnitScope scope, AudioUnitElement element,
                                        const void* data, UInt32 size, size_t needed) const {
    if (scope != kAudioUnitScope_Input) {
        return kAudioUnitErr_InvalidScope;
    }
    if (element >= inputBuses_.size()) {
        return kAudioUnitErr_InvalidElement;
    }
    // A result of 0 means that the bus exists and that data holds at least the needed bytes, so
    // callers index inputBuses_ and read the value with no further test.
    return data == nullptr || size < needed ? kAudioUnitErr_InvalidPropertyValue : 0;
}

OSStatus BridgeAUInstance::getSetupProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                                            AudioUnitElement element, void* data, UInt32* size) {
    switch (id) {
    case kAudioUnitProperty_SampleRate: {
        if (*size < 8) {
            return kAudioUnitErr_InvalidPropertyValue;
        }
        // The first output's rate is the answer for the global scope and for an element out of
        // range. With outputs at 48000 and 96000, output element 1 reads 96000 and element 5 reads
        // 48000. The stream format below is stricter and reports an invalid element.
        Float64 rate = outputBuses_.empty() ? 44100.0 : outputBuses_[0].format.mSampleRate;
        if (scope == kAudioUnitScope_Output && element < outputBuses_.size()) {
            rate = outputBuses_[element].format.mSampleRate;
        } else if (scope == kAudioUnitScope_Input && element < inputBuses_.size()) {
            rate = inputBuses_[element].format.mSampleRate;
        }
        return writeAuValue(data, size, rate);
    }
    case kAudioUnitProperty_CPULoad:
        if (OSStatus rule = auGlobalRule(scope, element)) {
            return rule;
        }
        return writeAuValue(data, size, Float64(0));
    case kAudioUnitProperty_StreamFormat: {
        if (scope != kAudioUnitScope_Input && scope != kAudioUnitScope_Output) {
            return kAudioUnitErr_InvalidScope;
        }
        if (*size < sizeof(AudioStreamBasicDescription)) {
            return kAudioUnitErr_InvalidPropertyValue;
        }
        if (scope == kAudioUnitScope_Input && element < inputBuses_.size()) {
            return writeAuValue(data, size, inputBuses_[element].format);
        }
        if (scope == kAudioUnitScope_Output && element < outputBuses_.size()) {
            return writeAuValue(data, size, outputBuses_[element].format);
        }
        return kAudioUnitErr_InvalidElement;
    }
    case kAudioUnitProperty_ElementCount:
        // Global, input and output are scopes 0, 1 and 2, so this one comparison turns away group,
        // part and the scopes after them. The global scope has exactly one element.
        if (scope > kAudioUnitScope_Output) {
            return kAudioUnitErr_InvalidScope;
        }
        return writeAuValue(data, size,
                            UInt32(scope == kAudioUnitScope_Global  ? 1
                                   : scope == kAudioUnitScope_Input ? inputBuses_.size()
                                                                    : outputBuses_.size()));
    case kAudioUnitProperty_Latency:
        if (OSStatus rule = auGlobalRule(scope, element)) {
            return rule;
        }
        // As the host reports them (a block's answer, initialisation): clamped here, once.
        return writeAuValue(data, size, Float64(clampedLatencySeconds(latencySeconds_.load())));
    case kAudioUnitProperty_TailTime:
        if (OSStatus rule = auGlobalRule(scope, element)) {
            return rule;
        }
        return writeAuValue(data, size, Float64(clampedTailSeconds(tailSeconds_.load())));
    case kAudioUnitProperty_SupportedNumChannels: {
        if (OSStatus rule = auGlobalRule(scope, element)) {
            return rule;
        }
        if (channelInfos_.empty()) {
            return kAudioUnitErr_InvalidProperty;
        }
        // A record is two 16-bit counts, 4 bytes, and only whole records are copied. With three
        // records and room for 10 bytes, min(10, 12) / 4 * 4 gives 8: two records are written and
        // the size returned is 8.
        const size_t bytes = std::min<size_t>(*size, 4 * channelInfos_.size()) / 4 * 4;
        std::memcpy(data, channelInfos_.data(), bytes);
        *size = UInt32(bytes);
        return 0;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice:
        if (OSStatus rule = auGlobalRule(scope, element)) {
            return rule;
        }
        return writeAuValue(data, size, UInt32(maxFramesPerSlice_.load()));
    case kAudioUnitProperty_BypassEffect:
        if (OSStatus rule = auGlobalRule(scope, element)) {
            return rule;
        }
        return writeAuValue(data, size, UInt32(bypass_));
    case kAudioUnitProperty_LastRenderError:
        if (OSStatus rule = auGlobalRule(scope, element)) {
            return rule;
        }
        return writeAuValue(data, size, SInt32(lastRenderError_));
    case kAudioUnitProperty_InPlaceProcessing:
        if (OSStatus rule = auGlobalRule(scope, element)) {
            return rule;
        }
        return writeAuValue(data, size, UInt32(inPlaceProcessing_));
    case kAudioUnitProperty_OfflineRender:
        if (OSStatus rule = auGlobalRule(scope, element)) {
            return rule;
        }
        return writeAuValue(data, size, UInt32(offlineRender_.load()));
    default:
        return kNotThisRole;
    }
}

OSStatus BridgeAUInstance::setSetupProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                                            AudioUnitElement element, const void* data,
                                            UInt32 size) {
    switch (id) {
    case kAudioUnitProperty_MakeConnection: {
        if (OSStatus rule = inputBusRule(scope, element, data, size, sizeof(AudioUnitConnection))) {
            return rule;
        }
        // The bus is copied under the lock so that its source can be asked for a format after the
        // lock is released. The setProperty call below ends in setStreamFormat, which takes
        // blockMutex_ itself and would deadlock if it were still held.
        AuInputBus source;
        {
            std::lock_guard<std::mutex> lock(blockMutex_);
            inputBuses_[element].connect(auValueAt<AudioUnitConnection>(data));
            source = inputBuses_[element];
        }
        AudioStreamBasicDescription f{};
        if (source.connectedFormat(f)) {
            // Going through setProperty applies the usual format rules. The result is not passed
            // on: the connection stands even if the format is refused, as it is while the unit is
            // initialised.
            setProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, element, &f,
                        sizeof f);
        }
        return 0;
    }
    case kAudioUnitProperty_SampleRate: {
        if (initialized_.load()) {
            return kAudioUnitErr_Initialized;
        }
        // The order matters: the pointer and the size are tested before auValueAt reads 8 bytes
        // from data.
        if (data == nullptr || size < 8 || auValueAt<Float64>(data) <= 0) {
            return kAudioUnitErr_InvalidPropertyValue;
        }
        // A rate for the global scope is accepted but changes no bus; rates are kept per input and
        // output.
        if (scope == kAudioUnitScope_Global) {
            return 0;
        }
        if (scope != kAudioUnitScope_Input && scope != kAudioUnitScope_Output) {
            return kAudioUnitErr_InvalidScope;
        }
        auto* bus = scope == kAudioUnitScope_Input
                        ? (element < inputBuses_.size() ? &inputBuses_[element].format : nullptr)
                        : (element < outputBuses_.size() ? &outputBuses_[element].format : nullptr);
        if (bus == nullptr) {
            return 0;
        }
        // The copy keeps the bus's channel count and other fields, so that only the rate differs
        // in the format sent to the host.
        AudioStreamBasicDescription f = *bus;
        f.mSampleRate = auValueAt<Float64>(data);
        {
            // This inner scope must close before setStreamFormat, which locks the same mutex.
            std::lock_guard<std::mutex> lock(blockMutex_);
            bus->mSampleRate = f.mSampleRate;
        }
        return setStreamFormat(scope, element, f);
    }
    case kAudioUnitProperty_StreamFormat: {
        if (initialized_.load()) {
            return kAudioUnitErr_Initialized;
        }
        if (data == nullptr || size < sizeof(AudioStreamBasicDescription)) {
            return kAudioUnitErr_InvalidPropertyValue;
        }
        const auto f = auValueAt<AudioStreamBasicDescription>(data);
        if (!acceptedAuStreamFormat(f)) {
            return kAudioUnitErr_FormatNotSupported;
        }
        if (scope != kAudioUnitScope_Input && scope != kAudioUnitScope_Output) {
            return kAudioUnitErr_InvalidScope;
        }
        // setStreamFormat would skip its cache write for a missing bus without an error, so the
        // range is checked here, before the host is asked.
        if (element >=
            (scope == kAudioUnitScope_Input ? inputBuses_.size() : outputBuses_.size())) {
            return kAudioUnitErr_InvalidElement;
        }
        return setStreamFormat(scope, element, f);
    }
    case kAudioUnitProperty_ElementCount: {
        if (initialized_.load()) {
            return kAudioUnitErr_Initialized;
        }
        if (data == nullptr || size < 4) {
            return kAudioUnitErr_InvalidPropertyValue;
        }
        if (scope != kAudioUnitScope_Input && scope != kAudioUnitScope_Output) {
            return kAudioUnitErr_InvalidScope;
        }
        // Capped before sending, so that the host and the bus list end up with the same count; a
        // larger request succeeds with the capped one.
        const UInt32 count = std::min(auValueAt<UInt32>(data), kMaxBusesKept);
        const auto answer = send(AuSetElementCountRequest{int32_t(scope), count});
        if (!answer.ok()) {
            return answer.answered ? answer.status : kAudioUnitErr_InvalidPropertyValue;
        }
        // Locked only once the host has accepted, so render is not held up during the request.
        // Resizing keeps the remaining buses as they are, drops those past the new count and adds
        // default ones when growing.
        std::lock_guard<std::mutex> lock(blockMutex_);
        if (scope == kAudioUnitScope_Input) {
            inputBuses_.resize(count);
        } else {
            outputBuses_.resize(count);
        }
        return 0;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice:
        if (OSStatus rule = auGlobalRule(scope, element)) {
            return rule;
        }
        if (data == nullptr || size < 4) {
            return kAudioUnitErr_InvalidPropertyValue;
        }
        // No message is sent here: the host gets the value with the next initialize, or through
        // startSetup when a new one is launched.
        maxFramesPerSlice_.store(auValueAt<UInt32>(data));
        notifyPropertyListeners(id, kAudioUnitScope_Global, 0);
        return 0;
    case kAudioUnitProperty_BypassEffect: {
        if (OSStatus rule = auGlobalRule(scope, element)) {
            return rule;
        }
        if (data == nullptr || size < 4) {
            return kAudioUnitErr_InvalidPropertyValue;
        }
        bypass_ = auValueAt<UInt32>(data);
        // The answer is not checked. The value is kept and the listeners are told even when the
        // host is lost, and reads come from bypass_.
        ask(AuSetBypassRequest{bypass_});
        notifyPropertyListeners(id, kAudioUnitScope_Global, element);
        return 0;
    }
    case kAudioUnitProperty_SetRenderCallback: {
        if (OSStatus rule =
                inputBusRule(scope, element, data, size, sizeof(AURenderCallbackStruct))) {
            return rule;
        }
        // Render reads the bus lists, so the callback is swapped under the lock. It stays in this
        // process; the host is not told.
        std::lock_guard<std::mutex> lock(blockMutex_);
        inputBuses_[element].setRenderCallback(auValueAt<AURenderCallbackStruct>(data));
        return 0;
    }
    case kAudioUnitProperty_HostCallbacks: {
        if (data == nullptr || size < sizeof(HostCallbackInfo)) {
            return kAudioUnitErr_InvalidPropertyValue;
        }
        // The struct and its flag change under one hold of the lock, so code holding blockMutex_
        // never sees the flag set before the callbacks are in place.
        std::lock_guard<std::mutex> lock(blockMutex_);
        hostCallbacks_ = auValueAt<HostCallbackInfo>(data);
        hostCallbacksSet_ = true;
        return 0;
    }
    case kAudioUnitProperty_InPlaceProcessing:
    case kAudioUnitProperty_OfflineRender:
        if (OSStatus rule = auGlobalRule(scope, element)) {
            return rule;
        }
        if (data == nullptr || size < 4) {
            return kAudioUnitErr_InvalidPropertyValue;
        }
        // Both values are kept on this side only, with no request to the host.
        if (id == kAudioUnitProperty_InPlaceProcessing) {
            inPlaceProcessing_ = auValueAt<UInt32>(data);
        } else {
            offlineRender_.store(auValueAt<UInt32>(data));
        }
        notifyPropertyListeners(id, kAudioUnitScope_Global, element);
        return 0;
    default:
        // Read-only properties such as latency land here too; the state role does not take them
        // either, so setProperty ends with an invalid property error.
        return kNotThisRole;
    }
}

} // namespace kelvarine
