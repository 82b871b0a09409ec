// BridgeAUInstance's property, listener, parameter, initialisation and MIDI entries: answered
// from the cache of the host's description where they can be, by control requests otherwise.
#include "plugins/au/bridge_instance.h"

#include "core/messages.h"
#include "platform/corefoundation/cf_array.h"
#include "platform/corefoundation/cf_data.h"
#include "platform/corefoundation/cf_property_list.h"
#include "plugins/common/au_property_rules.h"

#include <algorithm>
#include <cstring>

namespace kelvarine {

namespace {

// These codes go back to the caller unchanged as OSStatus, so their numeric values are part of the
// interface and must not be renumbered.
constexpr OSStatus kBadArgument = -50;
constexpr OSStatus kInvalidScope = -10866;
constexpr OSStatus kInvalidElement = -10877;
constexpr OSStatus kInvalidParameter = -10878;
constexpr OSStatus kInvalidProperty = -10879;
constexpr OSStatus kInvalidPropertyValue = -10851;
constexpr OSStatus kInitialized = -10849;
constexpr OSStatus kFormatNotSupported = -10868;
constexpr OSStatus kUninitialized = -10867;

// The size argument works both ways: it holds the buffer's capacity on entry and the bytes written
// on return. For a Float64, a capacity of 4 is refused with data and size untouched, while a
// capacity of 16 copies 8 bytes and sets the size to 8.
template <class T> OSStatus writeValue(void* data, UInt32* size, const T& value) {
    if (*size < sizeof(T))
        return kInvalidPropertyValue;
    // A byte copy, because a void pointer carries no promise of alignment for T.
    std::memcpy(data, &value, sizeof(T));
    *size = sizeof(T);
    return 0;
}

// Reads sizeof(T) bytes without checking anything, so the caller must first have tested the
// pointer for null and the size against T.
template <class T> T readValue(const void* data) {
    T v;
    std::memcpy(&v, data, sizeof(T));
    return v;
}

// Global scope, element 0; the status of the rule.
OSStatus globalOnly(AudioUnitScope scope, AudioUnitElement element) {
    // The scope is tested before the element, so a request with both wrong reports the scope.
    // Success is 0, which is what lets callers write the check as an if with a declaration and
    // return the rule directly.
    if (scope != kAudioUnitScope_Global)
        return kInvalidScope;
    return element == 0 ? 0 : kInvalidElement;
}

} // namespace

// ---- property info ----

OSStatus BridgeAUInstance::getPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope,
                                           AudioUnitElement element, UInt32* size,
                                           Boolean* writable) {
    // Cleared before anything else, so that the early return for RenderQuality still leaves a
    // defined value. A null pointer is accepted.
    if (writable)
        *writable = false;
    // The shared rules give a first answer from the property, the scope and the current bus
    // counts. The switch then corrects the properties that depend on this instance's own state,
    // and the result is written out in one place at the end.
    AuPropertyInfo info = auPropertyInfo(id, scope, element, UInt32(inputBuses.size()),
                                         UInt32(outputBuses.size()));
    switch (id) {
    case kAudioUnitProperty_RenderQuality:
        return kInvalidProperty; // not kept by the wrapper
    case kAudioUnitProperty_ParameterList: {
        std::lock_guard<std::mutex> lock(paramMutex_);
        // Four bytes for each parameter id, so 10 parameters report 40. The lock keeps the count
        // consistent with a list that may be replaced meanwhile.
        info.size = UInt32(4 * params_.size());
        break;
    }
    case kAudioUnitProperty_ParameterInfo: {
        // The element names the parameter.
        info = {scope != kAudioUnitScope_Global ? kInvalidScope : 0,
                sizeof(AudioUnitParameterInfo), false};
        // The parameter is looked up only once the scope has passed, so a wrong scope is not
        // hidden behind kInvalidParameter.
        std::lock_guard<std::mutex> lock(paramMutex_);
        if (info.status == 0 && !paramIndexById_.count(element))
            info.status = kInvalidParameter;
        break;
    }
    case kAudioUnitProperty_ElementCount:
        info.writable = scope != kAudioUnitScope_Global;
        break;
    case kAudioUnitProperty_SupportedNumChannels:
        // Replaces the status only when the rules found no error, so a scope or element error
        // keeps priority over the empty list.
        if (info.status == 0 && channelInfos.empty())
            info.status = kInvalidProperty;
        // Four bytes per entry, the same unit getProperty copies in: 3 entries report 12.
        info.size = UInt32(4 * channelInfos.size());
        break;
    case kAudioUnitProperty_CocoaUI:
        if (info.status == 0 && !hasCocoaUI)
            info.status = kInvalidProperty;
        break;
    case kAudioUnitProperty_ParameterValueStrings:
        // The value is a single array pointer, hence 8 bytes however many strings it holds. The
        // element is not checked against 0, since here it is a parameter id.
        info = {scope != kAudioUnitScope_Global ? kInvalidScope : 0, 8, false};
        break;
    case kAudioUnitProperty_FactoryPresets:
        info = {globalOnly(scope, element), 8, false};
        break;
    case kAudioUnitProperty_ParameterStringFromValue:
    case kAudioUnitProperty_ParameterValueFromString:
        // Both records take 24 bytes on a 64-bit system: a 4-byte id padded to 8, an 8-byte
        // pointer, then either another pointer or a float padded to 8.
        info = {globalOnly(scope, element), 24, false};
        break;
    case kBridgePrivateInstanceProp:
        info = {0, 8, false};
        break;
    default:
        break;
    }
    return putAuPropertyInfo(info, size, writable);
}

// ---- get ----

OSStatus BridgeAUInstance::getProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                                       AudioUnitElement element, void* data, UInt32* size) {
    // Read once for the whole call. The cases that need the host test it before sending, while
    // those answered from cached fields work without a connection.
    const bool connected = host_.isConnected();
    switch (id) {
    case kAudioUnitProperty_ClassInfo: {
        if (OSStatus rule = globalOnly(scope, element))
            return rule;
        if (!connected)
            return kInvalidPropertyValue;
        // Checked before the request and before any object is created. Otherwise the final
        // writeValue could fail on a short buffer and leave a property list that nobody releases.
        if (*size < 8)
            return kInvalidPropertyValue;
        auto answer = send(AuGetClassInfoRequest{});
        // An answer with an error passes the host's own status on; no answer at all has no status
        // to pass, so a fixed one is used.
        if (!answer.ok())
            return answer.answered ? answer.status : kInvalidPropertyValue;
        const std::vector<uint8_t>& bytes = answer.reply.bytes;
        // An incomplete or empty reply is turned away here, before it can overwrite the class info
        // kept from earlier.
        if (!answer.complete || bytes.empty())
            return kInvalidPropertyValue;
        classInfoBytes_ = bytes;
        haveClassInfo_ = true;
        cf::CFRef<CFDataRef> blob(CFDataCreate(nullptr, bytes.data(), CFIndex(bytes.size())));
        // The list is a new object with its own reference, so it outlives the blob, which is
        // released on leaving the case.
        CFPropertyListRef list =
            CFPropertyListCreateWithData(nullptr, blob.get(), 0, nullptr, nullptr);
        if (list == nullptr)
            return kInvalidPropertyValue;
        return writeValue(data, size, list); // the caller owns it
    }
    case kAudioUnitProperty_SampleRate: {
        if (*size < 8)
            return kInvalidPropertyValue;
        // The first output bus is the default, or 44100 when there are no outputs. Global scope
        // and an element beyond the bus list both end up with it: with two input buses, asking for
        // input 5 returns the rate of output 0.
        Float64 rate = outputBuses.empty() ? 44100.0 : outputBuses[0].format.mSampleRate;
        if (scope == kAudioUnitScope_Output && element < outputBuses.size())
            rate = outputBuses[element].format.mSampleRate;
        else if (scope == kAudioUnitScope_Input && element < inputBuses.size())
            rate = inputBuses[element].format.mSampleRate;
        return writeValue(data, size, rate);
    }
    case kAudioUnitProperty_ParameterList: {
        if (OSStatus rule = globalOnly(scope, element))
            return rule;
        std::lock_guard<std::mutex> lock(paramMutex_);
        // A short buffer gets as many whole ids as fit instead of an error. With room for 10 bytes
        // and 5 parameters, 10 / 4 gives 2 ids, and the size returned is 8.
        const size_t n = std::min<size_t>(*size / 4, params_.size());
        auto* ids = static_cast<AudioUnitParameterID*>(data);
        for (size_t i = 0; i < n; ++i)
            ids[i] = params_[i].id;
        *size = UInt32(n * 4);
        return 0;
    }
    case kAudioUnitProperty_ParameterInfo: {
        if (scope != kAudioUnitScope_Global)
            return kInvalidScope;
        if (*size < sizeof(AudioUnitParameterInfo))
            return kInvalidPropertyValue;
        // The entry is copied under the lock and used after it is released, so the strings below
        // are created without holding up other users of the parameter list.
        CachedAuParam p;
        {
            std::lock_guard<std::mutex> lock(paramMutex_);
            auto it = paramIndexById_.find(element);
            if (it == paramIndexById_.end())
                return kInvalidParameter;
            p = params_[it->second];
        }
        AudioUnitParameterInfo info{};
        // strncpy adds no terminator when the source fills the count, so the last byte is set by
        // hand. Longer names are cut to 51 bytes here, while cfNameString carries the whole name.
        std::strncpy(info.name, p.name.c_str(), 51);
        info.name[51] = '\0';
        // Each call creates a fresh string. The CFNameRelease flag added below tells the caller
        // that the reference is its own to release, so the two must stay together.
        info.cfNameString = cf::makeString(p.name);
        info.unitName = p.unitName.empty() ? nullptr : cf::makeString(p.unitName);
        info.clumpID = p.clumpId;
        info.unit = p.unit;
        info.minValue = p.minValue;
        info.maxValue = p.maxValue;
        info.defaultValue = p.defaultValue;
        info.flags = p.flags | kAudioUnitParameterFlag_CFNameRelease |
                     kAudioUnitParameterFlag_HasCFNameString;
        std::memcpy(data, &info, sizeof info);
        *size = sizeof info;
        return 0;
    }
    case kAudioUnitProperty_CPULoad:
        if (OSStatus rule = globalOnly(scope, element))
            return rule;
        return writeValue(data, size, Float64(0));
    case kAudioUnitProperty_StreamFormat: {
        if (scope != kAudioUnitScope_Input && scope != kAudioUnitScope_Output)
            return kInvalidScope;
        if (*size < sizeof(AudioStreamBasicDescription))
            return kInvalidPropertyValue;
        if (scope == kAudioUnitScope_Input && element < inputBuses.size())
            return writeValue(data, size, inputBuses[element].format);
        if (scope == kAudioUnitScope_Output && element < outputBuses.size())
            return writeValue(data, size, outputBuses[element].format);
        return kInvalidElement;
    }
    case kAudioUnitProperty_ElementCount:
        // Relies on the order of the scope constants: global is 0, input 1 and output 2, so
        // anything above output is a scope without a count here.
        if (scope > kAudioUnitScope_Output)
            return kInvalidScope;
        return writeValue(data, size,
                          UInt32(scope == kAudioUnitScope_Global  ? 1
                                 : scope == kAudioUnitScope_Input ? inputBuses.size()
                                                                  : outputBuses.size()));
    case kAudioUnitProperty_Latency:
        if (OSStatus rule = globalOnly(scope, element))
            return rule;
        // Latency and tail time are answered from atomics that initialize stores, so neither query
        // needs a lock or a request.
        return writeValue(data, size, Float64(latencySeconds.load()));
    case kAudioUnitProperty_TailTime:
        if (OSStatus rule = globalOnly(scope, element))
            return rule;
        return writeValue(data, size, Float64(tailSeconds.load()));
    case kAudioUnitProperty_SupportedNumChannels: {
        if (OSStatus rule = globalOnly(scope, element))
            return rule;
        if (channelInfos.empty())
            return kInvalidProperty;
        // Takes the smaller of the buffer and the list, then rounds down to whole 4-byte entries.
        // With a capacity of 10 and 3 entries, min(10, 12) is 10, and 10 / 4 * 4 leaves 8 bytes,
        // or two entries.
        const size_t bytes = std::min<size_t>(*size, 4 * channelInfos.size()) / 4 * 4;
        std::memcpy(data, channelInfos.data(), bytes);
        *size = UInt32(bytes);
        return 0;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice:
        if (OSStatus rule = globalOnly(scope, element))
            return rule;
        return writeValue(data, size, UInt32(maxFramesPerSlice.load()));
    case kAudioUnitProperty_ParameterValueStrings: {
        // The size test comes before the request so that the write at the end cannot fail and lose
        // the new array.
        if (!connected || *size < 8)
            return kInvalidProperty;
        // The element names the parameter.
        const auto answer = send(AuGetValueStringsRequest{element});
        if (!answer.ok())
            return kInvalidProperty;
        // Holds one reference to each string while the array is being built. The array retains
        // them through kCFTypeArrayCallBacks, so they survive when this vector releases its own
        // references on return.
        std::vector<cf::CFRef<CFStringRef>> owned;
        std::vector<const void*> values;
        for (const std::string& s : answer.reply.values) {
            owned.emplace_back(cf::makeString(s));
            values.push_back(owned.back().get());
        }
        CFArrayRef array =
            CFArrayCreate(nullptr, values.data(), CFIndex(values.size()), &kCFTypeArrayCallBacks);
        return writeValue(data, size, array);
    }
    case kAudioUnitProperty_BypassEffect:
        if (OSStatus rule = globalOnly(scope, element))
            return rule;
        return writeValue(data, size, UInt32(bypass));
    case kAudioUnitProperty_LastRenderError:
        if (OSStatus rule = globalOnly(scope, element))
            return rule;
        return writeValue(data, size, SInt32(lastRenderError));
    case kAudioUnitProperty_FactoryPresets: {
        if (!connected || *size < 8)
            return kInvalidProperty;
        const auto answer = send(AuGetFactoryPresetsRequest{});
        if (!answer.ok())
            return kInvalidProperty;
        // The cached presets are dropped only after a good answer; a failed request leaves the
        // earlier list in place.
        factoryPresets_.clear();
        // Every set of records stays until Close: the DAW may still hold an earlier array.
        auto records = std::make_unique<std::vector<AUPreset>>();
        for (const AuPreset& p : answer.reply.presets) {
            factoryPresets_.push_back({p.number, p.name});
            records->push_back({p.number, cf::makeString(p.name)});
        }
        // The addresses are taken in a second pass, once the records are all in place. A push_back
        // may move the elements, so pointers gathered in the first loop could be left dangling.
        std::vector<const void*> pointers;
        for (AUPreset& r : *records)
            pointers.push_back(&r);
        // Moves the owning pointer, not the vector behind it, so the record addresses just
        // collected stay valid.
        factoryPresetRecords_.push_back(std::move(records));
        // With null callbacks the array neither retains nor frees what it points to. The caller
        // receives the array itself, while the AUPreset records and their names remain with this
        // instance until releasePresetNames.
        CFArrayRef array =
            CFArrayCreate(nullptr, pointers.data(), CFIndex(pointers.size()), nullptr);
        return writeValue(data, size, array);
    }
    case kAudioUnitProperty_InPlaceProcessing:
        if (OSStatus rule = globalOnly(scope, element))
            return rule;
        return writeValue(data, size, UInt32(inPlaceProcessing));
    case kAudioUnitProperty_CocoaUI: {
        if (!hasCocoaUI || *size < sizeof(AudioUnitCocoaViewInfo))
            return kInvalidProperty;
        AudioUnitCocoaViewInfo info{};
        // The final true marks the path as a directory, which a bundle is. The URL and the class
        // name are both new objects whose references pass to the caller with the record.
        info.mCocoaAUViewBundleLocation = CFURLCreateFromFileSystemRepresentation(
            nullptr, reinterpret_cast<const UInt8*>(bundlePath.c_str()), CFIndex(bundlePath.size()),
            true);
        info.mCocoaAUViewClass[0] = cf::makeString(viewFactoryClassName());
        return writeValue(data, size, info);
    }
    case kAudioUnitProperty_ParameterStringFromValue: {
        if (*size < sizeof(AudioUnitParameterStringFromValue) || !connected)
            return kInvalidPropertyValue;
        // The buffer is input as well as output: the caller fills in the id and the value pointer,
        // and the text is written back into the same record.
        auto* record = static_cast<AudioUnitParameterStringFromValue*>(data);
        double value = 0;
        // A null value pointer asks for the text of the parameter's current value, taken from the
        // cache. An id that is not in the cache leaves 0 to be sent.
        if (record->inValue != nullptr) {
            value = *record->inValue;
        } else {
            std::lock_guard<std::mutex> lock(paramMutex_);
            auto it = paramIndexById_.find(record->inParamID);
            if (it != paramIndexById_.end())
                value = params_[it->second].value;
        }
        const auto answer = send(ParamToStringRequest{{record->inParamID, value}});
        if (!answer.ok())
            return kInvalidProperty;
        record->outString = cf::makeString(answer.reply.text);
        *size = sizeof(AudioUnitParameterStringFromValue);
        return 0;
    }
    case kAudioUnitProperty_PresentPreset: {
        // Tested before the retain below, so a short buffer cannot leave behind an extra reference
        // to the name.
        if (*size < sizeof(AUPreset))
            return kInvalidPropertyValue;
        AUPreset preset{presentPresetNumber_, presentPresetName_};
        if (presentPresetName_ != nullptr)
            CFRetain(presentPresetName_); // for the caller
        return writeValue(data, size, preset);
    }
    case kAudioUnitProperty_OfflineRender:
        if (OSStatus rule = globalOnly(scope, element))
            return rule;
        return writeValue(data, size, UInt32(offlineRender.load()));
    case kAudioUnitProperty_ParameterValueFromString: {
        if (*size < sizeof(AudioUnitParameterValueFromString) || !connected)
            return kInvalidPropertyValue;
        // Used in both directions like the record above: id and string are read, then the value is
        // written beside them. A null string is sent as an empty one.
        auto* record = static_cast<AudioUnitParameterValueFromString*>(data);
        const auto answer = send(StringToParamRequest{
            record->inParamID,
            record->inString ? cf::toStdString(record->inString) : std::string()});
        if (!answer.ok())
            return kInvalidProperty;
        // An answer that is good but not complete gives 0 and still reports success, so the field
        // is set either way.
        record->outValue = answer.complete ? float(answer.reply.value) : 0.0f;
        *size = sizeof(AudioUnitParameterValueFromString);
        return 0;
    }
    case kBridgePrivateInstanceProp:
        // Gives out a plain pointer to this object with no reference counted, so it is valid just
        // as long as the instance lives.
        return writeValue(data, size, static_cast<void*>(this));
    default:
        return kInvalidProperty;
    }
}

// ---- set ----

OSStatus BridgeAUInstance::setStreamFormat(AudioUnitScope scope, AudioUnitElement element,
                                           const AudioStreamBasicDescription& format) {
    // The host is asked first, and the cached format changes only if it agrees. Of the whole
    // description, just the sample rate and the channel count travel with the scope and element.
    const auto answer = send(AuSetStreamFormatRequest{
        int32_t(scope), int32_t(element), format.mSampleRate, int32_t(format.mChannelsPerFrame)});
    if (!answer.answered)
        return kFormatNotSupported;
    if (answer.status != 0)
        return answer.status;
    {
        // This block ends before the listeners are called. A std::mutex cannot be locked twice by
        // one thread, so a listener that set a bus property in its callback would otherwise block
        // itself.
        std::lock_guard<std::mutex> lock(busMutex_);
        if (scope == kAudioUnitScope_Input && element < inputBuses.size())
            inputBuses[element].format = format;
        else if (scope == kAudioUnitScope_Output && element < outputBuses.size())
            outputBuses[element].format = format;
    }
    notifyPropertyListeners(kAudioUnitProperty_StreamFormat, scope, element);
    return 0;
}

// A set on an input bus (a connection or a render callback): the status of its rule.
OSStatus BridgeAUInstance::inputBusRule(AudioUnitScope scope, AudioUnitElement element,
                                        const void* data, UInt32 size, size_t needed) const {
    if (scope != kAudioUnitScope_Input)
        return kInvalidScope;
    if (element >= inputBuses.size())
        return kInvalidElement;
    // The conditional binds more loosely than the or, so this reads as: null data or too few bytes
    // gives the error, otherwise 0. To undo a connection, the caller therefore passes a record
    // with a null source, not null data.
    return data == nullptr || size < needed ? kInvalidPropertyValue : 0;
}

OSStatus BridgeAUInstance::setProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                                       AudioUnitElement element, const void* data, UInt32 size) {
    switch (id) {
    case kAudioUnitProperty_ClassInfo: {
        if (data == nullptr || size < 8 || !host_.isConnected())
            return kInvalidPropertyValue;
        // The buffer holds a pointer to the property list, not the list itself. The reference
        // stays the caller's, so it is not released here.
        const auto list = readValue<CFPropertyListRef>(data);
        if (list == nullptr)
            return kInvalidPropertyValue;
        // The host receives bytes, so the list is flattened to the binary format. Creation returns
        // null when the list contains something a property list cannot hold.
        cf::CFRef<CFDataRef> blob(
            CFPropertyListCreateData(nullptr, list, kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
        if (!blob)
            return kInvalidPropertyValue;
        const UInt8* bytes = CFDataGetBytePtr(blob.get());
        AuSetClassInfoRequest request{
            std::vector<uint8_t>(bytes, bytes + CFDataGetLength(blob.get()))};
        // A class info the host could not read is refused here: nothing sent, nothing kept for
        // a restart.
        if (!fitsInFrame(request))
            return kInvalidPropertyValue;
        // Kept before the request goes out, so the bytes are there for a restart even when the
        // host gives no answer.
        classInfoBytes_ = request.classInfo;
        haveClassInfo_ = true;
        const auto answer = send(request);
        if (!answer.ok())
            return answer.answered ? answer.status : kInvalidPropertyValue;
        // New class info can change parameter values in the host, so the cache is refreshed before
        // the listeners hear of it. A listener that then calls getParameter reads the new values.
        refreshParamValues();
        notifyPropertyListeners(kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0);
        notifyPropertyListeners(kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0);
        return 0;
    }
    case kAudioUnitProperty_MakeConnection: {
        if (OSStatus rule = inputBusRule(scope, element, data, size, sizeof(AudioUnitConnection)))
            return rule;
        const auto c = readValue<AudioUnitConnection>(data);
        {
            std::lock_guard<std::mutex> lock(busMutex_);
            inputBuses[element].connection = c;
            // A connection and a render callback exclude each other through this flag: connecting
            // to a unit sets it, SetRenderCallback clears it, so the later of the two calls
            // decides. A null source clears it as well.
            inputBuses[element].useConnection = c.sourceAudioUnit != nullptr;
        }
        // Carries the source's output format over to this input. It runs after the lock is
        // released because setProperty leads to setStreamFormat, which takes the same mutex. The
        // result is not passed on: the connection stands and 0 is returned even if the format is
        // refused.
        if (c.sourceAudioUnit != nullptr) {
            AudioStreamBasicDescription f{};
            UInt32 n = sizeof f;
            if (AudioUnitGetProperty(c.sourceAudioUnit, kAudioUnitProperty_StreamFormat,
                                     kAudioUnitScope_Output, c.sourceOutputNumber, &f, &n) == 0)
                setProperty(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, element, &f,
                            sizeof f);
        }
        return 0;
    }
    case kAudioUnitProperty_SampleRate: {
        if (initialized.load())
            return kInitialized;
        if (data == nullptr || size < 8 || readValue<Float64>(data) <= 0)
            return kInvalidPropertyValue;
        // A valid rate on the global scope is accepted without changing a bus or sending anything;
        // rates are kept per bus.
        if (scope == kAudioUnitScope_Global)
            return 0;
        if (scope != kAudioUnitScope_Input && scope != kAudioUnitScope_Output)
            return kInvalidScope;
        auto* bus = scope == kAudioUnitScope_Input
                        ? (element < inputBuses.size() ? &inputBuses[element].format : nullptr)
                        : (element < outputBuses.size() ? &outputBuses[element].format : nullptr);
        if (bus == nullptr)
            return 0;
        // Starts from the bus's present format so that the channel count and the other fields go
        // through setStreamFormat unchanged, with just the rate replaced.
        AudioStreamBasicDescription f = *bus;
        f.mSampleRate = readValue<Float64>(data);
        {
            std::lock_guard<std::mutex> lock(busMutex_);
            bus->mSampleRate = f.mSampleRate;
        }
        return setStreamFormat(scope, element, f);
    }
    case kAudioUnitProperty_StreamFormat: {
        // Formats are fixed while the unit is initialised. The caller has to uninitialise it
        // first, as for the sample rate and the element count.
        if (initialized.load())
            return kInitialized;
        if (data == nullptr || size < sizeof(AudioStreamBasicDescription))
            return kInvalidPropertyValue;
        const auto f = readValue<AudioStreamBasicDescription>(data);
        if (!acceptedAuStreamFormat(f))
            return kFormatNotSupported;
        if (scope != kAudioUnitScope_Input && scope != kAudioUnitScope_Output)
            return kInvalidScope;
        if (element >= (scope == kAudioUnitScope_Input ? inputBuses.size() : outputBuses.size()))
            return kInvalidElement;
        return setStreamFormat(scope, element, f);
    }
    case kAudioUnitProperty_ElementCount: {
        if (initialized.load())
            return kInitialized;
        if (data == nullptr || size < 4)
            return kInvalidPropertyValue;
        if (scope != kAudioUnitScope_Input && scope != kAudioUnitScope_Output)
            return kInvalidScope;
        // A count above kMaxBusesKept is lowered to it, not refused. The host is sent the lowered
        // number, so both sides end up with the same number of buses.
        const UInt32 count = std::min(readValue<UInt32>(data), kMaxBusesKept);
        const auto answer = send(AuSetElementCountRequest{int32_t(scope), count});
        if (!answer.ok())
            return answer.answered ? answer.status : kInvalidPropertyValue;
        // Resized only after the host has agreed. Shrinking discards the formats, connections and
        // callbacks of the buses cut off, and growing adds default ones.
        std::lock_guard<std::mutex> lock(busMutex_);
        if (scope == kAudioUnitScope_Input)
            inputBuses.resize(count);
        else
            outputBuses.resize(count);
        return 0;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice:
        if (OSStatus rule = globalOnly(scope, element))
            return rule;
        if (data == nullptr || size < 4)
            return kInvalidPropertyValue;
        // Nothing is sent to the host here; initialize reads this value and passes it on.
        maxFramesPerSlice.store(readValue<UInt32>(data));
        notifyPropertyListeners(id, kAudioUnitScope_Global, 0);
        return 0;
    case kAudioUnitProperty_BypassEffect: {
        if (OSStatus rule = globalOnly(scope, element))
            return rule;
        if (data == nullptr || size < 4)
            return kInvalidPropertyValue;
        bypass = readValue<UInt32>(data);
        // Unlike the cases that use send, this one looks at no result: the local flag is already
        // set and success is returned whatever the host does.
        ask(AuSetBypassRequest{bypass});
        notifyPropertyListeners(id, kAudioUnitScope_Global, element);
        return 0;
    }
    case kAudioUnitProperty_SetRenderCallback: {
        if (OSStatus rule =
                inputBusRule(scope, element, data, size, sizeof(AURenderCallbackStruct)))
            return rule;
        // The callback and the flag change under one lock, so code that takes busMutex_ cannot see
        // the new callback while the old connection is still marked as in use.
        std::lock_guard<std::mutex> lock(busMutex_);
        inputBuses[element].renderCallback = readValue<AURenderCallbackStruct>(data);
        inputBuses[element].useConnection = false;
        return 0;
    }
    case kAudioUnitProperty_HostCallbacks: {
        if (data == nullptr || size < sizeof(HostCallbackInfo))
            return kInvalidPropertyValue;
        // The callbacks and the flag saying they were supplied are set together under the lock,
        // for the same reason.
        std::lock_guard<std::mutex> lock(busMutex_);
        hostCallbacks = readValue<HostCallbackInfo>(data);
        hostCallbacksSet = true;
        return 0;
    }
    case kAudioUnitProperty_InPlaceProcessing:
    case kAudioUnitProperty_OfflineRender:
        if (OSStatus rule = globalOnly(scope, element))
            return rule;
        if (data == nullptr || size < 4)
            return kInvalidPropertyValue;
        if (id == kAudioUnitProperty_InPlaceProcessing)
            inPlaceProcessing = readValue<UInt32>(data);
        else
            offlineRender.store(readValue<UInt32>(data));
        notifyPropertyListeners(id, kAudioUnitScope_Global, element);
        return 0;
    case kAudioUnitProperty_PresentPreset: {
        if (data == nullptr || size < sizeof(AUPreset) || !host_.isConnected())
            return kInvalidPropertyValue;
        const auto preset = readValue<AUPreset>(data);
        const auto answer = send(AuSetPresentPresetRequest{
            {preset.presetNumber,
             preset.presetName ? cf::toStdString(preset.presetName) : std::string()}});
        if (!answer.ok())
            return statusOf(answer);
        // The member owns one reference to its name. The old one is given up here and the new one
        // retained below, as the caller keeps its own; null stands for no name.
        if (presentPresetName_ != nullptr)
            CFRelease(presentPresetName_);
        presentPresetNumber_ = preset.presetNumber;
        presentPresetName_ = preset.presetName;
        if (presentPresetName_ != nullptr)
            CFRetain(presentPresetName_);
        // A factory preset loads its values into the parameters.
        refreshParamValues();
        notifyPropertyListeners(id, kAudioUnitScope_Global, 0);
        return 0;
    }
    default:
        return kInvalidProperty; // unknown or read-only
    }
}

// ---- listeners ----

OSStatus BridgeAUInstance::addPropertyListener(AudioUnitPropertyID id,
                                               AudioUnitPropertyListenerProc proc, void* userData) {
    return listeners_.addPropertyListener(id, proc, userData);
}

OSStatus BridgeAUInstance::removePropertyListener(AudioUnitPropertyID id,
                                                  AudioUnitPropertyListenerProc proc,
                                                  bool matchUserData, void* userData) {
    return listeners_.removePropertyListener(id, proc, matchUserData, userData);
}

OSStatus BridgeAUInstance::addRenderNotify(AURenderCallback proc, void* userData) {
    return listeners_.addRenderNotify(proc, userData);
}

OSStatus BridgeAUInstance::removeRenderNotify(AURenderCallback proc, void* userData) {
    return listeners_.removeRenderNotify(proc, userData);
}

// ---- parameters ----

OSStatus BridgeAUInstance::getParameter(AudioUnitParameterID id, AudioUnitScope scope,
                                        AudioUnitElement element, AudioUnitParameterValue* value) {
    // A non-zero element is reported as an invalid scope too, since parameters exist only on
    // global scope, element 0.
    if (scope != 0 || element != 0)
        return kInvalidScope;
    // Answered from the cache with no request. setParameter stores there at once, so a change
    // still waiting for its block is already visible.
    std::lock_guard<std::mutex> lock(paramMutex_);
    auto it = paramIndexById_.find(id);
    if (it == paramIndexById_.end())
        return kInvalidParameter;
    *value = params_[it->second].value;
    return 0;
}

OSStatus BridgeAUInstance::setParameter(AudioUnitParameterID id, AudioUnitScope scope,
                                        AudioUnitElement element, AudioUnitParameterValue value,
                                        UInt32 offset) {
    if (scope != 0 || element != 0)
        return kInvalidScope;
    {
        std::lock_guard<std::mutex> lock(paramMutex_);
        auto it = paramIndexById_.find(id);
        if (it == paramIndexById_.end())
            return kInvalidParameter;
        params_[it->second].value = value;
        // While initialised the change travels with the next block; beyond one block's room
        // only the newest value of each parameter waits: it wins, however many changes come.
        if (initialized.load()) {
            // The offset is limited before the cast because a larger one would turn negative as a
            // signed number: 3000000000 becomes 2147483647.
            pendingParams_.mark(it->second, id, int32_t(std::min<UInt32>(offset, INT32_MAX)),
                                double(value));
            return 0;
        }
        // This value is newer than one still waiting for a block.
        pendingParams_.cancel(it->second);
    }
    // The lock has been released by now, so other threads can reach the parameters while the
    // request is under way. Without a host the value simply stays in the cache, and the call still
    // succeeds.
    if (host_.isConnected())
        ask(SetParamRequest{{id, double(value)}});
    return 0;
}

// Applies the events in order through setParameter. A ramp is reduced to its end value at its
// start: from 0.2 to 0.8 beginning at offset -16 becomes a single change to 0.8 at offset 0. A
// refused event does not stop the later ones, and the call returns 0 in any case.
OSStatus BridgeAUInstance::scheduleParameters(const AudioUnitParameterEvent* events, UInt32 count) {
    for (UInt32 i = 0; i < count; ++i) {
        const AudioUnitParameterEvent& e = events[i];
        if (e.eventType == kParameterEvent_Immediate)
            setParameter(e.parameter, e.scope, e.element, e.eventValues.immediate.value,
                         e.eventValues.immediate.bufferOffset);
        else if (e.eventType == kParameterEvent_Ramped)
            setParameter(e.parameter, e.scope, e.element, e.eventValues.ramp.endValue,
                         UInt32(std::max<SInt32>(0, e.eventValues.ramp.startBufferOffset)));
    }
    return 0;
}

// ---- initialisation ----

OSStatus BridgeAUInstance::initialize() {
    // Advanced before the connection test, so the epoch moves on even when initialising fails.
    // uninitialize and reset advance it too.
    renderEpoch_.fetch_add(1);
    if (!host_.isConnected())
        return kUninitialized;
    const auto answer = send(
        AuInitializeRequest{int32_t(maxFramesPerSlice.load()),
                            outputBuses.empty() ? 44100.0 : outputBuses[0].format.mSampleRate});
    if (!answer.ok())
        return answer.answered ? answer.status : kUninitialized;
    // An incomplete reply keeps the previous latency and tail time but does not prevent
    // initialisation.
    if (answer.complete) {
        latencySeconds.store(answer.reply.latencySeconds);
        tailSeconds.store(answer.reply.tailSeconds);
    }
    // Set last, once the host has accepted and the times are stored. From here on setParameter
    // queues its changes for the next block, and setting formats or bus counts is refused.
    initialized.store(true);
    return 0;
}

OSStatus BridgeAUInstance::uninitialize() {
    // Cleared before the host is asked, so parameter changes arriving from now on are sent
    // directly instead of waiting for a block.
    initialized.store(false);
    renderEpoch_.fetch_add(1);
    // With no host there is nothing left to shut down, so this succeeds, whereas initialize fails
    // in the same situation.
    if (!host_.isConnected())
        return 0;
    return statusOf(send(AuUninitializeRequest{}));
}

// Leaves the initialized flag as it is, and without a host it also succeeds.
OSStatus BridgeAUInstance::reset(AudioUnitScope scope, AudioUnitElement element) {
    renderEpoch_.fetch_add(1);
    if (!host_.isConnected())
        return 0;
    return statusOf(send(AuResetRequest{int32_t(scope), int32_t(element)}));
}

// ---- MIDI ----

OSStatus BridgeAUInstance::midiEvent(UInt32 status, UInt32 data1, UInt32 data2, UInt32 offset) {
    // The event is filled in through the callback the queue is given. The masks keep the bytes
    // within MIDI's ranges: a status of 0x190 becomes 0x90, and a data value of 200 becomes 72.
    midiQueue_.push([&](BridgeEvent& e) {
        e.kind = kEventRawMidi;
        e.sampleOffset = int32_t(offset);
        e.midi0 = uint8_t(status & 0xFF);
        e.midi1 = uint8_t(data1 & 0x7F);
        e.midi2 = uint8_t(data2 & 0x7F);
    });
    return 0;
}

OSStatus BridgeAUInstance::sysEx(const UInt8* data, UInt32 length) {
    // A message that is too long is dropped whole, not cut, and still reports success. The test
    // also bounds the memcpy below.
    if (length > kMaxEventData)
        return 0;
    midiQueue_.push([&](BridgeEvent& e) {
        e.kind = kEventData;
        e.dataSize = length;
        std::memcpy(e.data, data, length);
    });
    return 0;
}

// Gives back the name strings created for the FactoryPresets arrays. The arrays hold bare pointers
// to these records, so none of them may be read after this call. Names can be null and CFRelease
// does not accept null, hence the test; clearing the list makes a second call do nothing.
void BridgeAUInstance::releasePresetNames() {
    for (auto& records : factoryPresetRecords_)
        for (AUPreset& r : *records)
            if (r.presetName != nullptr)
                CFRelease(r.presetName);
    factoryPresetRecords_.clear();
}

} // namespace kelvarine
