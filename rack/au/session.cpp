// BridgeRackAUInstance's life and component entries: the instance with its rack session and
// view, Open, the listeners, the property rules and the dispatch of each property to the role
// that keeps it. Main thread unless said.
#include "rack/au/bridge_rack_au_instance.h"

#include "platform/audiounit/audio_toolbox.h"
#include "plugins/common/au_property_rules.h"
#include "plugins/common/host_notices.h"

namespace kelvarine {

// Builds an instance and routes the host's calls to it. The description fixes instrument or
// effect, and that choice sets the buses, the channel configurations and the kind of rack session.
// Each property read or write first passes propertyInfo, then goes from role handler to role
// handler until one answers with something other than kNotThisRole. News from the session comes
// back through callbacks that end in the property listeners or in the view. The initialisers rely
// on the members' declaration order: desc_ before isInstrument_, and both it and bundlePath_
// before session_.
BridgeRackAUInstance::BridgeRackAUInstance(const AudioComponentDescription* desc,
                                           std::string bundlePath)
    : bundlePath_(std::move(bundlePath)),
      desc_(desc ? *desc
                 : AudioComponentDescription{kAudioUnitType_MusicDevice, kRackInstrumentSubtype,
                                             kRackManufacturer, 0, 0}),
      isInstrument_(desc_.componentType == kAudioUnitType_MusicDevice),
      session_(isInstrument_, bundlePath_) {
    if (isInstrument_) {
        // An instrument has no input bus, so both pairs have 0 inputs: stereo output or mono
        // output.
        channelConfigs_ = {{0, 2}, {0, 1}};
    } else {
        inputs_.resize(1);
        inputs_[0].format = au::floatNonInterleavedFormat(44100, 2);
        channelConfigs_ = {{-1, -1}};
    }
    outputs_.push_back(au::floatNonInterleavedFormat(44100, 2));
    // AudioBufferList ends in a variable-length array, so the size is the offset of that array
    // plus one AudioBuffer for each possible channel, not sizeof the struct.
    inputListStorage_.assign(
        offsetof(AudioBufferList, mBuffers) + kMaxChannels * sizeof(AudioBuffer), 0);
    scratchIn_.assign(kMaxChannels, std::vector<float>(kMaxBlockFrames, 0.f));
    scratchOut_.assign(kMaxChannels, std::vector<float>(kMaxBlockFrames, 0.f));
    presetName_.reset(cf::makeString("Default"));
    // The view must exist before the callbacks are set, because the resize callback uses view_
    // without a null check.
    view_ = std::make_unique<RackUIController>(session_, nullptr);
    session_.setCallbacks(
        [this] {
            notifyPropertyListeners(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0);
        },
        [this](int32_t w, int32_t h) { view_->handleRemoteResize(w, h); },
        [this] {
            for (AudioUnitPropertyID id : {kAudioUnitProperty_Latency, kAudioUnitProperty_TailTime,
                                           kAudioUnitProperty_PresentPreset}) {
                notifyPropertyListeners(id, kAudioUnitScope_Global, 0);
            }
        });
}

BridgeRackAUInstance::~BridgeRackAUInstance() {
    // The flag is cleared before anything is torn down. It is held by shared pointer, so a holder
    // of a copy can still read it after the instance is gone.
    alive_->store(false);
    view_.reset(); // closes the view while the session still runs
}

OSStatus BridgeRackAUInstance::open(AudioComponentInstance instance) {
    handle_ = instance;
    return noErr;
}

// Until open has stored the handle there is no unit to name to a listener, so earlier notices are
// dropped.
void BridgeRackAUInstance::notifyPropertyListeners(AudioUnitPropertyID id, AudioUnitScope scope,
                                                   AudioUnitElement element) {
    if (handle_) {
        listeners_.notifyProperty(handle_, id, scope, element);
    }
}

// Services the main queue and leaves the rules to propertyInfo. getProperty and setProperty
// service the queue themselves and call propertyInfo directly, so it happens once per entry.
OSStatus BridgeRackAUInstance::getPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope,
                                               AudioUnitElement elem, UInt32* size,
                                               Boolean* writable) {
    serviceMainQueue();
    return propertyInfo(id, scope, elem, size, writable);
}

// Starts from the shared rules for the current bus counts, then adjusts what depends on this
// instance.
OSStatus BridgeRackAUInstance::propertyInfo(AudioUnitPropertyID id, AudioUnitScope scope,
                                            AudioUnitElement elem, UInt32* size,
                                            Boolean* writable) {
    AuPropertyInfo info =
        auPropertyInfo(id, scope, elem, UInt32(inputs_.size()), UInt32(outputs_.size()));
    switch (id) {
    case kAudioUnitProperty_SupportedNumChannels:
        // The size follows the list: at 4 bytes a pair, an instrument's two pairs give 8 and an
        // effect's single pair gives 4.
        info.size = UInt32(channelConfigs_.size() * sizeof(AUChannelInfo));
        break;
    case kAudioUnitProperty_BypassEffect:
        if (isInstrument_) {
            info.status = kAudioUnitErr_InvalidProperty;
        }
        break;
    case kRackInstanceProperty:
        // The private property replaces the shared answer whole, whatever the scope or element,
        // and is read-only, so setProperty refuses it.
        info = {noErr, sizeof(void*), false};
        break;
    default:
        break;
    }
    return putAuPropertyInfo(info, size, writable);
}

OSStatus BridgeRackAUInstance::getProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                                           AudioUnitElement elem, void* data, UInt32* size) {
    serviceMainQueue();
    UInt32 infoSize = 0;
    // The role handlers index the bus lists with elem unchecked, so a bad scope or element has to
    // be stopped here.
    if (OSStatus st = propertyInfo(id, scope, elem, &infoSize, nullptr); st != noErr) {
        return st;
    }
    for (const auto role :
         {&BridgeRackAUInstance::getSetupProperty, &BridgeRackAUInstance::getParameterProperty,
          &BridgeRackAUInstance::getStateProperty, &BridgeRackAUInstance::getEditorProperty}) {
        const OSStatus status = (this->*role)(id, scope, elem, data, size);
        if (status != kNotThisRole) {
            return status;
        }
    }
    return kAudioUnitErr_InvalidProperty; // write-only ones
}

OSStatus BridgeRackAUInstance::setProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                                           AudioUnitElement elem, const void* data, UInt32 size) {
    serviceMainQueue();
    Boolean writable = false;
    UInt32 infoSize = 0;
    if (OSStatus st = propertyInfo(id, scope, elem, &infoSize, &writable); st != noErr) {
        // A sample rate for a bus that does not exist is a scope error here.
        return id == kAudioUnitProperty_SampleRate && st == kAudioUnitErr_InvalidElement &&
                       scope != kAudioUnitScope_Global
                   ? kAudioUnitErr_InvalidScope
                   : st;
    }
    // Read-only properties get the same status as unknown ones.
    if (!writable) {
        return kAudioUnitErr_InvalidProperty;
    }
    // Only set-up and state have write handlers; the parameter and editor roles are read-only.
    for (const auto role :
         {&BridgeRackAUInstance::setSetupProperty, &BridgeRackAUInstance::setStateProperty}) {
        const OSStatus status = (this->*role)(id, scope, elem, data, size);
        if (status != kNotThisRole) {
            return status;
        }
    }
    return kAudioUnitErr_InvalidProperty;
}

} // namespace kelvarine
