// Music devices (instrument Audio Units): MIDI, system-exclusive and note calls with their
// selectors and entry signatures, dispatched through the component's Lookup table.
#pragma once

#include "platform/audiounit/audio_unit.h"

// Declares how a host plays an instrument unit. Each of the four C functions has a selector and a
// matching entry signature, in which the instance is replaced by the plug-in's own self pointer.
// The selector fetches an untyped entry that is then cast, so a selector and its signature must be
// changed together.
typedef UInt32 MusicDeviceInstrumentID;
typedef UInt32 MusicDeviceGroupID;
typedef UInt32 NoteInstanceID;
typedef AudioComponentInstance MusicDeviceComponent;

struct NoteParamsControlValue {
    AudioUnitParameterID mID;
    AudioUnitParameterValue mValue;
};

// argCount includes pitch and velocity: 2 means no controls follow, and 3 means mControls[0] is
// present. Larger counts need storage allocated beyond the declared single element.
struct MusicDeviceNoteParams {
    UInt32 argCount;
    Float32 mPitch;
    Float32 mVelocity;
    NoteParamsControlValue mControls[1];
};

// The values are looked up by number in separately built plug-ins, so they must not move.
enum : SInt16 {
    kMusicDeviceRange = 0x0100,
    kMusicDeviceMIDIEventSelect = 0x0101,
    kMusicDeviceSysExSelect = 0x0102,
    kMusicDevicePrepareInstrumentSelect = 0x0103,
    kMusicDeviceReleaseInstrumentSelect = 0x0104,
    kMusicDeviceStartNoteSelect = 0x0105,
    kMusicDeviceStopNoteSelect = 0x0106,
    kMusicDeviceMIDIEventListSelect = 0x0107,
};

// inOffsetSampleFrame places the event inside the coming render slice, counted in frames from its
// start.
typedef OSStatus (*MusicDeviceMIDIEventProc)(void* self, UInt32 inStatus, UInt32 inData1,
                                             UInt32 inData2, UInt32 inOffsetSampleFrame);
// Takes no frame offset, unlike the other calls, and inData needs inLength because it is raw
// bytes.
typedef OSStatus (*MusicDeviceSysExProc)(void* self, const UInt8* inData, UInt32 inLength);
typedef OSStatus (*MusicDeviceStartNoteProc)(void* self, MusicDeviceInstrumentID inInstrument,
                                             MusicDeviceGroupID inGroupID,
                                             NoteInstanceID* outNoteInstanceID,
                                             UInt32 inOffsetSampleFrame,
                                             const MusicDeviceNoteParams* inParams);
// The note is identified by the id that the start call wrote to outNoteInstanceID.
typedef OSStatus (*MusicDeviceStopNoteProc)(void* self, MusicDeviceGroupID inGroupID,
                                            NoteInstanceID inNoteInstanceID,
                                            UInt32 inOffsetSampleFrame);

extern "C" {

OSStatus MusicDeviceMIDIEvent(MusicDeviceComponent inUnit, UInt32 inStatus, UInt32 inData1,
                              UInt32 inData2, UInt32 inOffsetSampleFrame);
OSStatus MusicDeviceSysEx(MusicDeviceComponent inUnit, const UInt8* inData, UInt32 inLength);
OSStatus MusicDeviceStartNote(MusicDeviceComponent inUnit, MusicDeviceInstrumentID inInstrument,
                              MusicDeviceGroupID inGroupID, NoteInstanceID* outNoteInstanceID,
                              UInt32 inOffsetSampleFrame, const MusicDeviceNoteParams* inParams);
OSStatus MusicDeviceStopNote(MusicDeviceComponent inUnit, MusicDeviceGroupID inGroupID,
                             NoteInstanceID inNoteInstanceID, UInt32 inOffsetSampleFrame);

} // extern "C"

// Three 4-byte fields plus one 8-byte control, without padding.
static_assert(sizeof(MusicDeviceNoteParams) == 20);
