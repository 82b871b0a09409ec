// The property rules the Audio Unit wrapper and the Audio Unit rack share.
#include "plugins/common/au_property_rules.h"

namespace kelvarine {

namespace {

// An input or output bus that exists.
OSStatus busRule(AudioUnitScope scope, AudioUnitElement element, UInt32 inputs, UInt32 outputs) {
    // The element is unsigned, so one upper bound is enough: with two inputs, 0 and 1 pass and 2
    // is an invalid element. A count of zero refuses every element.
    if (scope == kAudioUnitScope_Input) {
        return element < inputs ? 0 : kAudioUnitErr_InvalidElement;
    }
    if (scope == kAudioUnitScope_Output) {
        return element < outputs ? 0 : kAudioUnitErr_InvalidElement;
    }
    return kAudioUnitErr_InvalidScope;
}

} // namespace

// The scope is judged first, so a call wrong in both scope and element reports the scope.
OSStatus auGlobalRule(AudioUnitScope scope, AudioUnitElement element) {
    if (scope != kAudioUnitScope_Global) {
        return kAudioUnitErr_InvalidScope;
    }
    return element == 0 ? 0 : kAudioUnitErr_InvalidElement;
}

// Size and writability are filled in even when the status refuses the request, so a caller must
// check the status before using them.
AuPropertyInfo auPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope,
                              AudioUnitElement element, UInt32 inputs, UInt32 outputs) {
    switch (id) {
    case kAudioUnitProperty_ClassInfo:
        // The value exchanged is a reference, so the size is that of a pointer, not of the
        // property list behind it.
        return {auGlobalRule(scope, element), sizeof(CFPropertyListRef), true};
    case kAudioUnitProperty_MakeConnection:
    case kAudioUnitProperty_SetRenderCallback:
        // Both properties describe where an input gets its audio, hence the input scope only. They
        // share one size because, with 8-byte pointers, a connection (a pointer and two UInt32)
        // and a callback structure (two pointers) each take 16 bytes.
        return {scope != kAudioUnitScope_Input ? kAudioUnitErr_InvalidScope
                : element >= inputs            ? kAudioUnitErr_InvalidElement
                                               : 0,
                16, true};
    case kAudioUnitProperty_SampleRate:
        // The sample rate can be asked of the whole unit or of a single bus, so the scope picks
        // which rule applies.
        return {scope == kAudioUnitScope_Global ? auGlobalRule(scope, element)
                                                : busRule(scope, element, inputs, outputs),
                sizeof(Float64), true};
    case kAudioUnitProperty_StreamFormat:
        return {busRule(scope, element, inputs, outputs), sizeof(AudioStreamBasicDescription),
                true};
    case kAudioUnitProperty_ElementCount:
        // Relies on the numeric order of the scopes: global is 0, input 1 and output 2, so
        // anything above output is refused. The element is not looked at.
        return {scope > kAudioUnitScope_Output ? kAudioUnitErr_InvalidScope : 0, 4, false};
    case kAudioUnitProperty_ParameterList:
    case kAudioUnitProperty_SupportedNumChannels:
        return {auGlobalRule(scope, element), 0, false};
    case kAudioUnitProperty_CPULoad:
    case kAudioUnitProperty_Latency:
    case kAudioUnitProperty_TailTime:
        return {auGlobalRule(scope, element), sizeof(Float64), false};
    case kAudioUnitProperty_MaximumFramesPerSlice:
    case kAudioUnitProperty_BypassEffect:
    case kAudioUnitProperty_InPlaceProcessing:
    case kAudioUnitProperty_OfflineRender:
    case kAudioUnitProperty_RenderQuality:
        return {auGlobalRule(scope, element), 4, true};
    case kAudioUnitProperty_LastRenderError:
        return {auGlobalRule(scope, element), 4, false};
    case kAudioUnitProperty_HostCallbacks:
        return {auGlobalRule(scope, element), sizeof(HostCallbackInfo), true};
    case kAudioUnitProperty_CocoaUI:
        return {auGlobalRule(scope, element), sizeof(AudioUnitCocoaViewInfo), false};
    case kAudioUnitProperty_PresentPreset:
        return {auGlobalRule(scope, element), sizeof(AUPreset), true};
    default:
        return {kAudioUnitErr_InvalidProperty, 0, false};
    }
}

OSStatus putAuPropertyInfo(const AuPropertyInfo& info, UInt32* size, Boolean* writable) {
    // A refusal returns before either output is written.
    if (info.status != 0) {
        return info.status;
    }
    // Each pointer may be null on its own, so a caller can ask for just the size or just the
    // writability.
    if (size != nullptr) {
        *size = info.size;
    }
    if (writable != nullptr) {
        *writable = info.writable;
    }
    return 0;
}

bool acceptedAuStreamFormat(const AudioStreamBasicDescription& f) {
    // Both flags must be present, so the masked value is compared with the whole mask instead of
    // with zero. Float is 1 and non-interleaved 32, making 33: flags of 41 mask to 33 and pass,
    // while 1 alone is interleaved float and fails. Other flag bits are ignored.
    constexpr UInt32 kRequired = kAudioFormatFlagIsFloat | kAudioFormatFlagIsNonInterleaved;
    // The greater-than test also turns away a NaN sample rate, since comparing NaN yields false.
    return f.mFormatID == kAudioFormatLinearPCM && (f.mFormatFlags & kRequired) == kRequired &&
           f.mChannelsPerFrame != 0 && f.mSampleRate > 0;
}

} // namespace kelvarine
