// The host callback (audioMaster) of the VST 2 hosting session: the host's identity and
// answers, the plug-in's notifications turned into events, MIDI output and window sizes.
#include "core/records/catalogue.h"
#include "host/common/launch_setup.h"
#include "host/vst2/identity.h"
#include "host/vst2/session.h"

#include <cstring>

namespace kelvarine {
namespace {

// audioMasterSizeWindow: the window work runs on the main thread, then the event goes out.
void queueSizeWindow(Vst2Session* x, int32_t width, int32_t height) {
    // The task holds its own copy of alive and tests it before touching x. If the flag is false,
    // || stops there and x->stopping is never read, so a session that ended while the task was
    // queued is left alone.
    dispatch::async([x, alive = x->alive, width, height] {
        if (!alive->load() || x->stopping.load()) {
            return;
        }
        x->window.resizeContent(width, height);
        x->sendEvent(ViewResizedEvent{width, height});
    });
}

} // namespace

// The AEffect argument goes unused. The session comes from gActiveSession instead, and it may be
// null, so each case that needs it has an answer without it.
VstIntPtr Vst2Session::audioMasterCb(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                     void* ptr, float opt) {
    // Identity answers need no session, so they come before the load and work even while
    // gActiveSession is null.
    if (const std::optional<VstIntPtr> identity = hostIdentityAnswer(opcode, ptr)) {
        return *identity;
    }
    Vst2Session* x = gActiveSession.load(std::memory_order_acquire);
    switch (opcode) {
    case audioMasterAutomate:
        if (x != nullptr) {
            x->sendEvent(PerformEditEvent{uint32_t(index), static_cast<double>(opt)});
        }
        return 1;
    case audioMasterCurrentId:
        return x != nullptr ? x->shellId : 0;
    case audioMasterWantMidi:
        return 1;
    case audioMasterGetTime:
        // The plug-in gets the address of the session's own timeInfo, not a snapshot. processBlock
        // rewrites it for each block it renders, so the values are those of the latest such block.
        return x != nullptr ? reinterpret_cast<VstIntPtr>(&x->timeInfo) : 0;
    case audioMasterProcessEvents:
        if (x != nullptr && ptr != nullptr) {
            // append takes events only between midiOutput.open and close in processBlock and drops
            // them at other times. The answer is 1 either way.
            x->midiOutput.append(static_cast<const VstEvents*>(ptr));
        }
        return 1;
    case audioMasterIOChanged:
        if (x != nullptr) {
            // The latency is read again first, so the event below carries the new value.
            x->refreshLatency();
            x->sendEvent(IoChangedEvent{x->latencySamples.load(std::memory_order_relaxed)});
        }
        return 1;
    case audioMasterSizeWindow:
        if (x != nullptr) {
            // The width arrives in index and the height in value. The resize is only queued here,
            // so the plug-in gets its 1 before the window changes.
            queueSizeWindow(x, index, static_cast<int32_t>(value));
        }
        return 1;
    // The DAW's numbers from the plug-in's creation on: those of the launch until its set-up.
    case audioMasterGetSampleRate:
        return static_cast<VstIntPtr>(x != nullptr ? x->sampleRate.load()
                                                   : launchAudioSetup().sampleRate);
    case audioMasterGetBlockSize:
        return x != nullptr ? x->blockSize.load() : launchAudioSetup().maxBlockSize;
    case audioMasterGetCurrentProcessLevel:
        // The level is fixed, whichever thread asks; scanMasterCb answers with the user level
        // instead.
        return kVstProcessLevelRealtime;
    case audioMasterGetAutomationState:
        return kVstAutomationOff;
    case audioMasterCanDo:
        return hostCanDo(static_cast<const char*>(ptr)) ? 1 : 0;
    case audioMasterUpdateDisplay:
        if (x != nullptr) {
            x->sendEvent(UpdateDisplayEvent{});
        }
        return 1;
    case audioMasterBeginEdit:
        if (x != nullptr) {
            x->sendEvent(BeginEditEvent{uint32_t(index)});
        }
        return 1;
    case audioMasterEndEdit:
        if (x != nullptr) {
            x->sendEvent(EndEditEvent{uint32_t(index)});
        }
        return 1;
    default:
        return 0;
    }
}

} // namespace kelvarine
