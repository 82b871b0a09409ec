// The editor's hold on the DAW's run loop (the VST 3 Linux IRunLoop on the plug frame): an
// event handler on the main queue's wake descriptor and a timer, both running the main queue,
// so host notices, edits and dock syncs arrive between the DAW's calls. Main thread.
#pragma once

#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/gui/iplugview.h"

namespace kelvarine {

// How often the run loop's timer runs the main queue (delayed blocks and timers of the queue
// do not mark its wake descriptor).
inline constexpr Steinberg::uint64 kRunLoopTimerMs = 20;

class RunLoopClient {
public:
    RunLoopClient();
    ~RunLoopClient(); // detach()
    RunLoopClient(const RunLoopClient&) = delete;
    RunLoopClient& operator=(const RunLoopClient&) = delete;

    // Registers with the run loop of frame when it offers one (after leaving any earlier
    // one); a frame without a run loop, or null, only leaves.
    void attach(Steinberg::IPlugFrame* frame);
    // Unregisters from the run loop and lets it go.
    void detach();
    bool isAttached() const { return runLoop_ != nullptr; }

private:
    class Handler;
    Steinberg::IPtr<Steinberg::Linux::IRunLoop> runLoop_;
    Steinberg::IPtr<Handler> handler_;
    bool fdRegistered_ = false;
};

} // namespace kelvarine
