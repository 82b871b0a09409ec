// The host identity that VST 2 plug-ins see, in scans and in hosting: version, vendor and
// product texts, vendor version, language, and the capabilities the hosting session answers yes to.
#pragma once

#include "host/vst2/strings.h"
#include "platform/vst2/aeffect.h"

#include <cstddef>
#include <cstring>
#include <optional>

namespace kelvarine {

inline constexpr VstIntPtr kHostVstVersion = 2400;
inline constexpr const char* kHostVendorString = "Ableton";
inline constexpr const char* kHostProductString = "Live";
inline constexpr VstIntPtr kHostVendorVersion = 12000;
// The vendor and product texts are written padded with zero bytes to this many bytes.
inline constexpr std::size_t kHostIdentityTextBytes = 63;

// audioMasterCanDo in hosting mode: 1 for exactly these texts, 0 for any other.
inline constexpr const char* kHostCapabilities[] = {
    "sendVstEvents",       "sendVstMidiEvent", "receiveVstEvents",
    "receiveVstMidiEvent", "sendVstTimeInfo",  "sizeWindow",
    "acceptIOChanges",     "startStopProcess", "supplyIdle",
};

inline bool hostCanDo(const char* text) {
    if (text == nullptr) {
        return false;
    }
    for (const char* capability : kHostCapabilities) {
        if (std::strcmp(text, capability) == 0) {
            return true;
        }
    }
    return false;
}

// The host callback's identity answers, the same in scans and in hosting: the VST version,
// the vendor and product texts (written into ptr when it is set), the vendor version and the
// language. Nothing for any other opcode.
inline std::optional<VstIntPtr> hostIdentityAnswer(VstInt32 opcode, void* ptr) {
    switch (opcode) {
    case audioMasterVersion:
        return kHostVstVersion;
    case audioMasterGetVendorString:
        if (ptr != nullptr) {
            writePaddedText(ptr, kHostVendorString, kHostIdentityTextBytes);
        }
        return 1;
    case audioMasterGetProductString:
        if (ptr != nullptr) {
            writePaddedText(ptr, kHostProductString, kHostIdentityTextBytes);
        }
        return 1;
    case audioMasterGetVendorVersion:
        return kHostVendorVersion;
    case audioMasterGetLanguage:
        return kVstLangEnglish;
    default:
        return std::nullopt;
    }
}

} // namespace kelvarine
