// AuInputBus: an Audio Unit input bus and the pull from its source.
#include "plugins/common/au_input_bus.h"

namespace kelvarine {

// Talks to whichever source feeds the bus, with a connection taking precedence over the render
// callback. The format query asks only a connected unit, while the pull can use either source and
// folds every failure into false.
bool AuInputBus::connectedFormat(AudioStreamBasicDescription& out) const {
    if (!useConnection || connection.sourceAudioUnit == nullptr) {
        return false;
    }
    // A local receives the answer, so a failed query leaves out unchanged.
    AudioStreamBasicDescription f{};
    UInt32 size = sizeof f;
    if (AudioUnitGetProperty(connection.sourceAudioUnit, kAudioUnitProperty_StreamFormat,
                             kAudioUnitScope_Output, connection.sourceOutputNumber, &f,
                             &size) != 0) {
        return false;
    }
    out = f;
    return true;
}

bool AuInputBus::pull(const AudioTimeStamp* time, UInt32 bus, UInt32 frames,
                      AudioBufferList* list) const {
    AudioUnitRenderActionFlags flags = 0;
    // Starts as a failure, so a bus without a source returns false.
    OSStatus status = -1;
    if (useConnection && connection.sourceAudioUnit != nullptr) {
        // A connected unit is asked for its own output number, not for this bus's number.
        status = AudioUnitRender(connection.sourceAudioUnit, &flags, time,
                                 connection.sourceOutputNumber, frames, list);
    } else if (renderCallback.inputProc != nullptr) {
        status = renderCallback.inputProc(renderCallback.inputProcRefCon, &flags, time, bus, frames,
                                          list);
    }
    return status == 0 && (flags & kAudioUnitRenderAction_OutputIsSilence) == 0;
}

} // namespace kelvarine
