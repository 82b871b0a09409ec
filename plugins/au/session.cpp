// BridgeAUInstance's life and host link: the component's Open, the start and stop of the host with
// its description, host events, a lost host and "Restart Plugin"; the property rules with the
// dispatch of each property to the role that keeps it (setup, parameters, state, editor), and
// the DAW's listeners.
#include "plugins/au/bridge_instance.h"

#include "core/messages.h"
#include "platform/audiounit/au_listener.h"
#include "platform/audiounit/music_device.h"
#include "plugins/common/au_property_rules.h"
#include "plugins/common/host_numbers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

namespace kelvarine {

namespace {

std::string hexCode(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", v);
    return buf;
}

// The wrapper's hosts: the host events of the Audio Unit range reach the instance.
const PluginHostKind kAuHostKind{kAuShmPrefix, &gAuShmCounter, EVT_BEGIN_EDIT,
                                 EVT_PROPERTY_CHANGED};

} // namespace

BridgeAUInstance::BridgeAUInstance(BridgeManifest manifest, std::string bundlePath,
                                   const AudioComponentDescription* description)
    : PluginSession(kAuHostKind, std::move(manifest), std::move(bundlePath)) {
    if (description != nullptr) {
        componentDescription_ = *description;
    }
    scratch_.assign(kScratchSamples, 0.0f);
    outputScratch_.assign(size_t(kMaxChannels) * kMaxBlockFrames, 0.0f);
    inputBufferListStorage_.assign(
        offsetof(AudioBufferList, mBuffers) + size_t(kMaxChannels) * sizeof(AudioBuffer), 0);
}

BridgeAUInstance::~BridgeAUInstance() {
    forgetContainers();
    alive_->store(false);
    detachUI();
    {
        std::lock_guard<std::mutex> lock(blockMutex_);
        shutdownHost();
    }
    releasePresetNames();
    if (presentPresetName_ != nullptr) {
        CFRelease(presentPresetName_);
    }
}

// ---- the component's Open ----

OSStatus BridgeAUInstance::open(AudioComponentInstance instance) {
    componentInstance_ = instance;
    return launchHost() ? 0 : -66749;
}

// ---- host link ----

std::string BridgeAUInstance::hostedClassId() const {
    auto pick = [](uint32_t fromDescription, uint32_t fromManifest) {
        return fromDescription != 0 ? fromDescription : fromManifest;
    };
    return hexCode(pick(componentDescription_.componentType, manifest_.auType)) + "_" +
           hexCode(pick(componentDescription_.componentSubType, manifest_.auSubtype)) + "_" +
           hexCode(pick(componentDescription_.componentManufacturer, manifest_.auManufacturer));
}

bool BridgeAUInstance::launchHost() {
    std::lock_guard<std::mutex> lock(blockMutex_);
    return launchHostLocked();
}

// With blockMutex_ held.
bool BridgeAUInstance::launchHostLocked() {
    HostedTarget target = manifestTarget("au", hostedClassId());
    target.startSetup = startSetup();
    HostAnswerTo<AuInitRequest> init;
    if (!launchHostProcess<AuInitRequest>(target, kAuHostExitedText, init)) {
        return false;
    }
    renderEpoch_.fetch_add(1);
    // Missing fields read as 0; a short answer fails the launch.
    applyInitReply(init.reply);
    return init.complete;
}

// With blockMutex_ held (render reads the bus lists).
void BridgeAUInstance::applyInitReply(const AuInitReply& reply) {
    auto formatOf = [](const std::vector<AuElementFormat>& formats, size_t i) {
        const AuElementFormat f = i < formats.size() ? formats[i] : AuElementFormat{};
        return au::floatNonInterleavedFormat(f.sampleRate > 0 ? f.sampleRate : 44100.0,
                                             f.channels != 0 ? f.channels : 2);
    };
    // The peer's counts, within what one instance keeps.
    inputBuses_.resize(std::min(reply.inputElementCount, kMaxBusesKept));
    outputBuses_.resize(std::min(reply.outputElementCount, kMaxBusesKept));
    for (size_t i = 0; i < inputBuses_.size(); ++i) {
        inputBuses_[i].format = formatOf(reply.inputs, i);
    }
    for (size_t i = 0; i < outputBuses_.size(); ++i) {
        outputBuses_[i].format = formatOf(reply.outputs, i);
    }
    channelInfos_.clear();
    for (const AuChannelConfig& c : reply.channelConfigs) {
        channelInfos_.push_back({SInt16(c.inputs), SInt16(c.outputs)});
    }
    latencySeconds_.store(reply.latencySeconds);
    tailSeconds_.store(reply.tailSeconds);
    maxFramesPerSlice_.store(reply.maxFramesPerSlice < 512 ? 512 : reply.maxFramesPerSlice);
    hasCocoaUI_ = reply.hasCocoaView;
    readParameterList(reply.paramList);
}

// Main thread, with blockMutex_ held (or no render possible).
void BridgeAUInstance::shutdownHost() {
    renderEpoch_.fetch_add(1);
    stopHostProcess();
}

void BridgeAUInstance::notifyPropertyListeners(AudioUnitPropertyID property, AudioUnitScope scope,
                                               AudioUnitElement element) {
    listeners_.notifyProperty(componentInstance_, property, scope, element);
}

void BridgeAUInstance::onHostEvent(uint32_t id, const std::vector<uint8_t>& payload) {
    // An event whose payload runs short is dropped.
    auto notifyGesture = [this](AudioUnitEventType type, uint32_t paramId) {
        if (componentInstance_ == nullptr) {
            return;
        }
        AudioUnitEvent event{};
        event.mEventType = type;
        event.mArgument.mParameter = {componentInstance_, paramId, kAudioUnitScope_Global, 0};
        AUEventListenerNotify(nullptr, nullptr, &event);
    };
    switch (id) {
    case EVT_BEGIN_EDIT: {
        BeginEditEvent e;
        if (decodeRecord(payload, e)) {
            notifyGesture(kAudioUnitEvent_BeginParameterChangeGesture, e.paramId);
        }
        return;
    }
    case EVT_END_EDIT: {
        EndEditEvent e;
        if (decodeRecord(payload, e)) {
            notifyGesture(kAudioUnitEvent_EndParameterChangeGesture, e.paramId);
        }
        return;
    }
    case EVT_PERFORM_EDIT: {
        PerformEditEvent e;
        // An edit to a value that is not a number is no edit.
        if (!decodeRecord(payload, e) || std::isnan(e.value)) {
            return;
        }
        // An older host ends the event after the value: no flags.
        AuPerformEditEvent flagged;
        decodeRecord(payload, flagged);
        const float value = heldParamValue(e.value, 0.0f);
        if (dropStaleReport(e.paramId, value)) {
            return;
        }
        // The unit's echo of a load sent to it is no change: the load's values are in the
        // cache since its answer, and a value the DAW set after the load stays (and is what
        // the listeners read).
        if ((flagged.flags & kAuEventEchoesLoad) == 0) {
            std::lock_guard<std::mutex> lock(paramMutex_);
            auto it = paramIndexById_.find(e.paramId);
            if (it != paramIndexById_.end()) {
                params_[it->second].value = value;
                params_[it->second].setSinceState = true;
            }
        }
        if (componentInstance_ != nullptr) {
            AudioUnitParameter p{componentInstance_, e.paramId, kAudioUnitScope_Global, 0};
            AUParameterListenerNotify(nullptr, nullptr, &p);
        }
        return;
    }
    case EVT_VIEW_RESIZED: {
        ViewResizedEvent e;
        auto container = containerView_.lock();
        if (!decodeRecord(payload, e) || e.width < 50 || e.height < 50 || !container) {
            return;
        }
        resizeContainer(container.get(), e.width, e.height);
        dock_.resize(e.width, e.height);
        return;
    }
    case EVT_PROPERTY_CHANGED: {
        PropertyChangedEvent e;
        if (!decodeRecord(payload, e)) {
            return;
        }
        // An older host ends the event after the element: no flags.
        AuPropertyChangedEvent flagged;
        decodeRecord(payload, flagged);
        const bool echoesLoad = (flagged.flags & kAuEventEchoesLoad) != 0;
        if (e.propertyId == kAudioUnitProperty_ParameterList && host_.isConnected()) {
            const auto answer = send(AuGetParamListRequest{});
            if (answer.ok()) {
                readParameterList(answer.reply);
            }
        } else if ((e.propertyId == kAudioUnitProperty_PresentPreset ||
                    e.propertyId == kAudioUnitProperty_ClassInfo) &&
                   !echoesLoad) {
            // The unit loaded a preset itself: its values first, then the listeners. (A load
            // sent to it brought its values with its answer; read again now, they could miss a
            // value the DAW set since that is still on its way with a block.)
            refreshParamValues();
        }
        notifyPropertyListeners(e.propertyId, e.scope, e.element);
        return;
    }
    default:
        return;
    }
}

void BridgeAUInstance::showHostLost(const char* text) {
    dock_.setStatusText(text, true);
}

void BridgeAUInstance::stopHostForRestart() {
    shutdownHost();
}

bool BridgeAUInstance::launchHostForRestart() {
    return launchHostLocked();
}

bool BridgeAUInstance::restart() {
    if (containerView_.expired()) {
        return false;
    }
    // What the DAW set or last saw: the new host's description does not replace it.
    std::vector<AudioStreamBasicDescription> inputFormats, outputFormats;
    for (const auto& b : inputBuses_) {
        inputFormats.push_back(b.format);
    }
    for (const auto& b : outputBuses_) {
        outputFormats.push_back(b.format);
    }
    const uint32_t maxFrames = maxFramesPerSlice_.load();
    // What the DAW set or the host reported after the last class info: the new host's
    // defaults or that class info must not replace it.
    std::vector<ParamIdValue> keptValues;
    auto replay = [&] {
        inputBuses_.resize(inputFormats.size());
        outputBuses_.resize(outputFormats.size());
        for (size_t i = 0; i < inputFormats.size(); ++i) {
            inputBuses_[i].format = inputFormats[i];
        }
        for (size_t i = 0; i < outputFormats.size(); ++i) {
            outputBuses_[i].format = outputFormats[i];
        }
        maxFramesPerSlice_.store(maxFrames);
        auto sendFormat = [this](int32_t scope, size_t bus, const AudioStreamBasicDescription& f) {
            ask(AuSetStreamFormatRequest{scope, int32_t(bus), f.mSampleRate,
                                         int32_t(f.mChannelsPerFrame)});
        };
        for (size_t i = 0; i < inputFormats.size(); ++i) {
            sendFormat(kAudioUnitScope_Input, i, inputFormats[i]);
        }
        for (size_t i = 0; i < outputFormats.size(); ++i) {
            sendFormat(kAudioUnitScope_Output, i, outputFormats[i]);
        }
        if (initialized_) {
            ask(AuInitializeRequest{int32_t(maxFramesPerSlice_.load()),
                                    outputFormats.empty() ? 44100.0
                                                          : outputFormats[0].mSampleRate});
        }
        const bool stateReplayed = replayKeptState();
        replayParamValues(keptValues);
        return stateReplayed;
    };
    return restartHost([&] { keptValues = keptParamValues(); }, replay);
}

bool BridgeAUInstance::replayKeptState() {
    const KeptState classInfo = keptState(kClassInfoSlot);
    if (classInfo.have && ask(AuSetClassInfoRequest{classInfo.bytes})) {
        refreshParamValues();
    }
    if (presetSinceState_ && host_.isConnected() &&
        ask(AuSetPresentPresetRequest{
            {presentPresetNumber_, presentPresetName_ != nullptr
                                       ? cf::toStdString(presentPresetName_)
                                       : std::string()}})) {
        refreshParamValues();
    }
    return classInfo.have;
}

void BridgeAUInstance::reopenEditor() {
    if (ask(ViewCreateRequest{})) {
        dock_.setStatusText(kDockBridgedText, false);
        if (auto container = containerView_.lock()) {
            attachUIToContainer(container.get());
        }
    }
}

// ---- properties: the rules, then the role that keeps each one ----

OSStatus BridgeAUInstance::getPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope,
                                           AudioUnitElement element, UInt32* size,
                                           Boolean* writable) {
    if (writable) {
        *writable = false;
    }
    AuPropertyInfo info =
        auPropertyInfo(id, scope, element, UInt32(inputBuses_.size()), UInt32(outputBuses_.size()));
    switch (id) {
    case kAudioUnitProperty_RenderQuality:
        return kAudioUnitErr_InvalidProperty; // not kept by the wrapper
    case kAudioUnitProperty_ParameterList: {
        std::lock_guard<std::mutex> lock(paramMutex_);
        info.size = UInt32(4 * params_.size());
        break;
    }
    case kAudioUnitProperty_ParameterInfo: {
        // The element names the parameter.
        info = {scope != kAudioUnitScope_Global ? kAudioUnitErr_InvalidScope : 0,
                sizeof(AudioUnitParameterInfo), false};
        std::lock_guard<std::mutex> lock(paramMutex_);
        if (info.status == 0 && !paramIndexById_.count(element)) {
            info.status = kAudioUnitErr_InvalidParameter;
        }
        break;
    }
    case kAudioUnitProperty_ElementCount:
        info.writable = scope != kAudioUnitScope_Global;
        break;
    case kAudioUnitProperty_SupportedNumChannels:
        if (info.status == 0 && channelInfos_.empty()) {
            info.status = kAudioUnitErr_InvalidProperty;
        }
        info.size = UInt32(4 * channelInfos_.size());
        break;
    case kAudioUnitProperty_CocoaUI:
        if (info.status == 0 && !hasCocoaUI_) {
            info.status = kAudioUnitErr_InvalidProperty;
        }
        break;
    case kAudioUnitProperty_ParameterValueStrings:
        info = {scope != kAudioUnitScope_Global ? kAudioUnitErr_InvalidScope : 0, 8, false};
        break;
    case kAudioUnitProperty_FactoryPresets:
        info = {auGlobalRule(scope, element), 8, false};
        break;
    case kAudioUnitProperty_ParameterStringFromValue:
    case kAudioUnitProperty_ParameterValueFromString:
        info = {auGlobalRule(scope, element), 24, false};
        break;
    case kBridgePrivateInstanceProp:
        info = {0, 8, false};
        break;
    default:
        break;
    }
    return putAuPropertyInfo(info, size, writable);
}

OSStatus BridgeAUInstance::getProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                                       AudioUnitElement element, void* data, UInt32* size) {
    for (const auto role :
         {&BridgeAUInstance::getSetupProperty, &BridgeAUInstance::getParameterProperty,
          &BridgeAUInstance::getStateProperty, &BridgeAUInstance::getEditorProperty}) {
        const OSStatus status = (this->*role)(id, scope, element, data, size);
        if (status != kNotThisRole) {
            return status;
        }
    }
    return kAudioUnitErr_InvalidProperty;
}

OSStatus BridgeAUInstance::setProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                                       AudioUnitElement element, const void* data, UInt32 size) {
    for (const auto role :
         {&BridgeAUInstance::setSetupProperty, &BridgeAUInstance::setStateProperty}) {
        const OSStatus status = (this->*role)(id, scope, element, data, size);
        if (status != kNotThisRole) {
            return status;
        }
    }
    return kAudioUnitErr_InvalidProperty; // unknown or read-only
}

} // namespace kelvarine
