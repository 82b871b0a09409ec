// The plumbing of a minimal VST 2 test plug-in: one AEffect per image with the plug-in's own
// dispatcher, a process call that does nothing, and the counts, flags and ids it names.
#pragma once

#include "platform/vst2/aeffect.h"

namespace kelvarine::test {

inline void processNothing(AEffect*, float**, float**, VstInt32) {}

// Fills the image's one AEffect (on every call) and returns it.
inline AEffect* minimalEffect(AEffectDispatcherProc dispatcher, VstInt32 numInputs,
                              VstInt32 numOutputs, VstInt32 flags, VstInt32 uniqueID,
                              VstInt32 version) {
    static AEffect effect{};
    effect.magic = kEffectMagic;
    effect.dispatcher = dispatcher;
    effect.processReplacing = &processNothing;
    effect.numInputs = numInputs;
    effect.numOutputs = numOutputs;
    effect.flags = flags;
    effect.uniqueID = uniqueID;
    effect.version = version;
    return &effect;
}

} // namespace kelvarine::test
