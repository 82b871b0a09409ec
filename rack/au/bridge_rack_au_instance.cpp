#include "rack/au/bridge_rack_au_instance.h"

#include "core/host_launch.h"
#include "platform/corefoundation/core_foundation.h"
#include "platform/dispatch/main_queue.h"
#include "plugins/common/host_notices.h"
#include "plugins/common/host_numbers.h"

#include <algorithm>
#include <cstring>

namespace kelvarine {

using cf::CFRef;

namespace {

const char gRackAuTag = 0;

constexpr UInt32 kClassInfoSize = sizeof(CFPropertyListRef);
constexpr UInt32 kMaxSysExBytes = kMaxEventData;
constexpr UInt32 kRequiredFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsNonInterleaved;

// Copies a value out when the caller's buffer holds it.
template <class T> OSStatus putValue(void* data, UInt32* size, const T& value) {
    if (!data || !size || *size < sizeof(T))
        return kAudioUnitErr_InvalidPropertyValue;
    std::memcpy(data, &value, sizeof(T));
    *size = sizeof(T);
    return noErr;
}

template <class T> bool readValue(const void* data, UInt32 size, T& out) {
    if (!data || size < sizeof(T))
        return false;
    std::memcpy(&out, data, sizeof(T));
    return true;
}

void setNumber(CFMutableDictionaryRef dict, const char* key, UInt32 value) {
    CFRef<CFStringRef> k(cf::makeString(key));
    SInt64 v = value;
    CFRef<CFNumberRef> n(CFNumberCreate(nullptr, kCFNumberSInt64Type, &v));
    CFDictionarySetValue(dict, k.get(), n.get());
}

CFTypeRef valueOf(CFDictionaryRef dict, const char* key) {
    CFRef<CFStringRef> k(cf::makeString(key));
    return CFDictionaryGetValue(dict, k.get());
}

// An unsigned integer value of the dictionary, when the key holds a number.
bool unsignedOf(CFDictionaryRef dict, const char* key, UInt32& out) {
    CFTypeRef v = valueOf(dict, key);
    if (!v || CFGetTypeID(v) != CFNumberGetTypeID())
        return false;
    SInt64 n = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt64Type, &n);
    out = UInt32(uint64_t(n));
    return true;
}

} // namespace

// ---- Selector table ----

struct RackAuEntries {
    static BridgeRackAUInstance* of(void* self) { return static_cast<BridgeRackAUInstance*>(self); }

    static OSStatus open(void* self, AudioComponentInstance instance) {
        if (!self)
            return kAudio_ParamError;
        of(self)->handle_ = instance;
        return noErr;
    }
    static OSStatus close(void* self) {
        std::unique_ptr<BridgeRackAUInstance> end(of(self)); // made by the factory for the host
        return noErr;
    }
    static OSStatus initialize(void* self) { return of(self)->initialize(); }
    static OSStatus uninitialize(void* self) { return of(self)->uninitialize(); }
    static OSStatus getPropertyInfo(void* self, AudioUnitPropertyID id, AudioUnitScope scope,
                                    AudioUnitElement elem, UInt32* size, Boolean* writable) {
        serviceMainQueue();
        return of(self)->getPropertyInfo(id, scope, elem, size, writable);
    }
    static OSStatus getProperty(void* self, AudioUnitPropertyID id, AudioUnitScope scope,
                                AudioUnitElement elem, void* data, UInt32* size) {
        serviceMainQueue();
        return of(self)->getProperty(id, scope, elem, data, size);
    }
    static OSStatus setProperty(void* self, AudioUnitPropertyID id, AudioUnitScope scope,
                                AudioUnitElement elem, const void* data, UInt32 size) {
        serviceMainQueue();
        return of(self)->setProperty(id, scope, elem, data, size);
    }
    static OSStatus getParameter(void*, AudioUnitParameterID, AudioUnitScope, AudioUnitElement,
                                 AudioUnitParameterValue*) {
        return kAudioUnitErr_InvalidParameter;
    }
    static OSStatus setParameter(void*, AudioUnitParameterID, AudioUnitScope, AudioUnitElement,
                                 AudioUnitParameterValue, UInt32) {
        return kAudioUnitErr_InvalidParameter;
    }
    static OSStatus scheduleParameters(void*, const AudioUnitParameterEvent*, UInt32) {
        return noErr;
    }
    static OSStatus reset(void* self, AudioUnitScope, AudioUnitElement) {
        return of(self)->reset();
    }
    static OSStatus addListener(void* self, AudioUnitPropertyID id,
                                AudioUnitPropertyListenerProc proc, void* user) {
        return self ? of(self)->addListener(id, proc, user) : kAudio_ParamError;
    }
    static OSStatus removeListener(void* self, AudioUnitPropertyID id,
                                   AudioUnitPropertyListenerProc proc) {
        return of(self)->removeListeners(id, proc, false, nullptr);
    }
    static OSStatus removeListenerWithUserData(void* self, AudioUnitPropertyID id,
                                               AudioUnitPropertyListenerProc proc, void* user) {
        return of(self)->removeListeners(id, proc, true, user);
    }
    static OSStatus render(void* self, AudioUnitRenderActionFlags* flags,
                           const AudioTimeStamp* time, UInt32 bus, UInt32 frames,
                           AudioBufferList* data) {
        return self ? of(self)->render(flags, time, bus, frames, data) : kAudio_ParamError;
    }
    static OSStatus addRenderNotify(void* self, AURenderCallback proc, void* user) {
        if (!self || !proc)
            return kAudio_ParamError;
        BridgeRackAUInstance* i = of(self);
        std::lock_guard lock(i->listenerMtx_);
        if (i->renderNotifications_.size() >= BridgeRackAUInstance::kMaxRenderNotifications)
            return kAudio_ParamError;
        i->renderNotifications_.push_back({proc, user});
        return noErr;
    }
    static OSStatus removeRenderNotify(void* self, AURenderCallback proc, void* user) {
        BridgeRackAUInstance* i = of(self);
        std::lock_guard lock(i->listenerMtx_);
        std::erase_if(i->renderNotifications_, [&](const RackAuRenderNotify& n) {
            return n.proc == proc && n.userData == user;
        });
        return noErr;
    }
    static OSStatus midiEvent(void* self, UInt32 status, UInt32 d1, UInt32 d2, UInt32 offset) {
        return self ? of(self)->midiEvent(status, d1, d2, offset) : kAudio_ParamError;
    }
    static OSStatus sysEx(void* self, const UInt8* data, UInt32 length) {
        return self ? of(self)->sysEx(data, length) : kAudio_ParamError;
    }

    template <class Fn> static AudioComponentMethod method(Fn fn) {
        return reinterpret_cast<AudioComponentMethod>(fn);
    }
    static AudioComponentMethod lookup(SInt16 selector) {
        switch (selector) {
        case kAudioUnitInitializeSelect:
            return method(&initialize);
        case kAudioUnitUninitializeSelect:
            return method(&uninitialize);
        case kAudioUnitGetPropertyInfoSelect:
            return method(&getPropertyInfo);
        case kAudioUnitGetPropertySelect:
            return method(&getProperty);
        case kAudioUnitSetPropertySelect:
            return method(&setProperty);
        case kAudioUnitGetParameterSelect:
            return method(&getParameter);
        case kAudioUnitSetParameterSelect:
            return method(&setParameter);
        case kAudioUnitResetSelect:
            return method(&reset);
        case kAudioUnitAddPropertyListenerSelect:
            return method(&addListener);
        case kAudioUnitRemovePropertyListenerSelect:
            return method(&removeListener);
        case kAudioUnitRenderSelect:
            return method(&render);
        case kAudioUnitAddRenderNotifySelect:
            return method(&addRenderNotify);
        case kAudioUnitRemoveRenderNotifySelect:
            return method(&removeRenderNotify);
        case kAudioUnitScheduleParametersSelect:
            return method(&scheduleParameters);
        case kAudioUnitRemovePropertyListenerWithUserDataSelect:
            return method(&removeListenerWithUserData);
        case kMusicDeviceMIDIEventSelect:
            return method(&midiEvent);
        case kMusicDeviceSysExSelect:
            return method(&sysEx);
        default:
            return nullptr;
        }
    }
};

// ---- Instance ----

BridgeRackAUInstance::BridgeRackAUInstance(const AudioComponentDescription* desc,
                                           std::string bundlePath)
    : interface_{&RackAuEntries::open, &RackAuEntries::close, &RackAuEntries::lookup, nullptr},
      bundlePath_(std::move(bundlePath)),
      desc_(desc ? *desc
                 : AudioComponentDescription{kAudioUnitType_MusicDevice, kRackInstrumentSubtype,
                                             kRackManufacturer, 0, 0}),
      isInstrument_(desc_.componentType == kAudioUnitType_MusicDevice),
      session_(isInstrument_, bundlePath_) {
    if (isInstrument_) {
        channelConfigs_ = {{0, 2}, {0, 1}};
    } else {
        inputs_.resize(1);
        inputs_[0].format = au::floatNonInterleavedFormat(44100, 2);
        channelConfigs_ = {{-1, -1}};
    }
    outputs_.push_back(au::floatNonInterleavedFormat(44100, 2));
    inputListStorage_.assign(
        offsetof(AudioBufferList, mBuffers) + kMaxChannels * sizeof(AudioBuffer), 0);
    scratchIn_.assign(kMaxChannels, std::vector<float>(kMaxBlockFrames, 0.f));
    scratchOut_.assign(kMaxChannels, std::vector<float>(kMaxBlockFrames, 0.f));
    presetName_.reset(cf::makeString("Default"));
    view_ = std::make_unique<RackUIController>(session_, nullptr);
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
    alive_->store(false);
    view_.reset(); // closes the view while the session still runs
}

void BridgeRackAUInstance::notifyPropertyListeners(AudioUnitPropertyID id, AudioUnitScope scope,
                                                   AudioUnitElement element) {
    if (!handle_)
        return;
    std::vector<RackAuPropListener> copy;
    {
        std::lock_guard lock(listenerMtx_);
        copy = listeners_;
    }
    for (const RackAuPropListener& l : copy)
        if (l.property == id)
            l.proc(l.userData, handle_, id, scope, element);
}

OSStatus BridgeRackAUInstance::addListener(AudioUnitPropertyID id,
                                           AudioUnitPropertyListenerProc proc, void* user) {
    if (!proc)
        return kAudio_ParamError;
    std::lock_guard lock(listenerMtx_);
    listeners_.push_back({id, proc, user});
    return noErr;
}

OSStatus BridgeRackAUInstance::removeListeners(AudioUnitPropertyID id,
                                               AudioUnitPropertyListenerProc proc,
                                               bool matchUserData, void* user) {
    std::lock_guard lock(listenerMtx_);
    std::erase_if(listeners_, [&](const RackAuPropListener& l) {
        return l.property == id && l.proc == proc && (!matchUserData || l.userData == user);
    });
    return noErr;
}

Float64 BridgeRackAUInstance::outputRate() const {
    return outputs_.empty() ? 44100 : outputs_[0].mSampleRate;
}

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
    if (!channelConfigAllows(a, b))
        return kAudioUnitErr_FormatNotSupported;
    initialized_ = true;
    session_.setSampleRateAndBlockSize(outputRate(),
                                       int32_t(std::min<UInt32>(maxFramesPerSlice_, INT32_MAX)),
                                       offlineRender_ != 0);
    session_.setActiveProcessing(true);
    return noErr;
}

OSStatus BridgeRackAUInstance::uninitialize() {
    serviceMainQueue();
    initialized_ = false;
    session_.setActiveProcessing(false);
    return noErr;
}

OSStatus BridgeRackAUInstance::reset() {
    if (initialized_) {
        session_.setActiveProcessing(false);
        session_.setActiveProcessing(true);
    }
    return noErr;
}

// ---- Properties ----

OSStatus BridgeRackAUInstance::getPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope,
                                               AudioUnitElement elem, UInt32* size,
                                               Boolean* writable) {
    UInt32 s = 0;
    bool w = false;
    const bool global = scope == kAudioUnitScope_Global;
    auto globalOnly = [&](UInt32 bytes, bool canWrite) -> OSStatus {
        if (!global)
            return kAudioUnitErr_InvalidScope;
        s = bytes;
        w = canWrite;
        return noErr;
    };
    OSStatus st = noErr;
    switch (id) {
    case kAudioUnitProperty_ClassInfo:
        st = global ? (elem == 0 ? globalOnly(kClassInfoSize, true) : kAudioUnitErr_InvalidElement)
                    : kAudioUnitErr_InvalidScope;
        break;
    case kAudioUnitProperty_MakeConnection:
    case kAudioUnitProperty_SetRenderCallback:
        if (scope != kAudioUnitScope_Input)
            st = kAudioUnitErr_InvalidScope;
        else if (elem >= inputs_.size())
            st = kAudioUnitErr_InvalidElement;
        else
            s = 16, w = true;
        break;
    case kAudioUnitProperty_SampleRate:
        if (global)
            st = elem == 0 ? OSStatus(noErr) : OSStatus(kAudioUnitErr_InvalidElement);
        else if (scope == kAudioUnitScope_Input)
            st = elem < inputs_.size() ? OSStatus(noErr) : OSStatus(kAudioUnitErr_InvalidElement);
        else if (scope == kAudioUnitScope_Output)
            st = elem < outputs_.size() ? OSStatus(noErr) : OSStatus(kAudioUnitErr_InvalidElement);
        else
            st = kAudioUnitErr_InvalidScope;
        s = 8, w = true;
        break;
    case kAudioUnitProperty_ParameterList:
        st = globalOnly(0, false);
        break;
    case kAudioUnitProperty_CPULoad:
    case kAudioUnitProperty_Latency:
    case kAudioUnitProperty_TailTime:
        st = globalOnly(8, false);
        break;
    case kAudioUnitProperty_StreamFormat:
        if (scope == kAudioUnitScope_Input)
            st = elem < inputs_.size() ? OSStatus(noErr) : OSStatus(kAudioUnitErr_InvalidElement);
        else if (scope == kAudioUnitScope_Output)
            st = elem < outputs_.size() ? OSStatus(noErr) : OSStatus(kAudioUnitErr_InvalidElement);
        else
            st = kAudioUnitErr_InvalidScope;
        s = sizeof(AudioStreamBasicDescription), w = true;
        break;
    case kAudioUnitProperty_ElementCount:
        st = scope <= kAudioUnitScope_Output ? OSStatus(noErr)
                                             : OSStatus(kAudioUnitErr_InvalidScope);
        s = 4;
        break;
    case kAudioUnitProperty_SupportedNumChannels:
        st = globalOnly(UInt32(channelConfigs_.size() * sizeof(AUChannelInfo)), false);
        break;
    case kAudioUnitProperty_MaximumFramesPerSlice:
    case kAudioUnitProperty_RenderQuality:
    case kAudioUnitProperty_InPlaceProcessing:
    case kAudioUnitProperty_OfflineRender:
        st = globalOnly(4, true);
        break;
    case kAudioUnitProperty_BypassEffect:
        st = isInstrument_ ? kAudioUnitErr_InvalidProperty : globalOnly(4, true);
        break;
    case kAudioUnitProperty_LastRenderError:
        st = globalOnly(4, false);
        break;
    case kAudioUnitProperty_HostCallbacks:
        st = globalOnly(sizeof(HostCallbackInfo), true);
        break;
    case kAudioUnitProperty_CocoaUI:
        st = globalOnly(sizeof(AudioUnitCocoaViewInfo), false);
        break;
    case kAudioUnitProperty_PresentPreset:
        st = globalOnly(sizeof(AUPreset), true);
        break;
    case kRackInstanceProperty:
        s = sizeof(void*);
        break;
    default:
        st = kAudioUnitErr_InvalidProperty;
    }
    if (st != noErr)
        return st;
    if (size)
        *size = s;
    if (writable)
        *writable = w;
    return noErr;
}

std::string BridgeRackAUInstance::presetNameText() const {
    return cf::toStdString(presetName_.get());
}

OSStatus BridgeRackAUInstance::getClassInfo(void* data, UInt32* size) {
    if (!data || !size || *size < kClassInfoSize)
        return kAudioUnitErr_InvalidPropertyValue;
    CFRef<CFMutableDictionaryRef> dict(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    setNumber(dict.get(), "type", desc_.componentType);
    setNumber(dict.get(), "subtype", desc_.componentSubType);
    setNumber(dict.get(), "manufacturer", desc_.componentManufacturer);
    setNumber(dict.get(), "version", 0);
    {
        CFRef<CFStringRef> key(cf::makeString("name"));
        CFRef<CFStringRef> name(
            cf::makeString(session_.isLoaded() ? session_.hostedName() : presetNameText()));
        CFDictionarySetValue(dict.get(), key.get(), name.get());
    }
    const std::vector<uint8_t> envelope = session_.saveEnvelope();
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
    if (!readValue(data, size, plist) || !plist || CFGetTypeID(plist) != CFDictionaryGetTypeID())
        return kAudioUnitErr_InvalidPropertyValue;
    auto dict = static_cast<CFDictionaryRef>(plist);
    UInt32 type = 0, subtype = 0, manufacturer = 0;
    if (unsignedOf(dict, "type", type) && unsignedOf(dict, "subtype", subtype) &&
        unsignedOf(dict, "manufacturer", manufacturer) &&
        (type != desc_.componentType || subtype != desc_.componentSubType ||
         manufacturer != desc_.componentManufacturer))
        return kAudioUnitErr_InvalidPropertyValue;
    CFTypeRef envelope = valueOf(dict, "KelvarineRack");
    if (envelope && CFGetTypeID(envelope) == CFDataGetTypeID() &&
        CFDataGetLength(static_cast<CFDataRef>(envelope)) > 0) {
        auto bytes = static_cast<CFDataRef>(envelope);
        const UInt8* p = CFDataGetBytePtr(bytes);
        session_.setSampleRateAndBlockSize(outputRate(),
                                           int32_t(std::min<UInt32>(maxFramesPerSlice_, INT32_MAX)),
                                           offlineRender_ != 0);
        const std::vector<uint8_t> envelopeBytes(p, p + CFDataGetLength(bytes));
        // A state no host could read is refused with the slot as it was.
        if (!session_.loadEnvelope(envelopeBytes) && !RackSession::envelopeStateFits(envelopeBytes))
            return kAudioUnitErr_InvalidPropertyValue;
    } else {
        session_.unloadTarget();
    }
    CFTypeRef name = valueOf(dict, "name");
    if (name && CFGetTypeID(name) == CFStringGetTypeID())
        presetName_ = CFRef<CFStringRef>::retain(static_cast<CFStringRef>(name));
    dispatch::async([this, alive = alive_] {
        if (alive->load() && view_)
            view_->refreshForExternalStateChange();
    });
    notifyPropertyListeners(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0);
    return noErr;
}

OSStatus BridgeRackAUInstance::getProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                                           AudioUnitElement elem, void* data, UInt32* size) {
    if (id == kRackInstanceProperty) {
        BridgeRackAUInstance* self = this;
        return putValue(data, size, self);
    }
    UInt32 infoSize = 0;
    if (OSStatus st = getPropertyInfo(id, scope, elem, &infoSize, nullptr); st != noErr)
        return st;
    switch (id) {
    case kAudioUnitProperty_ClassInfo:
        return getClassInfo(data, size);
    case kAudioUnitProperty_SampleRate: {
        if (!data || !size || *size < 8)
            return kAudioUnitErr_InvalidPropertyValue;
        Float64 rate = 0;
        if (scope == kAudioUnitScope_Global) {
            if (outputs_.empty())
                return kAudioUnitErr_InvalidElement;
            rate = outputs_[0].mSampleRate;
        } else {
            rate = scope == kAudioUnitScope_Input ? inputs_[elem].format.mSampleRate
                                                  : outputs_[elem].mSampleRate;
        }
        return putValue(data, size, rate);
    }
    case kAudioUnitProperty_ParameterList:
        if (size)
            *size = 0;
        return noErr;
    case kAudioUnitProperty_CPULoad:
        return putValue(data, size, Float64(0));
    case kAudioUnitProperty_StreamFormat:
        return putValue(data, size,
                        scope == kAudioUnitScope_Input ? inputs_[elem].format : outputs_[elem]);
    case kAudioUnitProperty_ElementCount:
        return putValue(data, size,
                        scope == kAudioUnitScope_Global  ? UInt32(1)
                        : scope == kAudioUnitScope_Input ? UInt32(inputs_.size())
                                                         : UInt32(outputs_.size()));
    case kAudioUnitProperty_Latency: {
        const Float64 rate = outputRate();
        return putValue(data, size, rate > 0 ? Float64(session_.latencySamples()) / rate : 0.0);
    }
    case kAudioUnitProperty_SupportedNumChannels: {
        if (!data || !size)
            return kAudioUnitErr_InvalidPropertyValue;
        const size_t n = std::min<size_t>(*size / sizeof(AUChannelInfo), channelConfigs_.size());
        std::memcpy(data, channelConfigs_.data(), n * sizeof(AUChannelInfo));
        *size = UInt32(n * sizeof(AUChannelInfo));
        return noErr;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice:
        return putValue(data, size, maxFramesPerSlice_);
    case kAudioUnitProperty_TailTime:
        return putValue(data, size, Float64(session_.tailSeconds()));
    case kAudioUnitProperty_BypassEffect:
        return putValue(data, size, bypass_);
    case kAudioUnitProperty_LastRenderError:
        return putValue(data, size, lastRenderError_);
    case kAudioUnitProperty_RenderQuality:
        return putValue(data, size, renderQuality_);
    case kAudioUnitProperty_InPlaceProcessing:
        return putValue(data, size, inPlaceProcessing_);
    case kAudioUnitProperty_OfflineRender:
        return putValue(data, size, offlineRender_);
    case kAudioUnitProperty_CocoaUI: {
        if (!data || !size || *size < sizeof(AudioUnitCocoaViewInfo))
            return kAudioUnitErr_InvalidScope;
        CFRef<CFStringRef> path(cf::makeString(bundlePath_));
        AudioUnitCocoaViewInfo info{};
        info.mCocoaAUViewBundleLocation =
            CFURLCreateWithFileSystemPath(nullptr, path.get(), kCFURLPOSIXPathStyle, true);
        info.mCocoaAUViewClass[0] = cf::makeString(rackAuFactoryClassName());
        return putValue(data, size, info);
    }
    case kAudioUnitProperty_PresentPreset: {
        if (!data || !size || *size < sizeof(AUPreset))
            return kAudioUnitErr_InvalidPropertyValue;
        AUPreset preset{};
        preset.presetNumber = presetNumber_;
        preset.presetName = session_.isLoaded()
                                ? cf::makeString(session_.hostedName())
                                : static_cast<CFStringRef>(CFRetain(presetName_.get()));
        return putValue(data, size, preset);
    }
    default:
        return kAudioUnitErr_InvalidProperty; // write-only ones
    }
}

OSStatus BridgeRackAUInstance::setSampleRate(AudioUnitScope scope, AudioUnitElement elem,
                                             Float64 rate) {
    if (initialized_)
        return kAudioUnitErr_Initialized;
    if (!(rate > 0))
        return kAudioUnitErr_InvalidPropertyValue;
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
    notifyPropertyListeners(kAudioUnitProperty_StreamFormat, scope, elem);
    return noErr;
}

OSStatus BridgeRackAUInstance::setStreamFormat(AudioUnitScope scope, AudioUnitElement elem,
                                               const AudioStreamBasicDescription& f) {
    if (initialized_)
        return kAudioUnitErr_Initialized;
    if (f.mFormatID != kAudioFormatLinearPCM ||
        (f.mFormatFlags & kRequiredFormatFlags) != kRequiredFormatFlags ||
        f.mChannelsPerFrame == 0 || !(f.mSampleRate > 0))
        return kAudioUnitErr_FormatNotSupported;
    const int32_t channels = int32_t(std::min<UInt32>(f.mChannelsPerFrame, INT32_MAX));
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
    Boolean writable = false;
    UInt32 infoSize = 0;
    if (OSStatus st = getPropertyInfo(id, scope, elem, &infoSize, &writable); st != noErr) {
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
        if (!readValue(data, size, c))
            return kAudioUnitErr_InvalidPropertyValue;
        RackAuInputBus& bus = inputs_[elem];
        bus.connection = c;
        bus.connected = c.sourceAudioUnit != nullptr;
        if (bus.connected) {
            AudioStreamBasicDescription source{};
            UInt32 bytes = sizeof source;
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
        if (!readValue(data, size, rate))
            return kAudioUnitErr_InvalidPropertyValue;
        return setSampleRate(scope, elem, rate);
    }
    case kAudioUnitProperty_StreamFormat: {
        if (initialized_)
            return kAudioUnitErr_Initialized;
        AudioStreamBasicDescription f{};
        if (!readValue(data, size, f))
            return kAudioUnitErr_InvalidPropertyValue;
        return setStreamFormat(scope, elem, f);
    }
    case kAudioUnitProperty_MaximumFramesPerSlice:
        if (!readValue(data, size, maxFramesPerSlice_))
            return kAudioUnitErr_InvalidPropertyValue;
        notifyPropertyListeners(id, scope, elem);
        return noErr;
    case kAudioUnitProperty_BypassEffect:
        if (!readValue(data, size, bypass_))
            return kAudioUnitErr_InvalidPropertyValue;
        session_.setBypassed(bypass_ != 0);
        notifyPropertyListeners(id, scope, elem);
        return noErr;
    case kAudioUnitProperty_SetRenderCallback: {
        AURenderCallbackStruct cb{};
        if (!readValue(data, size, cb))
            return kAudioUnitErr_InvalidPropertyValue;
        inputs_[elem].callback = cb;
        inputs_[elem].connected = false;
        return noErr;
    }
    case kAudioUnitProperty_HostCallbacks:
        if (!readValue(data, size, hostCallbacks_))
            return kAudioUnitErr_InvalidPropertyValue;
        hostCallbacksSet_ = true;
        return noErr;
    case kAudioUnitProperty_RenderQuality:
        return readValue(data, size, renderQuality_) ? OSStatus(noErr)
                                                     : OSStatus(kAudioUnitErr_InvalidPropertyValue);
    case kAudioUnitProperty_InPlaceProcessing:
        return readValue(data, size, inPlaceProcessing_)
                   ? OSStatus(noErr)
                   : OSStatus(kAudioUnitErr_InvalidPropertyValue);
    case kAudioUnitProperty_PresentPreset: {
        AUPreset preset{};
        if (!readValue(data, size, preset))
            return kAudioUnitErr_InvalidPropertyValue;
        presetNumber_ = preset.presetNumber;
        presetName_ = CFRef<CFStringRef>::retain(preset.presetName);
        notifyPropertyListeners(id, kAudioUnitScope_Global, 0);
        return noErr;
    }
    case kAudioUnitProperty_OfflineRender:
        return readValue(data, size, offlineRender_) ? OSStatus(noErr)
                                                     : OSStatus(kAudioUnitErr_InvalidPropertyValue);
    default:
        return kAudioUnitErr_InvalidProperty;
    }
}

// ---- MIDI ----

OSStatus BridgeRackAUInstance::midiEvent(UInt32 status, UInt32 data1, UInt32 data2, UInt32 offset) {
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

void BridgeRackAUInstance::callRenderNotifications(AudioUnitRenderActionFlags flags,
                                                   const AudioTimeStamp* time, UInt32 bus,
                                                   UInt32 frames, AudioBufferList* data) {
    // From a copy, with no lock held while the DAW's procedures run: one may add or remove
    // notifications (itself included).
    size_t n = 0;
    {
        std::lock_guard lock(listenerMtx_);
        n = std::min(renderNotifications_.size(), notifyCopy_.size());
        std::copy_n(renderNotifications_.begin(), n, notifyCopy_.begin());
    }
    for (size_t i = 0; i < n; ++i) {
        AudioUnitRenderActionFlags f = flags;
        notifyCopy_[i].proc(notifyCopy_[i].userData, &f, time, bus, frames, data);
    }
}

bool BridgeRackAUInstance::transportContext(const AudioTimeStamp& time, Float64 rate,
                                            BridgeProcessContext& c) {
    c = BridgeProcessContext{};
    c.sampleRate = rate;
    c.projectTimeSamples = truncated64(time.mSampleTime);
    if (!hostCallbacksSet_)
        return false;
    bool any = false;
    void* user = hostCallbacks_.hostUserData;
    if (hostCallbacks_.beatAndTempoProc) {
        Float64 beat = 0, tempo = 120;
        if (hostCallbacks_.beatAndTempoProc(user, &beat, &tempo) == noErr) {
            c.projectTimeMusic = beat;
            c.tempo = tempo;
            c.state |= kTransportProjectTimeMusicValid | kTransportTempoValid;
            any = true;
        }
    }
    if (hostCallbacks_.musicalTimeLocationProc) {
        UInt32 offset = 0, denominator = 4;
        Float32 numerator = 4.0f;
        Float64 downBeat = 0;
        if (hostCallbacks_.musicalTimeLocationProc(user, &offset, &numerator, &denominator,
                                                   &downBeat) == noErr) {
            c.samplesToNextClock = int32_t(std::min<UInt32>(offset, INT32_MAX));
            c.timeSigNumerator = truncated32(numerator, 4);
            c.timeSigDenominator = int32_t(std::min<UInt32>(denominator, INT32_MAX));
            c.barPositionMusic = downBeat;
            c.state |= kTransportBarPositionValid | kTransportCycleValid;
            any = true;
        }
    }
    if (hostCallbacks_.transportStateProc2) {
        Boolean playing = false, recording = false, changed = false, cycling = false;
        Float64 sample = time.mSampleTime, cycleStart = 0, cycleEnd = 0;
        if (hostCallbacks_.transportStateProc2(user, &playing, &recording, &changed, &sample,
                                               &cycling, &cycleStart, &cycleEnd) == noErr) {
            c.projectTimeSamples = truncated64(sample);
            c.cycleStartMusic = cycleStart;
            c.cycleEndMusic = cycleEnd;
            if (playing)
                c.state |= kTransportPlaying;
            if (cycling)
                c.state |= kTransportCycleActive;
            if (recording)
                c.state |= kTransportRecording;
            any = true;
        }
    }
    return any;
}

OSStatus BridgeRackAUInstance::render(AudioUnitRenderActionFlags* ioFlags,
                                      const AudioTimeStamp* time, UInt32 bus, UInt32 frames,
                                      AudioBufferList* data) {
    if (!time || !data)
        return kAudio_ParamError;
    if (!initialized_)
        return kAudioUnitErr_Uninitialized;
    if (bus >= outputs_.size())
        return kAudioUnitErr_InvalidElement;
    if (frames > UInt32(kMaxBlockFrames) || frames > maxFramesPerSlice_)
        return kAudioUnitErr_TooManyFramesToProcess;
    const AudioUnitRenderActionFlags given = ioFlags ? *ioFlags : 0;
    callRenderNotifications(given | kAudioUnitRenderAction_PreRender, time, bus, frames, data);

    // The effect's input, pulled from its source.
    const float* inputs[kMaxChannels] = {};
    int32_t n = 0;
    if (!inputs_.empty()) {
        RackAuInputBus& in = inputs_[0];
        n = int32_t(std::min<UInt32>(in.format.mChannelsPerFrame, kMaxChannels));
        auto* list = reinterpret_cast<AudioBufferList*>(inputListStorage_.data());
        list->mNumberBuffers = UInt32(n);
        for (int32_t c = 0; c < n; ++c) {
            list->mBuffers[c].mNumberChannels = 1;
            list->mBuffers[c].mDataByteSize = frames * 4;
            list->mBuffers[c].mData = scratchIn_[size_t(c)].data();
        }
        AudioUnitRenderActionFlags pullFlags = 0;
        OSStatus pulled = -1;
        if (in.connected)
            pulled = AudioUnitRender(in.connection.sourceAudioUnit, &pullFlags, time,
                                     in.connection.sourceOutputNumber, frames, list);
        else if (in.callback.inputProc)
            pulled = in.callback.inputProc(in.callback.inputProcRefCon, &pullFlags, time, 0, frames,
                                           list);
        const bool silent = pulled != noErr || (pullFlags & kAudioUnitRenderAction_OutputIsSilence);
        for (int32_t c = 0; c < n; ++c) {
            // A source may hand back buffers of its own.
            const float* got = static_cast<const float*>(list->mBuffers[c].mData);
            if (silent || !got) {
                std::memset(scratchIn_[size_t(c)].data(), 0, frames * 4);
                got = scratchIn_[size_t(c)].data();
            }
            inputs[c] = got;
        }
    }

    const int32_t count = events_.take();
    BridgeProcessContext context;
    const bool withContext = transportContext(*time, outputs_[bus].mSampleRate, context);

    float* outputs[kMaxChannels] = {};
    const int32_t outCount = int32_t(std::min<UInt32>(data->mNumberBuffers, kMaxChannels));
    for (int32_t j = 0; j < outCount; ++j) {
        // A buffer without memory of its own gets a scratch channel, whose audio stays here.
        float* own = static_cast<float*>(data->mBuffers[j].mData);
        outputs[j] = own ? own : scratchOut_[size_t(j)].data();
    }
    session_.process(n > 0 ? inputs : nullptr, n, outputs, outCount, int32_t(frames),
                     events_.taken(), count, withContext ? &context : nullptr);
    for (UInt32 j = 0; j < data->mNumberBuffers; ++j)
        data->mBuffers[j].mDataByteSize = frames * 4;

    callRenderNotifications(given | kAudioUnitRenderAction_PostRender, time, bus, frames, data);
    return noErr;
}

// ---- Factory ----

extern "C" AudioComponentPlugInInterface*
BridgeRackAUFactory(const AudioComponentDescription* desc) {
    pinCurrentBundleForObjC(&gRackAuTag);
    auto instance = std::make_unique<BridgeRackAUInstance>(desc, bundlePathForSymbol(&gRackAuTag));
    return instance.release()->interface(); // the host owns it now; Close ends it
}

} // namespace kelvarine
