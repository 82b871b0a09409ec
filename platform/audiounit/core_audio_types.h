// The platform's audio data types: stream descriptions, buffer lists, time stamps and the
// general audio status codes, with the 64-bit layouts and numeric values of the platform.
#pragma once

#include "platform/corefoundation/mac_types.h"

#include <cstddef>

// Describes audio data in memory: the format of a stream, the buffers that carry it and the time
// it belongs to. AudioStreamBasicDescription says how to interpret the bytes, AudioBufferList
// points at them, and AudioTimeStamp places them on one or more clocks. A helper fills in the
// float format with one buffer per channel. The assertions fix the layouts, since these structs
// cross binary boundaries by pointer.
typedef UInt32 AudioFormatID;
typedef UInt32 AudioFormatFlags;

struct AudioStreamBasicDescription {
    Float64 mSampleRate;
    AudioFormatID mFormatID;
    AudioFormatFlags mFormatFlags;
    UInt32 mBytesPerPacket;
    UInt32 mFramesPerPacket;
    UInt32 mBytesPerFrame;
    UInt32 mChannelsPerFrame;
    UInt32 mBitsPerChannel;
    UInt32 mReserved;
};

struct AudioStreamPacketDescription {
    SInt64 mStartOffset;
    UInt32 mVariableFramesInPacket;
    UInt32 mDataByteSize;
};

struct AudioBuffer {
    // The channels interleaved in this one buffer, so it is 1 for non-interleaved audio, where the
    // list has one buffer per channel.
    UInt32 mNumberChannels;
    // Counts bytes, not frames: 512 mono float frames make 2048.
    UInt32 mDataByteSize;
    void* mData;
};

// Declared with one buffer; real lists hold mNumberBuffers of them (allocate with
// offsetof(AudioBufferList, mBuffers) + n * sizeof(AudioBuffer)).
struct AudioBufferList {
    UInt32 mNumberBuffers;
    AudioBuffer mBuffers[1];
};

struct SMPTETime {
    SInt16 mSubframes;
    SInt16 mSubframeDivisor;
    UInt32 mCounter;
    UInt32 mType;
    UInt32 mFlags;
    SInt16 mHours;
    SInt16 mMinutes;
    SInt16 mSeconds;
    SInt16 mFrames;
};

// Several clocks share one record, and mFlags tells which of them were filled in. Test the
// matching valid bit before using a field, because an unset one may hold anything.
struct AudioTimeStamp {
    Float64 mSampleTime;
    UInt64 mHostTime;
    Float64 mRateScalar;
    UInt64 mWordClockTime;
    SMPTETime mSMPTETime;
    UInt32 mFlags;
    UInt32 mReserved;
};

enum : UInt32 {
    kAudioTimeStampNothingValid = 0,
    kAudioTimeStampSampleTimeValid = 1u << 0,
    kAudioTimeStampHostTimeValid = 1u << 1,
    kAudioTimeStampRateScalarValid = 1u << 2,
    kAudioTimeStampWordClockTimeValid = 1u << 3,
    kAudioTimeStampSMPTETimeValid = 1u << 4,
    // Equals 3; to require both times, compare the masked flags with this value, since a nonzero
    // test passes with just one of them.
    kAudioTimeStampSampleHostTimeValid =
        kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid,
};

enum : AudioFormatID {
    kAudioFormatLinearPCM = 0x6C70636D,  // 'lpcm'
    kAudioFormatMIDIStream = 0x6D696469, // 'midi'
};

enum : AudioFormatFlags {
    kAudioFormatFlagIsFloat = 1u << 0,
    kAudioFormatFlagIsBigEndian = 1u << 1,
    kAudioFormatFlagIsSignedInteger = 1u << 2,
    kAudioFormatFlagIsPacked = 1u << 3,
    kAudioFormatFlagIsAlignedHigh = 1u << 4,
    kAudioFormatFlagIsNonInterleaved = 1u << 5,
    kAudioFormatFlagIsNonMixable = 1u << 6,
    // Uses the top bit to say "no flags set", which keeps plain zero free to mean that the flags
    // are unspecified.
    kAudioFormatFlagsAreAllClear = 0x80000000u,
    kLinearPCMFormatFlagIsFloat = kAudioFormatFlagIsFloat,
    kLinearPCMFormatFlagIsBigEndian = kAudioFormatFlagIsBigEndian,
    kLinearPCMFormatFlagIsSignedInteger = kAudioFormatFlagIsSignedInteger,
    kLinearPCMFormatFlagIsPacked = kAudioFormatFlagIsPacked,
    kLinearPCMFormatFlagIsNonInterleaved = kAudioFormatFlagIsNonInterleaved,
    kAudioFormatFlagsNativeEndian = 0,
    kAudioFormatFlagsNativeFloatPacked = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked,
    // 0x29: the 32-bit float, packed, non-interleaved layout every Kelvarine bus uses.
    kAudioFormatFlagsNativeFloatPackedNonInterleaved =
        kAudioFormatFlagsNativeFloatPacked | kAudioFormatFlagIsNonInterleaved,
};

// General audio status codes.
enum : OSStatus {
    kAudio_UnimplementedError = -4,
    kAudio_FileNotFoundError = -43,
    kAudio_FilePermissionError = -54,
    kAudio_TooManyFilesOpenError = -42,
    kAudio_BadFilePathError = 0x21707468, // '!pth'
    kAudio_ParamError = -50,
    kAudio_MemFullError = -108,
};

namespace kelvarine::au {

// The 32-bit float, packed, non-interleaved linear PCM format of `channels` channels.
inline AudioStreamBasicDescription floatNonInterleavedFormat(Float64 sampleRate, UInt32 channels) {
    // Zero initialisation covers mReserved, which isn't assigned below.
    AudioStreamBasicDescription f{};
    f.mSampleRate = sampleRate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagsNativeFloatPackedNonInterleaved;
    // Packet and frame sizes describe a single channel's buffer, so they stay 4 for any channel
    // count. Stereo with 512 frames is two buffers of 2048 bytes, not one of 4096.
    f.mBytesPerPacket = 4;
    // Uncompressed PCM has one frame in each packet, which makes the packet and frame sizes equal.
    f.mFramesPerPacket = 1;
    f.mBytesPerFrame = 4;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = 32;
    return f;
}

} // namespace kelvarine::au

static_assert(sizeof(AudioStreamBasicDescription) == 40);
static_assert(offsetof(AudioStreamBasicDescription, mFormatID) == 8);
static_assert(offsetof(AudioStreamBasicDescription, mChannelsPerFrame) == 28);
static_assert(offsetof(AudioStreamBasicDescription, mReserved) == 36);
static_assert(sizeof(AudioStreamPacketDescription) == 16);
static_assert(sizeof(AudioBuffer) == 16);
static_assert(offsetof(AudioBuffer, mData) == 8);
// 4 bytes of count, 4 of padding and one 16-byte buffer; a list of three needs 8 + 3 * 16 = 56
// bytes.
static_assert(sizeof(AudioBufferList) == 24);
static_assert(offsetof(AudioBufferList, mBuffers) == 8);
static_assert(sizeof(SMPTETime) == 24);
static_assert(sizeof(AudioTimeStamp) == 64);
static_assert(offsetof(AudioTimeStamp, mSMPTETime) == 32);
static_assert(offsetof(AudioTimeStamp, mFlags) == 56);
