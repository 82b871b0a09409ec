// Audio Unit v2 calls: types, scopes, render flags, status codes, the API selectors with the
// entry signatures a component's Lookup returns for them, and the AudioUnit* functions, each
// dispatched through the component's Lookup table.
#pragma once

#include "platform/audiounit/audio_component.h"
#include "platform/audiounit/core_audio_types.h"

// An alias, not a new type: the handle from AudioComponentInstanceNew is used directly as a unit,
// and AudioComponentInstanceDispose ends its life.
typedef AudioComponentInstance AudioUnit;

// Property, scope, element and parameter numbers are all plain UInt32, so the compiler accepts
// them in the wrong order. Check the order at each use: the calls take ID, scope, element, whereas
// AudioUnitParameterEvent stores scope, element, parameter.
typedef UInt32 AudioUnitPropertyID;
typedef UInt32 AudioUnitScope;
typedef UInt32 AudioUnitElement;
typedef UInt32 AudioUnitParameterID;
typedef Float32 AudioUnitParameterValue;
typedef UInt32 AudioUnitRenderActionFlags;

// Component types and the platform's manufacturer code.
enum : OSType {
    // Each code is four ASCII bytes, most significant first: 'a' 0x61, 'u' 0x75, 'o' 0x6F, 'u'
    // 0x75 give 0x61756F75. fourCharCodeFromPlistValue reads text in the same order, so the string
    // "aufx" in a bundle's list becomes 0x61756678 and compares equal to kAudioUnitType_Effect.
    kAudioUnitType_Output = 0x61756F75,          // 'auou'
    kAudioUnitType_MusicDevice = 0x61756D75,     // 'aumu'
    kAudioUnitType_MusicEffect = 0x61756D66,     // 'aumf'
    kAudioUnitType_FormatConverter = 0x61756663, // 'aufc'
    kAudioUnitType_Effect = 0x61756678,          // 'aufx'
    kAudioUnitType_Mixer = 0x61756D78,           // 'aumx'
    kAudioUnitType_Panner = 0x6175706E,          // 'aupn'
    kAudioUnitType_Generator = 0x6175676E,       // 'augn'
    kAudioUnitType_OfflineEffect = 0x61756F6C,   // 'auol'
    kAudioUnitType_MIDIProcessor = 0x61756D69,   // 'aumi'
    // Not a type, though it shares the enum: it belongs in componentManufacturer, and in
    // componentType it would match none of the types above.
    kAudioUnitManufacturer_Apple = 0x6170706C,   // 'appl'
};

// A scope and an element together say which part of a unit a property or parameter belongs to. In
// the input and output scopes the element is a bus number; in the global scope it is 0.
enum : AudioUnitScope {
    kAudioUnitScope_Global = 0,
    kAudioUnitScope_Input = 1,
    kAudioUnitScope_Output = 2,
    kAudioUnitScope_Group = 3,
    kAudioUnitScope_Part = 4,
    kAudioUnitScope_Note = 5,
    kAudioUnitScope_Layer = 6,
    kAudioUnitScope_LayerItem = 7,
};

// Each flag is a single bit, so they are combined with | and tested with &. They travel through a
// pointer, ioActionFlags, which lets the component or a callback report back by setting bits.
enum : AudioUnitRenderActionFlags {
    // A render notification procedure is called both before and after rendering, and tells the two
    // calls apart by this bit (0x4) and the next (0x8).
    kAudioUnitRenderAction_PreRender = 1u << 2,
    kAudioUnitRenderAction_PostRender = 1u << 3,
    // A hint that the buffers hold only silence. A unit that sets it must still clear the buffers,
    // since a reader may ignore the flag.
    kAudioUnitRenderAction_OutputIsSilence = 1u << 4,
    kAudioOfflineUnitRenderAction_Preflight = 1u << 5,
    kAudioOfflineUnitRenderAction_Render = 1u << 6,
    kAudioOfflineUnitRenderAction_Complete = 1u << 7,
    // Accompanies PostRender when the render failed, so a test for equality with PostRender misses
    // that case: 0x8 | 0x100 is 0x108.
    kAudioUnitRenderAction_PostRenderError = 1u << 8,
    kAudioUnitRenderAction_DoNotCheckRenderArgs = 1u << 9,
};

// These are the component's own answers, handed back unchanged by the calls below. The values are
// part of the platform's interface, so hosts and plug-ins compare against the numbers and none may
// be renumbered.
enum : OSStatus {
    kAudioUnitErr_InvalidProperty = -10879,
    kAudioUnitErr_InvalidParameter = -10878,
    kAudioUnitErr_InvalidElement = -10877,
    kAudioUnitErr_NoConnection = -10876,
    kAudioUnitErr_FailedInitialization = -10875,
    kAudioUnitErr_TooManyFramesToProcess = -10874,
    kAudioUnitErr_InvalidFile = -10871,
    kAudioUnitErr_UnknownFileType = -10870,
    kAudioUnitErr_FileNotSpecified = -10869,
    kAudioUnitErr_FormatNotSupported = -10868,
    kAudioUnitErr_Uninitialized = -10867,
    kAudioUnitErr_InvalidScope = -10866,
    kAudioUnitErr_PropertyNotWritable = -10865,
    kAudioUnitErr_CannotDoInCurrentContext = -10863,
    kAudioUnitErr_InvalidPropertyValue = -10851,
    kAudioUnitErr_PropertyNotInUse = -10850,
    kAudioUnitErr_Initialized = -10849,
    kAudioUnitErr_InvalidOfflineRender = -10848,
    kAudioUnitErr_Unauthorized = -10847,
    // From here on the values share a range with the kAudioComponentErr_ codes of
    // audio_component.h: -66753 falls between InstanceTimedOut (-66754) and DuplicateDescription
    // (-66752). A new code must be checked against both enums.
    kAudioUnitErr_MIDIOutputBufferFull = -66753,
    kAudioUnitErr_RenderTimeout = -66745,
    kAudioUnitErr_ExtensionNotFound = -66744,
    kAudioUnitErr_InvalidParameterValue = -66743,
    kAudioUnitErr_InvalidFilePath = -66742,
    kAudioUnitErr_MissingKey = -66741,
};

// API selectors (the SInt16 a component's Lookup receives).
enum : SInt16 {
    // The base of the range, not a call. The selectors after it have gaps (0x0007 is followed by
    // 0x0009, 0x000B by 0x000E), so a Lookup written as an array needs empty slots there. Plug-ins
    // are built with these numbers, which therefore must stay fixed.
    kAudioUnitRange = 0x0000,
    kAudioUnitInitializeSelect = 0x0001,
    kAudioUnitUninitializeSelect = 0x0002,
    kAudioUnitGetPropertyInfoSelect = 0x0003,
    kAudioUnitGetPropertySelect = 0x0004,
    kAudioUnitSetPropertySelect = 0x0005,
    kAudioUnitGetParameterSelect = 0x0006,
    kAudioUnitSetParameterSelect = 0x0007,
    kAudioUnitResetSelect = 0x0009,
    kAudioUnitAddPropertyListenerSelect = 0x000A,
    kAudioUnitRemovePropertyListenerSelect = 0x000B,
    kAudioUnitRenderSelect = 0x000E,
    kAudioUnitAddRenderNotifySelect = 0x000F,
    kAudioUnitRemoveRenderNotifySelect = 0x0010,
    kAudioUnitScheduleParametersSelect = 0x0011,
    kAudioUnitRemovePropertyListenerWithUserDataSelect = 0x0012,
    kAudioUnitComplexRenderSelect = 0x0013,
    kAudioUnitProcessSelect = 0x0014,
    kAudioUnitProcessMultipleSelect = 0x0015,
};

// The parameters match AudioUnitRenderProc one for one, with inRefCon, the user data given at
// registration, in the place of self.
typedef OSStatus (*AURenderCallback)(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                                     const AudioTimeStamp* inTimeStamp, UInt32 inBusNumber,
                                     UInt32 inNumberFrames, AudioBufferList* ioData);

// The listener learns which property changed but not its new value, so it has to fetch that with
// AudioUnitGetProperty. It returns nothing and cannot refuse the change.
typedef void (*AudioUnitPropertyListenerProc)(void* inRefCon, AudioUnit inUnit,
                                              AudioUnitPropertyID inID, AudioUnitScope inScope,
                                              AudioUnitElement inElement);

typedef UInt32 AUParameterEventType;
// Selects the valid member of eventValues. Numbering starts at 1, so a zero-filled event is
// neither kind.
enum : AUParameterEventType { kParameterEvent_Immediate = 1, kParameterEvent_Ramped = 2 };

// One scheduled parameter change, passed in arrays to AudioUnitScheduleParameters. The layout is
// shared with separately built plug-ins, so field order and sizes must not change.
struct AudioUnitParameterEvent {
    AudioUnitScope scope;
    AudioUnitElement element;
    AudioUnitParameterID parameter;
    AUParameterEventType eventType;
    // Both members begin at offset 16, so read only the one eventType names. An immediate value
    // lies where ramp has durationInFrames: a value of 1.0 (0x3F800000) read as a ramp would be a
    // length of 1065353216 frames.
    union {
        struct {
            // Signed, because a ramp may have begun in an earlier buffer. A 1000-frame ramp
            // started at frame 0 of a 512-frame buffer has offset -512 in the next one, whose
            // first frame is then 512/1000 of the way from startValue to endValue.
            SInt32 startBufferOffset;
            UInt32 durationInFrames;
            AudioUnitParameterValue startValue;
            AudioUnitParameterValue endValue;
        } ramp;
        struct {
            // Unsigned, unlike the ramp's offset: an immediate change takes effect at a frame of
            // the current buffer and cannot lie before it.
            UInt32 bufferOffset;
            AudioUnitParameterValue value;
        } immediate;
    } eventValues;
};

// Entry signatures by selector; `self` is the component's plug-in interface object.
typedef OSStatus (*AudioUnitInitializeProc)(void* self);
typedef OSStatus (*AudioUnitUninitializeProc)(void* self);
// Lookup returns one generic type that is cast to these, so a wrong parameter order or width here
// compiles and fails only when the entry runs.
typedef OSStatus (*AudioUnitGetPropertyInfoProc)(void* self, AudioUnitPropertyID prop,
                                                 AudioUnitScope scope, AudioUnitElement elem,
                                                 UInt32* outDataSize, Boolean* outWritable);
// *ioDataSize holds the room in outData on entry and the number of bytes written on return.
typedef OSStatus (*AudioUnitGetPropertyProc)(void* self, AudioUnitPropertyID inID,
                                             AudioUnitScope inScope, AudioUnitElement inElement,
                                             void* outData, UInt32* ioDataSize);
typedef OSStatus (*AudioUnitSetPropertyProc)(void* self, AudioUnitPropertyID inID,
                                             AudioUnitScope inScope, AudioUnitElement inElement,
                                             const void* inData, UInt32 inDataSize);
typedef OSStatus (*AudioUnitAddPropertyListenerProc)(void* self, AudioUnitPropertyID prop,
                                                     AudioUnitPropertyListenerProc proc,
                                                     void* userData);
typedef OSStatus (*AudioUnitRemovePropertyListenerProc)(void* self, AudioUnitPropertyID prop,
                                                        AudioUnitPropertyListenerProc proc);
typedef OSStatus (*AudioUnitRemovePropertyListenerWithUserDataProc)(
    void* self, AudioUnitPropertyID prop, AudioUnitPropertyListenerProc proc, void* userData);
typedef OSStatus (*AudioUnitAddRenderNotifyProc)(void* self, AURenderCallback proc, void* userData);
typedef OSStatus (*AudioUnitRemoveRenderNotifyProc)(void* self, AURenderCallback proc,
                                                    void* userData);
typedef OSStatus (*AudioUnitGetParameterProc)(void* self, AudioUnitParameterID inID,
                                              AudioUnitScope inScope, AudioUnitElement inElement,
                                              AudioUnitParameterValue* outValue);
typedef OSStatus (*AudioUnitSetParameterProc)(void* self, AudioUnitParameterID inID,
                                              AudioUnitScope inScope, AudioUnitElement inElement,
                                              AudioUnitParameterValue inValue,
                                              UInt32 inBufferOffsetInFrames);
typedef OSStatus (*AudioUnitScheduleParametersProc)(void* self,
                                                    const AudioUnitParameterEvent* events,
                                                    UInt32 numEvents);
typedef OSStatus (*AudioUnitRenderProc)(void* self, AudioUnitRenderActionFlags* ioActionFlags,
                                        const AudioTimeStamp* inTimeStamp, UInt32 inOutputBusNumber,
                                        UInt32 inNumberFrames, AudioBufferList* ioData);
typedef OSStatus (*AudioUnitResetProc)(void* self, AudioUnitScope inScope,
                                       AudioUnitElement inElement);
// Counts packets instead of frames: the number asked for goes in by value and the number produced
// comes back through outNumberOfPackets, as compressed output may yield a different amount.
typedef OSStatus (*AudioUnitComplexRenderProc)(
    void* self, AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* inTimeStamp,
    UInt32 inOutputBusNumber, UInt32 inNumberOfPackets, UInt32* outNumberOfPackets,
    AudioStreamPacketDescription* outPacketDescriptions, AudioBufferList* ioData, void* outMetadata,
    UInt32* outMetadataByteSize);
typedef OSStatus (*AudioUnitProcessProc)(void* self, AudioUnitRenderActionFlags* ioActionFlags,
                                         const AudioTimeStamp* inTimeStamp, UInt32 inNumberFrames,
                                         AudioBufferList* ioData);
typedef OSStatus (*AudioUnitProcessMultipleProc)(
    void* self, AudioUnitRenderActionFlags* ioActionFlags, const AudioTimeStamp* inTimeStamp,
    UInt32 inNumberFrames, UInt32 inNumberInputBufferLists,
    const AudioBufferList** inInputBufferLists, UInt32 inNumberOutputBufferLists,
    AudioBufferList** ioOutputBufferLists);

// Every call below returns -50 for a null unit, badComponentInstance for a handle that is not
// a live instance, and badComponentSelector when the component's Lookup has no entry for the
// call; otherwise the component's status.
extern "C" {

// Comes before rendering; properties that fix resources, such as stream formats and the maximum
// frames per slice, are normally set ahead of it.
OSStatus AudioUnitInitialize(AudioUnit inUnit);
OSStatus AudioUnitUninitialize(AudioUnit inUnit);
// Gives the byte size to allocate before AudioUnitGetProperty when the property's length varies.
OSStatus AudioUnitGetPropertyInfo(AudioUnit inUnit, AudioUnitPropertyID inID,
                                  AudioUnitScope inScope, AudioUnitElement inElement,
                                  UInt32* outDataSize, Boolean* outWritable);
OSStatus AudioUnitGetProperty(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, void* outData, UInt32* ioDataSize);
OSStatus AudioUnitSetProperty(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, const void* inData, UInt32 inDataSize);
// inProcUserData comes back as the listener's inRefCon, so what it points to must outlive the
// registration.
OSStatus AudioUnitAddPropertyListener(AudioUnit inUnit, AudioUnitPropertyID inID,
                                      AudioUnitPropertyListenerProc inProc, void* inProcUserData);
OSStatus AudioUnitRemovePropertyListener(AudioUnit inUnit, AudioUnitPropertyID inID,
                                         AudioUnitPropertyListenerProc inProc);
OSStatus AudioUnitRemovePropertyListenerWithUserData(AudioUnit inUnit, AudioUnitPropertyID inID,
                                                     AudioUnitPropertyListenerProc inProc,
                                                     void* inProcUserData);
OSStatus AudioUnitAddRenderNotify(AudioUnit inUnit, AURenderCallback inProc, void* inProcUserData);
// Pass the same procedure and user data as were given to AudioUnitAddRenderNotify; the pair
// identifies the registration.
OSStatus AudioUnitRemoveRenderNotify(AudioUnit inUnit, AURenderCallback inProc,
                                     void* inProcUserData);
OSStatus AudioUnitGetParameter(AudioUnit inUnit, AudioUnitParameterID inID, AudioUnitScope inScope,
                               AudioUnitElement inElement, AudioUnitParameterValue* outValue);
// The offset counts frames from the start of the next buffer to be rendered; 0 applies the value
// from its first frame.
OSStatus AudioUnitSetParameter(AudioUnit inUnit, AudioUnitParameterID inID, AudioUnitScope inScope,
                               AudioUnitElement inElement, AudioUnitParameterValue inValue,
                               UInt32 inBufferOffsetInFrames);
OSStatus AudioUnitScheduleParameters(AudioUnit inUnit, const AudioUnitParameterEvent* inEvents,
                                     UInt32 inNumEvents);
// Pulls inNumberFrames from one output bus. The count may not exceed the unit's maximum frames per
// slice, for which kAudioUnitErr_TooManyFramesToProcess exists.
OSStatus AudioUnitRender(AudioUnit inUnit, AudioUnitRenderActionFlags* ioActionFlags,
                         const AudioTimeStamp* inTimeStamp, UInt32 inOutputBusNumber,
                         UInt32 inNumberFrames, AudioBufferList* ioData);
// The caller supplies the input in ioData and gets the result in the same list, instead of the
// unit pulling input from a connection or callback.
OSStatus AudioUnitProcess(AudioUnit inUnit, AudioUnitRenderActionFlags* ioActionFlags,
                          const AudioTimeStamp* inTimeStamp, UInt32 inNumberFrames,
                          AudioBufferList* ioData);
OSStatus AudioUnitProcessMultiple(AudioUnit inUnit, AudioUnitRenderActionFlags* ioActionFlags,
                                  const AudioTimeStamp* inTimeStamp, UInt32 inNumberFrames,
                                  UInt32 inNumberInputBufferLists,
                                  const AudioBufferList** inInputBufferLists,
                                  UInt32 inNumberOutputBufferLists,
                                  AudioBufferList** ioOutputBufferLists);
// Clears processing state such as delay lines and filter memory; parameter values stay as they are
// and the unit remains initialized.
OSStatus AudioUnitReset(AudioUnit inUnit, AudioUnitScope inScope, AudioUnitElement inElement);

} // extern "C"

// Four 4-byte fields make 16 bytes and the larger union member, ramp, adds four more of 4 bytes:
// 16 + 16 = 32. An array of events is stepped through by this size, so host and plug-in must agree
// on it.
static_assert(sizeof(AudioUnitParameterEvent) == 32);
static_assert(offsetof(AudioUnitParameterEvent, eventValues) == 16);
