/*
 * Presents one rack session to an Audio Unit host as either an instrument or an effect. Host
 * properties land in members here (bus formats, render sources, preset, limits), and initialize
 * hands rate, block size and offline mode to the session before processing is switched on. MIDI
 * and system exclusive data wait in a queue until render pulls the effect's input, takes the
 * queued events and runs one session block. Saving wraps the session's envelope in a property
 * list; restoring checks that list, loads the envelope or empties the rack, and then tells
 * listeners and the view.
 */
#include "rack/au/bridge_rack_au_instance.h"

#include "core/host_launch.h"
#include "platform/corefoundation/core_foundation.h"
#include "platform/dispatch/main_queue.h"
#include "plugins/common/au_host_transport.h"
#include "plugins/common/au_property_rules.h"
#include "plugins/common/host_notices.h"

#include <algorithm>
#include <cstring>

namespace kelvarine {

using cf::CFRef;

namespace {

// The address matters, not the value: the factory passes it on so that the bundle holding this
// code can be found.
const char gRackAuTag = 0;

// The class info property is one reference to a property list, so its size is that of a pointer,
// however large the saved state is.
constexpr UInt32 kClassInfoSize = sizeof(CFPropertyListRef);
// The most an event's data array is filled with; sysEx checks against it before copying.
constexpr UInt32 kMaxSysExBytes = kMaxEventData;

// Stores the value as a 64-bit number, so 0x80000000 is kept as 2147483648 and not as a negative.
// The dictionary retains key and value, which lets both local references go at the end.
void setNumber(CFMutableDictionaryRef dict, const char* key, UInt32 value) {
    CFRef<CFStringRef> k(cf::makeString(key));
    SInt64 v = value;
    CFRef<CFNumberRef> n(CFNumberCreate(nullptr, kCFNumberSInt64Type, &v));
    CFDictionarySetValue(dict, k.get(), n.get());
}

// Returns a borrowed reference, or null when the key is absent. It lives as long as the dictionary
// holds it, so a caller that keeps it must retain it.
CFTypeRef valueOf(CFDictionaryRef dict, const char* key) {
    CFRef<CFStringRef> k(cf::makeString(key));
    return CFDictionaryGetValue(dict, k.get());
}

// An unsigned integer value of the dictionary, when the key holds a number.
bool unsignedOf(CFDictionaryRef dict, const char* key, UInt32& out) {
    // The null test has to come first, because CFGetTypeID may not be given a null reference.
    CFTypeRef v = valueOf(dict, key);
    if (!v || CFGetTypeID(v) != CFNumberGetTypeID())
        return false;
    SInt64 n = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt64Type, &n);
    // Going through 64 bits keeps the low 32 bits, so a code that was stored as a negative number
    // still matches: -2147483648 becomes 0x80000000.
    out = UInt32(uint64_t(n));
    return true;
}

} // namespace

// ---- Instance ----

BridgeRackAUInstance::BridgeRackAUInstance(const AudioComponentDescription* desc,
                                           std::string bundlePath)
    : interface_(AuComponentEntries<BridgeRackAUInstance>::pluginInterface()),
      bundlePath_(std::move(bundlePath)),
      desc_(desc ? *desc
                 : AudioComponentDescription{kAudioUnitType_MusicDevice, kRackInstrumentSubtype,
                                             kRackManufacturer, 0, 0}),
      isInstrument_(desc_.componentType == kAudioUnitType_MusicDevice),
      session_(isInstrument_, bundlePath_) {
    // An instrument gets no input bus and offers stereo or mono output. An effect gets one input
    // bus, and its -1 entries let channelConfigAllows accept any count on either side.
    if (isInstrument_) {
        channelConfigs_ = {{0, 2}, {0, 1}};
    } else {
        inputs_.resize(1);
        inputs_[0].format = au::floatNonInterleavedFormat(44100, 2);
        channelConfigs_ = {{-1, -1}};
    }
    outputs_.push_back(au::floatNonInterleavedFormat(44100, 2));
    // AudioBufferList declares room for one buffer, so the storage is its header plus kMaxChannels
    // buffers. It is allocated here so that render can fill the list without allocating.
    inputListStorage_.assign(
        offsetof(AudioBufferList, mBuffers) + kMaxChannels * sizeof(AudioBuffer), 0);
    // One full-size block for each channel. Render refuses more than kMaxBlockFrames frames, which
    // keeps its writes and those of a source inside these vectors.
    scratchIn_.assign(kMaxChannels, std::vector<float>(kMaxBlockFrames, 0.f));
    scratchOut_.assign(kMaxChannels, std::vector<float>(kMaxBlockFrames, 0.f));
    presetName_.reset(cf::makeString("Default"));
    // Built before the callbacks are set, since the resize callback calls the view directly.
    view_ = std::make_unique<RackUIController>(session_, nullptr);
    // The callbacks turn session events into host-visible ones: a changed state, a new view size,
    // and changed latency, tail time and preset name.
    session_.setCallbacks(
        [this] {
            notifyPropertyListeners(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0);
        },
        [this](int32_t w, int32_t h) { view_->handleRemoteResize(w, h); },
        [this] {
            for (AudioUnitPropertyID id : {kAudioUnitProperty_Latency, kAudioUnitProperty_TailTime,
                                           kAudioUnitProperty_PresentPreset})
                notifyPropertyListeners(id, kAudioUnitScope_Global, 0);
        });
}

BridgeRackAUInstance::~BridgeRackAUInstance() {
    // Cleared first: a refresh that setClassInfo has queued holds its own share of this flag and,
    // finding it false, leaves the dead instance alone.
    alive_->store(false);
    view_.reset(); // closes the view while the session still runs
}

// The handle is what listeners are given as the unit, so property changes before this call are not
// announced.
OSStatus BridgeRackAUInstance::open(AudioComponentInstance instance) {
    handle_ = instance;
    return noErr;
}

void BridgeRackAUInstance::notifyPropertyListeners(AudioUnitPropertyID id, AudioUnitScope scope,
                                                   AudioUnitElement element) {
    // Without a handle there is no unit to name to the listeners, and the change goes unannounced.
    if (handle_)
        listeners_.notifyProperty(handle_, id, scope, element);
}

OSStatus BridgeRackAUInstance::addPropertyListener(AudioUnitPropertyID id,
                                                   AudioUnitPropertyListenerProc proc, void* user) {
    return listeners_.addPropertyListener(id, proc, user);
}

OSStatus BridgeRackAUInstance::removePropertyListener(AudioUnitPropertyID id,
                                                      AudioUnitPropertyListenerProc proc,
                                                      bool matchUserData, void* user) {
    return listeners_.removePropertyListener(id, proc, matchUserData, user);
}

OSStatus BridgeRackAUInstance::addRenderNotify(AURenderCallback proc, void* user) {
    return listeners_.addRenderNotify(proc, user);
}

OSStatus BridgeRackAUInstance::removeRenderNotify(AURenderCallback proc, void* user) {
    return listeners_.removeRenderNotify(proc, user);
}

// The rack publishes no parameters (the parameter list is empty), so any id is refused here and in
// setParameter.
OSStatus BridgeRackAUInstance::getParameter(AudioUnitParameterID, AudioUnitScope,
                                            AudioUnitElement, AudioUnitParameterValue*) {
    return kAudioUnitErr_InvalidParameter;
}

OSStatus BridgeRackAUInstance::setParameter(AudioUnitParameterID, AudioUnitScope,
                                            AudioUnitElement, AudioUnitParameterValue, UInt32) {
    return kAudioUnitErr_InvalidParameter;
}

// Reports success and ignores the events, as there is no parameter for them to change.
OSStatus BridgeRackAUInstance::scheduleParameters(const AudioUnitParameterEvent*, UInt32) {
    return noErr;
}

// The first output bus sets the rate for the whole session; 44100 stands in when there is no
// output bus.
Float64 BridgeRackAUInstance::outputRate() const {
    return outputs_.empty() ? 44100 : outputs_[0].mSampleRate;
}

// A pair fits when one entry matches both sides, with -1 matching any count. An instrument with 0
// in and 2 out passes, 0 in and 6 out does not; an effect may have 1 in and 2 out.
bool BridgeRackAUInstance::channelConfigAllows(int32_t in, int32_t out) const {
    for (const AUChannelInfo& c : channelConfigs_)
        if ((c.inChannels == -1 || c.inChannels == in) &&
            (c.outChannels == -1 || c.outChannels == out))
            return true;
    return false;
}

OSStatus BridgeRackAUInstance::initialize() {
    serviceMainQueue();
    const int32_t a = inputs_.empty() ? 0 : int32_t(inputs_[0].format.mChannelsPerFrame);
    const int32_t b = outputs_.empty() ? 2 : int32_t(outputs_[0].mChannelsPerFrame);
    // Checked before any state changes, so a refused layout leaves the unit uninitialised and the
    // session untouched.
    if (!channelConfigAllows(a, b))
        return kAudioUnitErr_FormatNotSupported;
    initialized_ = true;
    // The session learns rate, block size and offline mode before processing starts. The block
    // size is capped because the session takes a signed 32-bit number.
    session_.setSampleRateAndBlockSize(outputRate(),
                                       int32_t(std::min<UInt32>(maxFramesPerSlice_, INT32_MAX)),
                                       offlineRender_ != 0);
    session_.setActiveProcessing(true);
    return noErr;
}

OSStatus BridgeRackAUInstance::uninitialize() {
    serviceMainQueue();
    // Cleared before processing stops, so that a render call arriving from here on is refused
    // instead of reaching a stopped session.
    initialized_ = false;
    session_.setActiveProcessing(false);
    return noErr;
}

OSStatus BridgeRackAUInstance::reset(AudioUnitScope, AudioUnitElement) {
    if (initialized_) {
        // Switching processing off and on again is the whole reset. It is skipped while
        // uninitialised, where the second call would start processing that initialize has not set
        // up.
        session_.setActiveProcessing(false);
        session_.setActiveProcessing(true);
    }
    return noErr;
}

// ---- Properties ----

OSStatus BridgeRackAUInstance::getPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope,
                                               AudioUnitElement elem, UInt32* size,
                                               Boolean* writable) {
    // The queue is serviced here and not in propertyInfo, because getProperty and setProperty have
    // already done so when they call that method.
    serviceMainQueue();
    return propertyInfo(id, scope, elem, size, writable);
}

OSStatus BridgeRackAUInstance::propertyInfo(AudioUnitPropertyID id, AudioUnitScope scope,
                                            AudioUnitElement elem, UInt32* size,
                                            Boolean* writable) {
    // The shared rules answer first, from the id, scope, element and bus counts; the switch then
    // corrects what depends on this unit.
    AuPropertyInfo info =
        auPropertyInfo(id, scope, elem, UInt32(inputs_.size()), UInt32(outputs_.size()));
    switch (id) {
    case kAudioUnitProperty_SupportedNumChannels:
        // AUChannelInfo is two 16-bit numbers, so an instrument's two entries take 8 bytes and an
        // effect's single one 4.
        info.size = UInt32(channelConfigs_.size() * sizeof(AUChannelInfo));
        break;
    case kAudioUnitProperty_BypassEffect:
        // Bypass exists for the effect alone; setting the status here makes get and set refuse it
        // on an instrument too, as both ask this method first.
        if (isInstrument_)
            info.status = kAudioUnitErr_InvalidProperty;
        break;
    case kRackInstanceProperty:
        // Replaces whatever the shared rules said about this private id: its value is one pointer.
        info = {noErr, sizeof(void*), false};
        break;
    default:
        break;
    }
    return putAuPropertyInfo(info, size, writable);
}

std::string BridgeRackAUInstance::presetNameText() const {
    return cf::toStdString(presetName_.get());
}

OSStatus BridgeRackAUInstance::getClassInfo(void* data, UInt32* size) {
    // Tested before anything is created, so a refusal has nothing to release.
    if (!data || !size || *size < kClassInfoSize)
        return kAudioUnitErr_InvalidPropertyValue;
    CFRef<CFMutableDictionaryRef> dict(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    // These three identify the unit that wrote the state; setClassInfo compares them with its own
    // description.
    setNumber(dict.get(), "type", desc_.componentType);
    setNumber(dict.get(), "subtype", desc_.componentSubType);
    setNumber(dict.get(), "manufacturer", desc_.componentManufacturer);
    setNumber(dict.get(), "version", 0);
    {
        CFRef<CFStringRef> key(cf::makeString("name"));
        // A loaded plug-in's name goes before the preset name, which is used while the slot is
        // empty.
        CFRef<CFStringRef> name(
            cf::makeString(session_.isLoaded() ? session_.hostedName() : presetNameText()));
        CFDictionarySetValue(dict.get(), key.get(), name.get());
    }
    const std::vector<uint8_t> envelope = session_.saveEnvelope();
    // An empty envelope leaves the key out. setClassInfo reads a missing key as an empty rack, so
    // saving an empty rack and restoring it gives an empty rack again.
    if (!envelope.empty()) {
        CFRef<CFStringRef> key(cf::makeString("KelvarineRack"));
        CFRef<CFDataRef> bytes(CFDataCreate(nullptr, envelope.data(), CFIndex(envelope.size())));
        CFDictionarySetValue(dict.get(), key.get(), bytes.get());
    }
    CFPropertyListRef copy = CFDictionaryCreateCopy(nullptr, dict.get());
    std::memcpy(data, &copy, sizeof copy); // the caller owns the copy
    *size = kClassInfoSize;
    return noErr;
}

OSStatus BridgeRackAUInstance::setClassInfo(const void* data, UInt32 size) {
    CFPropertyListRef plist = nullptr;
    // Short data, a null reference and a property list that is not a dictionary are all refused
    // before the session is touched.
    if (!readAuValue(data, size, plist) || !plist || CFGetTypeID(plist) != CFDictionaryGetTypeID())
        return kAudioUnitErr_InvalidPropertyValue;
    auto dict = static_cast<CFDictionaryRef>(plist);
    UInt32 type = 0, subtype = 0, manufacturer = 0;
    // The identity is compared when all three numbers are present. A dictionary lacking one of
    // them is accepted, while a complete set with one different number is refused.
    if (unsignedOf(dict, "type", type) && unsignedOf(dict, "subtype", subtype) &&
        unsignedOf(dict, "manufacturer", manufacturer) &&
        (type != desc_.componentType || subtype != desc_.componentSubType ||
         manufacturer != desc_.componentManufacturer))
        return kAudioUnitErr_InvalidPropertyValue;
    CFTypeRef envelope = valueOf(dict, "KelvarineRack");
    // A missing key, a value of another type and data of zero length all lead to the unload below.
    if (envelope && CFGetTypeID(envelope) == CFDataGetTypeID() &&
        CFDataGetLength(static_cast<CFDataRef>(envelope)) > 0) {
        auto bytes = static_cast<CFDataRef>(envelope);
        const UInt8* p = CFDataGetBytePtr(bytes);
        // A host may restore state before it initialises the unit, so the session is given the
        // current rate and block size ahead of the load.
        session_.setSampleRateAndBlockSize(outputRate(),
                                           int32_t(std::min<UInt32>(maxFramesPerSlice_, INT32_MAX)),
                                           offlineRender_ != 0);
        // Both the load and the size test take a vector, so the bytes are copied out of the host's
        // data once. A load that fails with an envelope that fits does not end the restore: the
        // steps below still run.
        const std::vector<uint8_t> envelopeBytes(p, p + CFDataGetLength(bytes));
        // A state no host could read is refused with the slot as it was.
        if (!session_.loadEnvelope(envelopeBytes) && !RackSession::envelopeStateFits(envelopeBytes))
            return kAudioUnitErr_InvalidPropertyValue;
    } else {
        session_.unloadTarget();
    }
    // Kept even when a plug-in was loaded, because presentation falls back to it once the slot is
    // empty. It is retained since the dictionary belongs to the caller.
    CFTypeRef name = valueOf(dict, "name");
    if (name && CFGetTypeID(name) == CFStringGetTypeID())
        presetName_ = CFRef<CFStringRef>::retain(static_cast<CFStringRef>(name));
    // The refresh runs later from the main queue, when this instance may be gone. The flag is
    // captured by its own shared copy and tested before the view, which is a member, is read.
    dispatch::async([this, alive = alive_] {
        if (alive->load() && view_)
            view_->refreshForExternalStateChange();
    });
    notifyPropertyListeners(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0);
    return noErr;
}

OSStatus BridgeRackAUInstance::getProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                                           AudioUnitElement elem, void* data, UInt32* size) {
    serviceMainQueue();
    // Answered before the general rules. The caller gets the bare address of this object, without
    // any ownership of it.
    if (id == kRackInstanceProperty) {
        BridgeRackAUInstance* self = this;
        return writeAuValue(data, size, self);
    }
    UInt32 infoSize = 0;
    // The cases below index the bus vectors by element without a check of their own, so a bad
    // scope or element has to be turned away here.
    if (OSStatus st = propertyInfo(id, scope, elem, &infoSize, nullptr); st != noErr)
        return st;
    switch (id) {
    case kAudioUnitProperty_ClassInfo:
        return getClassInfo(data, size);
    case kAudioUnitProperty_SampleRate: {
        // A Float64 takes 8 bytes.
        if (!data || !size || *size < 8)
            return kAudioUnitErr_InvalidPropertyValue;
        Float64 rate = 0;
        // Global scope has no format of its own and answers with the first output bus's rate.
        if (scope == kAudioUnitScope_Global) {
            if (outputs_.empty())
                return kAudioUnitErr_InvalidElement;
            rate = outputs_[0].mSampleRate;
        } else {
            rate = scope == kAudioUnitScope_Input ? inputs_[elem].format.mSampleRate
                                                  : outputs_[elem].mSampleRate;
        }
        return writeAuValue(data, size, rate);
    }
    case kAudioUnitProperty_ParameterList:
        // Zero bytes tell the host that there are no parameters.
        if (size)
            *size = 0;
        return noErr;
    case kAudioUnitProperty_CPULoad:
        return writeAuValue(data, size, Float64(0));
    case kAudioUnitProperty_StreamFormat:
        return writeAuValue(data, size,
                        scope == kAudioUnitScope_Input ? inputs_[elem].format : outputs_[elem]);
    case kAudioUnitProperty_ElementCount:
        // Global scope counts as one element; the other scopes report their number of buses.
        return writeAuValue(data, size,
                        scope == kAudioUnitScope_Global  ? UInt32(1)
                        : scope == kAudioUnitScope_Input ? UInt32(inputs_.size())
                                                         : UInt32(outputs_.size()));
    case kAudioUnitProperty_Latency: {
        // The session counts latency in samples and the property is in seconds: 480 samples at
        // 48000 Hz give 0.01. The test on the rate avoids a division by zero.
        const Float64 rate = outputRate();
        return writeAuValue(data, size, rate > 0 ? Float64(session_.latencySamples()) / rate : 0.0);
    }
    case kAudioUnitProperty_SupportedNumChannels: {
        if (!data || !size)
            return kAudioUnitErr_InvalidPropertyValue;
        // Copies as many whole entries as the caller has room for: an instrument fills 8 bytes
        // with both entries, but a 6-byte buffer gets one and a size of 4.
        const size_t n = std::min<size_t>(*size / sizeof(AUChannelInfo), channelConfigs_.size());
        std::memcpy(data, channelConfigs_.data(), n * sizeof(AUChannelInfo));
        *size = UInt32(n * sizeof(AUChannelInfo));
        return noErr;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice:
        return writeAuValue(data, size, maxFramesPerSlice_);
    case kAudioUnitProperty_TailTime:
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
    case kAudioUnitProperty_CocoaUI: {
        // The size is tested before the URL and class name are created, since these are passed on
        // to the caller and would leak after a refusal.
        if (!data || !size || *size < sizeof(AudioUnitCocoaViewInfo))
            return kAudioUnitErr_InvalidScope;
        // Needed just to build the URL, so it is released here; the URL and the class name below
        // are left for the caller to release.
        CFRef<CFStringRef> path(cf::makeString(bundlePath_));
        AudioUnitCocoaViewInfo info{};
        info.mCocoaAUViewBundleLocation =
            CFURLCreateWithFileSystemPath(nullptr, path.get(), kCFURLPOSIXPathStyle, true);
        info.mCocoaAUViewClass[0] = cf::makeString(rackAuFactoryClassName());
        return writeAuValue(data, size, info);
    }
    case kAudioUnitProperty_PresentPreset: {
        if (!data || !size || *size < sizeof(AUPreset))
            return kAudioUnitErr_InvalidPropertyValue;
        AUPreset preset{};
        preset.presetNumber = presetNumber_;
        // Both branches yield a reference the caller must release: a new string for the loaded
        // plug-in's name, or an extra retain on the stored preset name, which keeps this unit's
        // own reference intact.
        preset.presetName = session_.isLoaded()
                                ? cf::makeString(session_.hostedName())
                                : static_cast<CFStringRef>(CFRetain(presetName_.get()));
        return writeAuValue(data, size, preset);
    }
    default:
        return kAudioUnitErr_InvalidProperty; // write-only ones
    }
}

OSStatus BridgeRackAUInstance::setSampleRate(AudioUnitScope scope, AudioUnitElement elem,
                                             Float64 rate) {
    // The session was given its rate in initialize, so the rate stays fixed until uninitialize.
    if (initialized_)
        return kAudioUnitErr_Initialized;
    // Written as a negation so that NaN is refused along with zero and negative rates.
    if (!(rate > 0))
        return kAudioUnitErr_InvalidPropertyValue;
    // Global scope moves all buses together, which keeps input and output at one rate.
    if (scope == kAudioUnitScope_Global) {
        for (auto& in : inputs_)
            in.format.mSampleRate = rate;
        for (auto& out : outputs_)
            out.mSampleRate = rate;
        return noErr;
    }
    if (scope == kAudioUnitScope_Input && elem < inputs_.size())
        inputs_[elem].format.mSampleRate = rate;
    else if (scope == kAudioUnitScope_Output && elem < outputs_.size())
        outputs_[elem].mSampleRate = rate;
    else
        return kAudioUnitErr_InvalidScope;
    // The rate is a field of the stream format, so that is the property announced.
    notifyPropertyListeners(kAudioUnitProperty_StreamFormat, scope, elem);
    return noErr;
}

OSStatus BridgeRackAUInstance::setStreamFormat(AudioUnitScope scope, AudioUnitElement elem,
                                               const AudioStreamBasicDescription& f) {
    if (initialized_)
        return kAudioUnitErr_Initialized;
    if (!acceptedAuStreamFormat(f))
        return kAudioUnitErr_FormatNotSupported;
    // Capped so that a huge channel count cannot turn negative in the cast, where -1 has a meaning
    // of its own in the channel entries.
    const int32_t channels = int32_t(std::min<UInt32>(f.mChannelsPerFrame, INT32_MAX));
    // A new count is tested together with the other side's present one. On an instrument the input
    // side is 0, so an output of 1 or 2 channels passes and 6 is refused.
    if (scope == kAudioUnitScope_Output) {
        const int32_t in = inputs_.empty() ? 0 : int32_t(inputs_[0].format.mChannelsPerFrame);
        if (!channelConfigAllows(in, channels))
            return kAudioUnitErr_FormatNotSupported;
        outputs_[elem] = f;
    } else {
        const int32_t out = outputs_.empty() ? 2 : int32_t(outputs_[0].mChannelsPerFrame);
        if (!channelConfigAllows(channels, out))
            return kAudioUnitErr_FormatNotSupported;
        inputs_[elem].format = f;
    }
    notifyPropertyListeners(kAudioUnitProperty_StreamFormat, scope, elem);
    return noErr;
}

OSStatus BridgeRackAUInstance::setProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                                           AudioUnitElement elem, const void* data, UInt32 size) {
    serviceMainQueue();
    Boolean writable = false;
    UInt32 infoSize = 0;
    // Uses the same rules as reading, so scope and element are already valid when the cases below
    // index a bus.
    if (OSStatus st = propertyInfo(id, scope, elem, &infoSize, &writable); st != noErr) {
        // A sample rate for a bus that does not exist is a scope error here.
        return id == kAudioUnitProperty_SampleRate && st == kAudioUnitErr_InvalidElement &&
                       scope != kAudioUnitScope_Global
                   ? kAudioUnitErr_InvalidScope
                   : st;
    }
    if (!writable)
        return kAudioUnitErr_InvalidProperty;
    switch (id) {
    case kAudioUnitProperty_ClassInfo:
        return setClassInfo(data, size);
    case kAudioUnitProperty_MakeConnection: {
        AudioUnitConnection c{};
        if (!readAuValue(data, size, c))
            return kAudioUnitErr_InvalidPropertyValue;
        RackAuInputBus& bus = inputs_[elem];
        bus.connection = c;
        // A null source unit disconnects the bus. The callback is left in place, so render goes
        // back to one that was set earlier.
        bus.connected = c.sourceAudioUnit != nullptr;
        if (bus.connected) {
            AudioStreamBasicDescription source{};
            UInt32 bytes = sizeof source;
            // The input takes over the source's output format where it can. A source that does not
            // answer leaves the bus format as it was, and the connection still stands.
            if (AudioUnitGetProperty(c.sourceAudioUnit, kAudioUnitProperty_StreamFormat,
                                     kAudioUnitScope_Output, c.sourceOutputNumber, &source,
                                     &bytes) == noErr)
                setStreamFormat(kAudioUnitScope_Input, elem, source);
        }
        return noErr;
    }
    case kAudioUnitProperty_SampleRate: {
        if (initialized_)
            return kAudioUnitErr_Initialized;
        Float64 rate = 0;
        if (!readAuValue(data, size, rate))
            return kAudioUnitErr_InvalidPropertyValue;
        return setSampleRate(scope, elem, rate);
    }
    case kAudioUnitProperty_StreamFormat: {
        if (initialized_)
            return kAudioUnitErr_Initialized;
        AudioStreamBasicDescription f{};
        if (!readAuValue(data, size, f))
            return kAudioUnitErr_InvalidPropertyValue;
        return setStreamFormat(scope, elem, f);
    }
    case kAudioUnitProperty_MaximumFramesPerSlice:
        if (!readAuValue(data, size, maxFramesPerSlice_))
            return kAudioUnitErr_InvalidPropertyValue;
        notifyPropertyListeners(id, scope, elem);
        return noErr;
    case kAudioUnitProperty_BypassEffect:
        if (!readAuValue(data, size, bypass_))
            return kAudioUnitErr_InvalidPropertyValue;
        // Bypass is carried out by the session; render runs the same path either way.
        session_.setBypassed(bypass_ != 0);
        notifyPropertyListeners(id, scope, elem);
        return noErr;
    case kAudioUnitProperty_SetRenderCallback: {
        AURenderCallbackStruct cb{};
        if (!readAuValue(data, size, cb))
            return kAudioUnitErr_InvalidPropertyValue;
        inputs_[elem].callback = cb;
        // The most recent source wins: render looks at the connection first, so it must be cleared
        // for the new callback to be used.
        inputs_[elem].connected = false;
        return noErr;
    }
    case kAudioUnitProperty_HostCallbacks:
        if (!readAuValue(data, size, hostCallbacks_))
            return kAudioUnitErr_InvalidPropertyValue;
        // Until this is set, render passes an empty callback table to the transport reader.
        hostCallbacksSet_ = true;
        return noErr;
    case kAudioUnitProperty_RenderQuality:
        return readAuValue(data, size, renderQuality_) ? OSStatus(noErr)
                                                     : OSStatus(kAudioUnitErr_InvalidPropertyValue);
    case kAudioUnitProperty_InPlaceProcessing:
        return readAuValue(data, size, inPlaceProcessing_)
                   ? OSStatus(noErr)
                   : OSStatus(kAudioUnitErr_InvalidPropertyValue);
    case kAudioUnitProperty_PresentPreset: {
        AUPreset preset{};
        if (!readAuValue(data, size, preset))
            return kAudioUnitErr_InvalidPropertyValue;
        // Choosing a preset records its number and name and leaves the session's state alone.
        presetNumber_ = preset.presetNumber;
        presetName_ = CFRef<CFStringRef>::retain(preset.presetName);
        notifyPropertyListeners(id, kAudioUnitScope_Global, 0);
        return noErr;
    }
    // The session hears of the new value with the next initialize or state restore, which pass it
    // along with the rate.
    case kAudioUnitProperty_OfflineRender:
        return readAuValue(data, size, offlineRender_) ? OSStatus(noErr)
                                                     : OSStatus(kAudioUnitErr_InvalidPropertyValue);
    default:
        return kAudioUnitErr_InvalidProperty;
    }
}

// ---- MIDI ----

OSStatus BridgeRackAUInstance::midiEvent(UInt32 status, UInt32 data1, UInt32 data2, UInt32 offset) {
    // The event is written in place in the queue. Data bytes are cut to the 7 bits MIDI allows, so
    // 200 becomes 72, and the offset is capped to stay positive as a signed number.
    events_.push([&](BridgeEvent& e) {
        e.kind = kEventRawMidi;
        e.bus = 0;
        e.sampleOffset = int32_t(std::min<UInt32>(offset, INT32_MAX));
        e.midi0 = uint8_t(status);
        e.midi1 = uint8_t(data1 & 0x7F);
        e.midi2 = uint8_t(data2 & 0x7F);
    });
    return noErr; // beyond 1,024 pending events it is dropped
}

OSStatus BridgeRackAUInstance::sysEx(const UInt8* data, UInt32 length) {
    if (!data)
        return kAudio_ParamError;
    // An oversized message is dropped whole, with success reported, because a cut one would not be
    // valid. The check also keeps the copy below inside the event's array.
    if (length > kMaxSysExBytes)
        return noErr;
    events_.push([&](BridgeEvent& e) {
        e.kind = kEventData;
        e.pitch = 0; // data type
        e.dataSize = length;
        std::memcpy(e.data, data, length);
    });
    return noErr;
}

// ---- Render ----

OSStatus BridgeRackAUInstance::render(AudioUnitRenderActionFlags* ioFlags,
                                      const AudioTimeStamp* time, UInt32 bus, UInt32 frames,
                                      AudioBufferList* data) {
    if (!time || !data)
        return kAudio_ParamError;
    if (!initialized_)
        return kAudioUnitErr_Uninitialized;
    if (bus >= outputs_.size())
        return kAudioUnitErr_InvalidElement;
    // Two limits apply: the fixed one protects the scratch channels, the other is the one the host
    // agreed to. With a host limit of 512, a call for 513 frames is refused.
    if (frames > UInt32(kMaxBlockFrames) || frames > maxFramesPerSlice_)
        return kAudioUnitErr_TooManyFramesToProcess;
    const AudioUnitRenderActionFlags given = ioFlags ? *ioFlags : 0;
    // Called after the last refusal. There is no return between here and the post-render call, so
    // the two notifications stay paired.
    listeners_.callRenderNotifies(given | kAudioUnitRenderAction_PreRender, time, bus, frames, data);

    // The effect's input, pulled from its source.
    const float* inputs[kMaxChannels] = {};
    // Stays 0 for an instrument, which has no input bus; the session is then given a null input
    // array.
    int32_t n = 0;
    if (!inputs_.empty()) {
        RackAuInputBus& in = inputs_[0];
        n = int32_t(std::min<UInt32>(in.format.mChannelsPerFrame, kMaxChannels));
        auto* list = reinterpret_cast<AudioBufferList*>(inputListStorage_.data());
        list->mNumberBuffers = UInt32(n);
        // The list is filled anew for each block, because a source may have replaced the pointers
        // during the previous one. Each buffer is one channel of 4-byte floats: 512 frames are
        // 2048 bytes.
        for (int32_t c = 0; c < n; ++c) {
            list->mBuffers[c].mNumberChannels = 1;
            list->mBuffers[c].mDataByteSize = frames * 4;
            list->mBuffers[c].mData = scratchIn_[size_t(c)].data();
        }
        AudioUnitRenderActionFlags pullFlags = 0;
        // Starts as a failure, so a bus with neither connection nor callback is treated as silent.
        OSStatus pulled = -1;
        if (in.connected)
            pulled = AudioUnitRender(in.connection.sourceAudioUnit, &pullFlags, time,
                                     in.connection.sourceOutputNumber, frames, list);
        else if (in.callback.inputProc)
            pulled = in.callback.inputProc(in.callback.inputProcRefCon, &pullFlags, time, 0, frames,
                                           list);
        // A failed pull or the silence flag means the buffer contents cannot be relied on, so
        // zeros are used in their place.
        const bool silent = pulled != noErr || (pullFlags & kAudioUnitRenderAction_OutputIsSilence);
        for (int32_t c = 0; c < n; ++c) {
            // A source may hand back buffers of its own.
            const float* got = static_cast<const float*>(list->mBuffers[c].mData);
            if (silent || !got) {
                // Clears the unit's own scratch channel and points the input at it, because the
                // buffer in the list may belong to the source.
                std::memset(scratchIn_[size_t(c)].data(), 0, frames * 4);
                got = scratchIn_[size_t(c)].data();
            }
            inputs[c] = got;
        }
    }

    // Must come before taken() is read below: the count and the events passed to the session
    // belong to the same take.
    const int32_t count = events_.take();
    BridgeProcessContext context;
    static constexpr HostCallbackInfo kNoCallbacks{};
    const bool withContext = readAuHostTransport(hostCallbacksSet_ ? hostCallbacks_ : kNoCallbacks,
                                                 time->mSampleTime, outputs_[bus].mSampleRate,
                                                 context);

    float* outputs[kMaxChannels] = {};
    // Extra buffers beyond kMaxChannels are not passed on, since the pointer array and the scratch
    // channels have that many entries.
    const int32_t outCount = int32_t(std::min<UInt32>(data->mNumberBuffers, kMaxChannels));
    for (int32_t j = 0; j < outCount; ++j) {
        // A buffer without memory of its own gets a scratch channel, whose audio stays here.
        float* own = static_cast<float*>(data->mBuffers[j].mData);
        outputs[j] = own ? own : scratchOut_[size_t(j)].data();
    }
    // A null context tells the session that no transport could be read for this block.
    session_.process(n > 0 ? inputs : nullptr, n, outputs, outCount, int32_t(frames),
                     events_.taken(), count, withContext ? &context : nullptr);
    for (UInt32 j = 0; j < data->mNumberBuffers; ++j)
        data->mBuffers[j].mDataByteSize = frames * 4;

    listeners_.callRenderNotifies(given | kAudioUnitRenderAction_PostRender, time, bus, frames, data);
    return noErr;
}

// ---- Factory ----

extern "C" AudioComponentPlugInInterface*
BridgeRackAUFactory(const AudioComponentDescription* desc) {
    pinCurrentBundleForObjC(&gRackAuTag);
    // A null description is allowed: the constructor then falls back to the rack's instrument
    // type.
    auto instance = std::make_unique<BridgeRackAUInstance>(desc, bundlePathForSymbol(&gRackAuTag));
    return instance.release()->interface(); // the host owns it now; Close ends it
}

} // namespace kelvarine
