// Audio Unit v2 properties: the property ids with the platform's numbers and the structs
// their values use (parameter info, render callback, connections, channel configurations,
// presets, host callbacks, Cocoa view location, string/value conversions).
#pragma once

#include "platform/audiounit/audio_unit.h"
#include "platform/corefoundation/cf_string.h"
#include "platform/corefoundation/cf_url.h"

#include <cstddef>

// Gives the numeric property ids and the C structs that a host and an Audio Unit exchange through
// the untyped property calls. The id selects which struct or scalar the value bytes hold, so both
// sides must agree on number and layout. Parameter metadata travels in AudioUnitParameterInfo,
// whose flags tell which of its other fields and which text conversions apply. Callback structs
// pair function pointers with a context pointer that is handed back on every call. The assertions
// at the end pin the sizes and offsets for 8-byte pointers. The ids have gaps, such as 7, 9 and
// 10, so they can't be renumbered or used as dense table indexes.
enum : AudioUnitPropertyID {
    kAudioUnitProperty_ClassInfo = 0,
    kAudioUnitProperty_MakeConnection = 1,
    kAudioUnitProperty_SampleRate = 2,
    kAudioUnitProperty_ParameterList = 3,
    kAudioUnitProperty_ParameterInfo = 4,
    kAudioUnitProperty_FastDispatch = 5,
    kAudioUnitProperty_CPULoad = 6,
    kAudioUnitProperty_StreamFormat = 8,
    kAudioUnitProperty_ElementCount = 11,
    kAudioUnitProperty_Latency = 12,
    kAudioUnitProperty_SupportedNumChannels = 13,
    kAudioUnitProperty_MaximumFramesPerSlice = 14,
    kAudioUnitProperty_SetExternalBuffer = 15,
    kAudioUnitProperty_ParameterValueStrings = 16,
    kAudioUnitProperty_GetUIComponentList = 18,
    kAudioUnitProperty_AudioChannelLayout = 19,
    kAudioUnitProperty_TailTime = 20,
    kAudioUnitProperty_BypassEffect = 21,
    kAudioUnitProperty_LastRenderError = 22,
    kAudioUnitProperty_SetRenderCallback = 23,
    kAudioUnitProperty_FactoryPresets = 24,
    kAudioUnitProperty_ContextName = 25,
    kAudioUnitProperty_RenderQuality = 26,
    kAudioUnitProperty_HostCallbacks = 27,
    kAudioUnitProperty_InPlaceProcessing = 29,
    kAudioUnitProperty_ElementName = 30,
    kAudioUnitProperty_CocoaUI = 31,
    kAudioUnitProperty_SupportedChannelLayoutTags = 32,
    kAudioUnitProperty_ParameterStringFromValue = 33,
    kAudioUnitProperty_ParameterIDName = 34,
    kAudioUnitProperty_ParameterClumpName = 35,
    kAudioUnitProperty_PresentPreset = 36,
    kAudioUnitProperty_OfflineRender = 37,
    kAudioUnitProperty_ParameterValueFromString = 38,
    kAudioUnitProperty_IconLocation = 39,
    kAudioUnitProperty_PresentationLatency = 40,
    kAudioUnitProperty_DependentParameters = 45,
    kAudioUnitProperty_AUHostIdentifier = 46,
    kAudioUnitProperty_MIDIOutputCallbackInfo = 47,
    kAudioUnitProperty_MIDIOutputCallback = 48,
    kAudioUnitProperty_InputSamplesInOutput = 49,
    kAudioUnitProperty_ClassInfoFromDocument = 50,
    kAudioUnitProperty_ShouldAllocateBuffer = 51,
    kAudioUnitProperty_FrequencyResponse = 52,
    kAudioUnitProperty_ParameterHistoryInfo = 53,
    kAudioUnitProperty_NickName = 54,
    kAudioUnitProperty_RequestViewController = 56,
    kAudioUnitProperty_ParametersForOverview = 57,
    kAudioUnitProperty_SupportsMPE = 58,
    kAudioUnitProperty_LastRenderSampleTime = 61,
    kAudioUnitProperty_LoadedOutOfProcess = 62,
};

// Both fields belong together: inputProcRefCon is passed back untouched as the callback's first
// argument, so what it points to must outlive the installed callback.
struct AURenderCallbackStruct {
    AURenderCallback inputProc;
    void* inputProcRefCon;
};

// Pulls one input of the receiving unit straight from an output of another unit. The receiving
// unit is the one the property is set on, which is why only the source is named here.
struct AudioUnitConnection {
    AudioUnit sourceAudioUnit;
    UInt32 sourceOutputNumber;
    UInt32 destInputNumber;
};

// -1 and -2 in a channel configuration mean "any count" (and "any, paired").
struct AUChannelInfo {
    // Signed because negative values are wildcards. Plain counts are literal: {1, 2} is mono in
    // and stereo out, and {0, 2} fits an instrument without audio input.
    SInt16 inChannels;
    SInt16 outChannels;
};

// Four bytes of padding follow presetNumber so that the pointer lands on offset 8. By platform
// convention factory presets use numbers from zero up and user presets use negative ones.
struct AUPreset {
    SInt32 presetNumber;
    CFStringRef presetName;
};

typedef UInt32 AudioUnitParameterUnit;
// A unit tells a host how to label and edit a value. It doesn't rescale anything: the parameter
// value stays the same float whichever unit is given.
enum : AudioUnitParameterUnit {
    kAudioUnitParameterUnit_Generic = 0,
    kAudioUnitParameterUnit_Indexed = 1,
    kAudioUnitParameterUnit_Boolean = 2,
    kAudioUnitParameterUnit_Percent = 3,
    kAudioUnitParameterUnit_Seconds = 4,
    kAudioUnitParameterUnit_SampleFrames = 5,
    kAudioUnitParameterUnit_Phase = 6,
    kAudioUnitParameterUnit_Rate = 7,
    kAudioUnitParameterUnit_Hertz = 8,
    kAudioUnitParameterUnit_Cents = 9,
    kAudioUnitParameterUnit_RelativeSemiTones = 10,
    kAudioUnitParameterUnit_MIDINoteNumber = 11,
    kAudioUnitParameterUnit_MIDIController = 12,
    kAudioUnitParameterUnit_Decibels = 13,
    kAudioUnitParameterUnit_LinearGain = 14,
    kAudioUnitParameterUnit_Degrees = 15,
    kAudioUnitParameterUnit_EqualPowerCrossfade = 16,
    kAudioUnitParameterUnit_MixerFaderCurve1 = 17,
    kAudioUnitParameterUnit_Pan = 18,
    kAudioUnitParameterUnit_Meters = 19,
    kAudioUnitParameterUnit_AbsoluteCents = 20,
    kAudioUnitParameterUnit_Octaves = 21,
    kAudioUnitParameterUnit_BPM = 22,
    kAudioUnitParameterUnit_Beats = 23,
    kAudioUnitParameterUnit_Milliseconds = 24,
    kAudioUnitParameterUnit_Ratio = 25,
    // With this unit the label comes from AudioUnitParameterInfo::unitName instead of being
    // implied by the number.
    kAudioUnitParameterUnit_CustomUnit = 26,
    kAudioUnitParameterUnit_MIDI2Controller = 27,
};

typedef UInt32 AudioUnitParameterOptions;
// Most entries are single bits to be combined with OR, but bits 16 to 18 form one small number and
// must be read through DisplayMask.
enum : AudioUnitParameterOptions {
    // Passes ownership of cfNameString to whoever reads the info: with this bit set the reader
    // releases the string after use, and without it must not.
    kAudioUnitParameterFlag_CFNameRelease = 1u << 4,
    kAudioUnitParameterFlag_OmitFromPresets = 1u << 13,
    kAudioUnitParameterFlag_PlotHistory = 1u << 14,
    kAudioUnitParameterFlag_MeterReadOnly = 1u << 15,
    // Equals 0x470000. Compare (flags & mask) with a display value rather than testing single
    // bits: DisplayCubed is 0x30000, which also contains the bits of DisplaySquareRoot (0x10000)
    // and DisplaySquared (0x20000).
    kAudioUnitParameterFlag_DisplayMask = (7u << 16) | (1u << 22),
    kAudioUnitParameterFlag_DisplaySquareRoot = 1u << 16,
    kAudioUnitParameterFlag_DisplaySquared = 2u << 16,
    kAudioUnitParameterFlag_DisplayCubed = 3u << 16,
    kAudioUnitParameterFlag_DisplayCubeRoot = 4u << 16,
    kAudioUnitParameterFlag_DisplayExponential = 5u << 16,
    // clumpID has a meaning only when this bit is set.
    kAudioUnitParameterFlag_HasClump = 1u << 20,
    // Announces that the unit can turn values into text and back through the
    // ParameterStringFromValue and ParameterValueFromString properties.
    kAudioUnitParameterFlag_ValuesHaveStrings = 1u << 21,
    // Lies outside the three-bit display number, which is why the mask adds bit 22 separately.
    kAudioUnitParameterFlag_DisplayLogarithmic = 1u << 22,
    kAudioUnitParameterFlag_IsHighResolution = 1u << 23,
    kAudioUnitParameterFlag_NonRealTime = 1u << 24,
    kAudioUnitParameterFlag_CanRamp = 1u << 25,
    kAudioUnitParameterFlag_ExpertMode = 1u << 26,
    kAudioUnitParameterFlag_HasCFNameString = 1u << 27,
    kAudioUnitParameterFlag_IsGlobalMeta = 1u << 28,
    kAudioUnitParameterFlag_IsElementMeta = 1u << 29,
    kAudioUnitParameterFlag_IsReadable = 1u << 30,
    // The unsigned literal matters here: a signed 1 shifted into bit 31 would be negative and
    // could not initialise an enumerator of this unsigned type.
    kAudioUnitParameterFlag_IsWritable = 1u << 31,
};

enum : UInt32 { kAudioUnitClumpID_System = 0 };

// Padding is part of the layout: 52 name bytes plus 4 put unitName at 56, and clumpID at 64 plus 4
// more put cfNameString at 72. The five 4-byte fields from unit to flags end at 100, and tail
// padding brings the size to 104.
struct AudioUnitParameterInfo {
    // Fixed storage for a C string, so at most 51 bytes of text fit before the terminator.
    char name[52];
    CFStringRef unitName;
    UInt32 clumpID;
    // Read this only when HasCFNameString is set in flags; otherwise the name is in the char
    // array.
    CFStringRef cfNameString;
    AudioUnitParameterUnit unit;
    AudioUnitParameterValue minValue;
    AudioUnitParameterValue maxValue;
    AudioUnitParameterValue defaultValue;
    AudioUnitParameterOptions flags;
};

// One struct serves as request and reply: the caller fills inParamID and inValue, and the unit
// writes outString. inValue is a pointer, so the float it refers to must stay alive during the
// call.
struct AudioUnitParameterStringFromValue {
    AudioUnitParameterID inParamID;
    const AudioUnitParameterValue* inValue;
    CFStringRef outString;
};

// The reverse conversion. Here the result is stored inline at offset 16, with 4 bytes of tail
// padding after it.
struct AudioUnitParameterValueFromString {
    AudioUnitParameterID inParamID;
    CFStringRef inString;
    AudioUnitParameterValue outValue;
};

// Host callbacks (kAudioUnitProperty_HostCallbacks); every out pointer may be null.
typedef OSStatus (*HostCallback_GetBeatAndTempo)(void* inHostUserData, Float64* outCurrentBeat,
                                                 Float64* outCurrentTempo);
typedef OSStatus (*HostCallback_GetMusicalTimeLocation)(void* inHostUserData,
                                                        UInt32* outDeltaSampleOffsetToNextBeat,
                                                        Float32* outTimeSig_Numerator,
                                                        UInt32* outTimeSig_Denominator,
                                                        Float64* outCurrentMeasureDownBeat);
typedef OSStatus (*HostCallback_GetTransportState)(void* inHostUserData, Boolean* outIsPlaying,
                                                   Boolean* outTransportStateChanged,
                                                   Float64* outCurrentSampleInTimeLine,
                                                   Boolean* outIsCycling,
                                                   Float64* outCycleStartBeat,
                                                   Float64* outCycleEndBeat);
// Not interchangeable with the first transport signature: outIsRecording is inserted as the third
// argument, so every later pointer moves by one place.
typedef OSStatus (*HostCallback_GetTransportState2)(
    void* inHostUserData, Boolean* outIsPlaying, Boolean* outIsRecording,
    Boolean* outTransportStateChanged, Float64* outCurrentSampleInTimeLine, Boolean* outIsCycling,
    Float64* outCycleStartBeat, Float64* outCycleEndBeat);

// hostUserData goes in as the first argument of each callback. A host may leave procs null that it
// doesn't support, so test each pointer before calling it.
struct HostCallbackInfo {
    void* hostUserData;
    HostCallback_GetBeatAndTempo beatAndTempoProc;
    HostCallback_GetMusicalTimeLocation musicalTimeLocationProc;
    HostCallback_GetTransportState transportStateProc;
    HostCallback_GetTransportState2 transportStateProc2;
};

// kAudioUnitProperty_CocoaUI: the bundle holding the view factory and one or more factory
// class names; the property's size tells how many names follow the URL.
struct AudioUnitCocoaViewInfo {
    CFURLRef mCocoaAUViewBundleLocation;
    // Declared with one element but used as a variable-length tail. The count is (property size -
    // 8) / 8, so 16 bytes hold one class name and 32 bytes hold three.
    CFStringRef mCocoaAUViewClass[1];
};

// A changed field type or order stops the build here instead of corrupting values exchanged with a
// separately built binary.
static_assert(sizeof(AURenderCallbackStruct) == 16);
static_assert(sizeof(AudioUnitConnection) == 16);
static_assert(sizeof(AUChannelInfo) == 4);
static_assert(sizeof(AUPreset) == 16);
static_assert(sizeof(AudioUnitParameterInfo) == 104);
static_assert(offsetof(AudioUnitParameterInfo, unitName) == 56);
static_assert(offsetof(AudioUnitParameterInfo, clumpID) == 64);
static_assert(offsetof(AudioUnitParameterInfo, cfNameString) == 72);
static_assert(offsetof(AudioUnitParameterInfo, unit) == 80);
static_assert(offsetof(AudioUnitParameterInfo, flags) == 96);
static_assert(sizeof(AudioUnitParameterStringFromValue) == 24);
static_assert(sizeof(AudioUnitParameterValueFromString) == 24);
static_assert(offsetof(AudioUnitParameterValueFromString, outValue) == 16);
static_assert(sizeof(HostCallbackInfo) == 40);
static_assert(sizeof(AudioUnitCocoaViewInfo) == 16);
