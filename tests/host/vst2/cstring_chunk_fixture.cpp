// A VST 2 plug-in that keeps its state as a text chunk and reads the chunk it is given the way
// some real plug-ins do: as a C string, up to the zero byte behind the given size. It accepts
// a chunk (answers 1) only when that zero byte is there and the text is exactly `size` long.
#include "platform/vst2/aeffect.h"
#include "tests/host/vst2/minimal_effect.h"

#include <cstring>
#include <string>

namespace {

std::string gState = "initial";

VstIntPtr dispatcher(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr value, void* ptr, float) {
    switch (opcode) {
    case effGetChunk:
        *static_cast<void**>(ptr) = gState.data();
        return static_cast<VstIntPtr>(gState.size());
    case effSetChunk: {
        if (ptr == nullptr || value <= 0) {
            return 0;
        }
        const char* text = static_cast<const char*>(ptr);
        if (text[value] != '\0' || std::strlen(text) != static_cast<std::size_t>(value)) {
            return 0;
        }
        gState.assign(text);
        return 1;
    }
    case effGetPlugCategory:
        return kPlugCategEffect;
    default:
        return 0;
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback) {
    return kelvarine::test::minimalEffect(&dispatcher, 2, 2,
                                          effFlagsCanReplacing | effFlagsProgramChunks,
                                          CCONST('K', 'L', 'c', 's'), 1);
}
