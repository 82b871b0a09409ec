// The AudioUnit* and MusicDevice* calls: each fetches the entry for its selector from the
// component's Lookup table and calls it with the component's plug-in object.
#include "platform/audiounit/audio_unit.h"

#include "platform/audiounit/component_registry.h"
#include "platform/audiounit/music_device.h"

using kelvarine::au::methodOf;

namespace {

// Calls the entry for `selector` with the given arguments, or answers the dispatch status.
template <typename Proc, typename... Args>
OSStatus dispatch(AudioUnit unit, SInt16 selector, Args... args) {
    // Both are outputs of methodOf: self becomes the plug-in object that the entry expects as its
    // first argument, and status becomes the reason when there is no entry to call.
    void* self = nullptr;
    OSStatus status = noErr;
    // Proc is named by the caller while Args are deduced, so the entry is called through its exact
    // type. This matters because AudioComponentMethod is variadic: a call through it would widen a
    // Float32 to double, and an entry declared with a Float32 parameter would not receive what was
    // sent. Proc and selector must belong together, and the compiler cannot check that pair.
    Proc proc = methodOf<Proc>(unit, selector, self, status);
    // Without an entry nothing is called and status is the answer: AudioUnitReset on a component
    // whose Lookup does not know 0x0009 returns badComponentSelector. Otherwise the entry's own
    // result comes back unchanged. Since self is a plain pointer, the instance must not be
    // disposed until the entry has returned.
    return proc == nullptr ? status : proc(self, args...);
}

} // namespace

extern "C" {

OSStatus AudioUnitInitialize(AudioUnit inUnit) {
    // No arguments follow the selector, so Args is empty and the entry receives self alone.
    return dispatch<AudioUnitInitializeProc>(inUnit, kAudioUnitInitializeSelect);
}

OSStatus AudioUnitUninitialize(AudioUnit inUnit) {
    return dispatch<AudioUnitUninitializeProc>(inUnit, kAudioUnitUninitializeSelect);
}

OSStatus AudioUnitGetPropertyInfo(AudioUnit inUnit, AudioUnitPropertyID inID,
                                  AudioUnitScope inScope, AudioUnitElement inElement,
                                  UInt32* outDataSize, Boolean* outWritable) {
    // Neither output pointer is tested here, so it is the component's entry that decides whether
    // one of them may be null.
    return dispatch<AudioUnitGetPropertyInfoProc>(inUnit, kAudioUnitGetPropertyInfoSelect, inID,
                                                  inScope, inElement, outDataSize, outWritable);
}

OSStatus AudioUnitGetProperty(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, void* outData, UInt32* ioDataSize) {
    // The size travels as a pointer so that the entry can both read and update the caller's
    // variable. When dispatch finds no entry, outData and *ioDataSize keep their old contents.
    return dispatch<AudioUnitGetPropertyProc>(inUnit, kAudioUnitGetPropertySelect, inID, inScope,
                                              inElement, outData, ioDataSize);
}

OSStatus AudioUnitSetProperty(AudioUnit inUnit, AudioUnitPropertyID inID, AudioUnitScope inScope,
                              AudioUnitElement inElement, const void* inData, UInt32 inDataSize) {
    // Here the size goes by value, so the caller learns nothing from it afterwards; the status is
    // the only answer.
    return dispatch<AudioUnitSetPropertyProc>(inUnit, kAudioUnitSetPropertySelect, inID, inScope,
                                              inElement, inData, inDataSize);
}

OSStatus AudioUnitAddPropertyListener(AudioUnit inUnit, AudioUnitPropertyID inID,
                                      AudioUnitPropertyListenerProc inProc, void* inProcUserData) {
    return dispatch<AudioUnitAddPropertyListenerProc>(inUnit, kAudioUnitAddPropertyListenerSelect,
                                                      inID, inProc, inProcUserData);
}

OSStatus AudioUnitRemovePropertyListener(AudioUnit inUnit, AudioUnitPropertyID inID,
                                         AudioUnitPropertyListenerProc inProc) {
    // The entry gets just the property and the procedure to match against, so it cannot tell apart
    // two registrations of one procedure that differ only in their user data.
    return dispatch<AudioUnitRemovePropertyListenerProc>(
        inUnit, kAudioUnitRemovePropertyListenerSelect, inID, inProc);
}

OSStatus AudioUnitRemovePropertyListenerWithUserData(AudioUnit inUnit, AudioUnitPropertyID inID,
                                                     AudioUnitPropertyListenerProc inProc,
                                                     void* inProcUserData) {
    // This has a selector of its own, 0x0012 against 0x000B for the form without user data, so a
    // component may answer one and give badComponentSelector for the other.
    return dispatch<AudioUnitRemovePropertyListenerWithUserDataProc>(
        inUnit, kAudioUnitRemovePropertyListenerWithUserDataSelect, inID, inProc, inProcUserData);
}

OSStatus AudioUnitAddRenderNotify(AudioUnit inUnit, AURenderCallback inProc, void* inProcUserData) {
    return dispatch<AudioUnitAddRenderNotifyProc>(inUnit, kAudioUnitAddRenderNotifySelect, inProc,
                                                  inProcUserData);
}

OSStatus AudioUnitRemoveRenderNotify(AudioUnit inUnit, AURenderCallback inProc,
                                     void* inProcUserData) {
    // Both the procedure and its user data are handed on, which lets the component find one
    // registration among several of the same procedure.
    return dispatch<AudioUnitRemoveRenderNotifyProc>(inUnit, kAudioUnitRemoveRenderNotifySelect,
                                                     inProc, inProcUserData);
}

OSStatus AudioUnitGetParameter(AudioUnit inUnit, AudioUnitParameterID inID, AudioUnitScope inScope,
                               AudioUnitElement inElement, AudioUnitParameterValue* outValue) {
    // Only the entry can write *outValue; after a dispatch failure it still holds what the caller
    // put there, so check the status before using it.
    return dispatch<AudioUnitGetParameterProc>(inUnit, kAudioUnitGetParameterSelect, inID, inScope,
                                               inElement, outValue);
}

OSStatus AudioUnitSetParameter(AudioUnit inUnit, AudioUnitParameterID inID, AudioUnitScope inScope,
                               AudioUnitElement inElement, AudioUnitParameterValue inValue,
                               UInt32 inBufferOffsetInFrames) {
    // inValue reaches the entry as a Float32 because AudioUnitSetParameterProc declares it so; see
    // dispatch for why the exact type is needed.
    return dispatch<AudioUnitSetParameterProc>(inUnit, kAudioUnitSetParameterSelect, inID, inScope,
                                               inElement, inValue, inBufferOffsetInFrames);
}

OSStatus AudioUnitScheduleParameters(AudioUnit inUnit, const AudioUnitParameterEvent* inEvents,
                                     UInt32 inNumEvents) {
    // The array is not read or copied here, and a count of 0 still reaches the component, which
    // decides how to answer it.
    return dispatch<AudioUnitScheduleParametersProc>(inUnit, kAudioUnitScheduleParametersSelect,
                                                     inEvents, inNumEvents);
}

OSStatus AudioUnitRender(AudioUnit inUnit, AudioUnitRenderActionFlags* ioActionFlags,
                         const AudioTimeStamp* inTimeStamp, UInt32 inOutputBusNumber,
                         UInt32 inNumberFrames, AudioBufferList* ioData) {
    // The entry runs on the calling thread, and dispatch adds no queue or copy: flags and buffers
    // that the entry changes are the caller's own.
    return dispatch<AudioUnitRenderProc>(inUnit, kAudioUnitRenderSelect, ioActionFlags, inTimeStamp,
                                         inOutputBusNumber, inNumberFrames, ioData);
}

OSStatus AudioUnitProcess(AudioUnit inUnit, AudioUnitRenderActionFlags* ioActionFlags,
                          const AudioTimeStamp* inTimeStamp, UInt32 inNumberFrames,
                          AudioBufferList* ioData) {
    // Unlike AudioUnitRender there is no bus number between the time stamp and the frame count, so
    // the two entry types are not interchangeable.
    return dispatch<AudioUnitProcessProc>(inUnit, kAudioUnitProcessSelect, ioActionFlags,
                                          inTimeStamp, inNumberFrames, ioData);
}

OSStatus AudioUnitProcessMultiple(AudioUnit inUnit, AudioUnitRenderActionFlags* ioActionFlags,
                                  const AudioTimeStamp* inTimeStamp, UInt32 inNumberFrames,
                                  UInt32 inNumberInputBufferLists,
                                  const AudioBufferList** inInputBufferLists,
                                  UInt32 inNumberOutputBufferLists,
                                  AudioBufferList** ioOutputBufferLists) {
    // Each count comes directly before its array, inputs first. The compiler would reject swapped
    // arrays, as only the input lists are const, but not swapped counts, since both are UInt32.
    return dispatch<AudioUnitProcessMultipleProc>(inUnit, kAudioUnitProcessMultipleSelect,
                                                  ioActionFlags, inTimeStamp, inNumberFrames,
                                                  inNumberInputBufferLists, inInputBufferLists,
                                                  inNumberOutputBufferLists, ioOutputBufferLists);
}

OSStatus AudioUnitReset(AudioUnit inUnit, AudioUnitScope inScope, AudioUnitElement inElement) {
    return dispatch<AudioUnitResetProc>(inUnit, kAudioUnitResetSelect, inScope, inElement);
}

OSStatus MusicDeviceMIDIEvent(MusicDeviceComponent inUnit, UInt32 inStatus, UInt32 inData1,
                              UInt32 inData2, UInt32 inOffsetSampleFrame) {
    // Music device calls share dispatch with the AudioUnit calls and so give the same status codes
    // for a bad handle or an unknown selector. Status and data values are passed on without
    // masking or range checks.
    return dispatch<MusicDeviceMIDIEventProc>(inUnit, kMusicDeviceMIDIEventSelect, inStatus,
                                              inData1, inData2, inOffsetSampleFrame);
}

OSStatus MusicDeviceSysEx(MusicDeviceComponent inUnit, const UInt8* inData, UInt32 inLength) {
    return dispatch<MusicDeviceSysExProc>(inUnit, kMusicDeviceSysExSelect, inData, inLength);
}

OSStatus MusicDeviceStartNote(MusicDeviceComponent inUnit, MusicDeviceInstrumentID inInstrument,
                              MusicDeviceGroupID inGroupID, NoteInstanceID* outNoteInstanceID,
                              UInt32 inOffsetSampleFrame, const MusicDeviceNoteParams* inParams) {
    // The entry reports the new note through outNoteInstanceID; that value is what
    // MusicDeviceStopNote later takes.
    return dispatch<MusicDeviceStartNoteProc>(inUnit, kMusicDeviceStartNoteSelect, inInstrument,
                                              inGroupID, outNoteInstanceID, inOffsetSampleFrame,
                                              inParams);
}

OSStatus MusicDeviceStopNote(MusicDeviceComponent inUnit, MusicDeviceGroupID inGroupID,
                             NoteInstanceID inNoteInstanceID, UInt32 inOffsetSampleFrame) {
    // The note is named by group and instance ID, with no instrument argument as in
    // MusicDeviceStartNote.
    return dispatch<MusicDeviceStopNoteProc>(inUnit, kMusicDeviceStopNoteSelect, inGroupID,
                                             inNoteInstanceID, inOffsetSampleFrame);
}

} // extern "C"
