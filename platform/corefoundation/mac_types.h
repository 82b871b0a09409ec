// The platform's basic scalar type names (fixed-width integers, Boolean, OSStatus, OSType)
// as Audio Unit and CoreFoundation code spells them.
#pragma once

#include <cstdint>

typedef std::uint8_t UInt8;
typedef std::int8_t SInt8;
typedef std::uint16_t UInt16;
typedef std::int16_t SInt16;
typedef std::uint32_t UInt32;
typedef std::int32_t SInt32;
typedef std::uint64_t UInt64;
typedef std::int64_t SInt64;
typedef float Float32;
typedef double Float64;
typedef unsigned char Boolean;
typedef SInt32 OSStatus;
typedef SInt16 OSErr;
typedef UInt32 FourCharCode;
typedef FourCharCode OSType;
typedef UInt16 UniChar;
typedef unsigned long ItemCount;
typedef unsigned long ByteCount;

enum : OSStatus { noErr = 0 };
