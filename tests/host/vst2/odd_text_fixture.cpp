// A VST 2 plug-in that writes texts a scanner must survive: an effect name that is not valid
// UTF-8, a vendor text that fills its buffer without a terminating zero, and a shell list that
// never ends. KL_ODD_KIND 0: the shell; 1: the same texts as a plain effect.
#include "platform/vst2/aeffect.h"
#include "tests/host/vst2/minimal_effect.h"

#include <cstring>

#ifndef KL_ODD_KIND
#define KL_ODD_KIND 0
#endif

namespace {

// 0xFF and a lone continuation byte are never valid UTF-8; "é" is.
constexpr char kOddName[] = "Odd\xFF"
                            "Name\x80\xC3\xA9";
constexpr char kOddShellPrefix[] = "Sub\xFE";
constexpr unsigned kVendorFill = 200; // more than the 128 bytes a scan hands over

VstIntPtr dispatcher(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void* ptr, float) {
    static VstInt32 next = 0;
    switch (opcode) {
    case effGetEffectName:
        std::memcpy(ptr, kOddName, sizeof kOddName);
        return 1;
    case effGetVendorString:
        std::memset(ptr, 'V', kVendorFill);
        return 1;
    case effGetProductString:
        std::memcpy(ptr, "OddProduct", 11);
        return 1;
    case effGetPlugCategory:
        return KL_ODD_KIND == 0 ? kPlugCategShell : kPlugCategEffect;
    case effShellGetNextPlugin:
        std::memcpy(ptr, kOddShellPrefix, sizeof kOddShellPrefix);
        return ++next; // never 0
    default:
        return 0;
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback) {
    // The unique id is written back as signed.
    return kelvarine::test::minimalEffect(&dispatcher, 1, 1, effFlagsCanReplacing, -7, 3);
}
