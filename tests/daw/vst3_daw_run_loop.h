// The stand-in DAW's VST 3 Linux run loop (Steinberg::Linux::IRunLoop), offered on every plug
// frame as Linux DAWs do: plug-ins register descriptors and timers on it, and the DAW's main
// loop calls them. A test runs the loop instead of draining the main queue itself, so what the
// plug-in does between the DAW's calls is seen exactly as a DAW would run it. Main thread.
#pragma once

#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/gui/iplugview.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

namespace kelvarine::daw {

class Vst3DawRunLoop : public Steinberg::Linux::IRunLoop {
public:
    Vst3DawRunLoop() = default;
    virtual ~Vst3DawRunLoop() = default;

    Steinberg::tresult PLUGIN_API registerEventHandler(
        Steinberg::Linux::IEventHandler* handler, Steinberg::Linux::FileDescriptor fd) override;
    Steinberg::tresult PLUGIN_API
    unregisterEventHandler(Steinberg::Linux::IEventHandler* handler) override;
    Steinberg::tresult PLUGIN_API registerTimer(Steinberg::Linux::ITimerHandler* handler,
                                                Steinberg::Linux::TimerInterval ms) override;
    Steinberg::tresult PLUGIN_API
    unregisterTimer(Steinberg::Linux::ITimerHandler* handler) override;

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    // Owned by the frame; the counts only guard against use after release.
    Steinberg::uint32 PLUGIN_API addRef() override { return ++refs_; }
    Steinberg::uint32 PLUGIN_API release() override { return --refs_; }

    std::size_t eventHandlerCount() const { return events_.size(); }
    std::size_t timerCount() const { return timers_.size(); }
    // The handler registered at this index (below the count).
    Steinberg::Linux::IEventHandler* eventHandler(std::size_t index) const {
        return events_[index].handler.get();
    }
    Steinberg::Linux::ITimerHandler* timerHandler(std::size_t index) const {
        return timers_[index].handler.get();
    }

    // One turn of the DAW's main loop: waits up to `limit` for a registered descriptor to turn
    // readable or a timer to come due, then calls the handlers of the readable descriptors and
    // of the due timers. Returns the number of handler calls.
    std::size_t runOnce(std::chrono::milliseconds limit);
    // Runs the loop until the condition holds (checked after every turn) or the time-out
    // passes; true when it held. The main queue is never drained here: only the handlers run.
    bool runUntil(const std::function<bool()>& condition,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    using Clock = std::chrono::steady_clock;
    struct EventEntry {
        Steinberg::IPtr<Steinberg::Linux::IEventHandler> handler;
        Steinberg::Linux::FileDescriptor fd;
    };
    struct TimerEntry {
        Steinberg::IPtr<Steinberg::Linux::ITimerHandler> handler;
        std::chrono::milliseconds interval;
        Clock::time_point next;
    };
    std::vector<EventEntry> events_;
    std::vector<TimerEntry> timers_;
    std::atomic<Steinberg::uint32> refs_{1};
};

} // namespace kelvarine::daw
