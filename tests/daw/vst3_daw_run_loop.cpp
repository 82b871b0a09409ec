// The stand-in DAW's run loop.
#include "tests/daw/vst3_daw_run_loop.h"

#include <algorithm>
#include <poll.h>

namespace kelvarine::daw {

using namespace Steinberg;

tresult PLUGIN_API Vst3DawRunLoop::registerEventHandler(Linux::IEventHandler* handler,
                                                        Linux::FileDescriptor fd) {
    // Descriptor 0 is valid, so only negative ones are refused.
    if (handler == nullptr || fd < 0) {
        return kInvalidArgument;
    }
    // The entry holds a reference, keeping the handler alive until it is unregistered. Duplicates
    // are not filtered: one handler may watch several descriptors.
    events_.push_back({handler, fd});
    return kResultOk;
}

tresult PLUGIN_API Vst3DawRunLoop::unregisterEventHandler(Linux::IEventHandler* handler) {
    const auto before = events_.size();
    // Drops all entries of this handler, whatever their descriptor; the size comparison then tells
    // whether there were any.
    std::erase_if(events_, [&](const EventEntry& e) { return e.handler.get() == handler; });
    return events_.size() < before ? kResultOk : kResultFalse;
}

tresult PLUGIN_API Vst3DawRunLoop::registerTimer(Linux::ITimerHandler* handler,
                                                 Linux::TimerInterval ms) {
    if (handler == nullptr || ms == 0) {
        return kInvalidArgument;
    }
    // A zero interval was refused above because the timer would be due on every turn. The cap also
    // keeps the time sum below from overflowing: 90000 ms becomes 60000.
    const auto interval = std::chrono::milliseconds(std::min<Linux::TimerInterval>(ms, 60000));
    // The first call comes one full interval after registration, not at once.
    timers_.push_back({handler, interval, Clock::now() + interval});
    return kResultOk;
}

tresult PLUGIN_API Vst3DawRunLoop::unregisterTimer(Linux::ITimerHandler* handler) {
    const auto before = timers_.size();
    std::erase_if(timers_, [&](const TimerEntry& t) { return t.handler.get() == handler; });
    return timers_.size() < before ? kResultOk : kResultFalse;
}

tresult PLUGIN_API Vst3DawRunLoop::queryInterface(const TUID iid, void** obj) {
    if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) ||
        FUnknownPrivate::iidEqual(iid, Linux::IRunLoop::iid)) {
        addRef();
        *obj = static_cast<Linux::IRunLoop*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

std::size_t Vst3DawRunLoop::runOnce(std::chrono::milliseconds limit) {
    // The wait ends at the earliest of the limit and the timers: with a limit of 50 ms and a timer
    // due in 12 ms, it lasts at most about 12 ms.
    auto wakeAt = Clock::now() + limit;
    for (const TimerEntry& t : timers_) {
        wakeAt = std::min(wakeAt, t.next);
    }
    std::vector<pollfd> fds;
    for (const EventEntry& e : events_) {
        fds.push_back({e.fd, POLLIN, 0});
    }
    // Rounded up, because poll takes whole milliseconds: 2.3 ms left becomes 3, where truncating
    // to 2 would wake before the timer is due. An overdue timer gives a negative value, clamped to
    // 0 below since poll takes a negative time-out as waiting forever.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - Clock::now());
    ::poll(fds.data(), fds.size(), int(std::max<std::chrono::milliseconds::rep>(0, wait.count())));
    // A handler may register or unregister others: call copies, and only those still there.
    std::vector<IPtr<Linux::IEventHandler>> ready;
    std::vector<Linux::FileDescriptor> readyFds;
    // fds and events_ match index by index here, as no handler has run since fds was built.
    for (std::size_t i = 0; i < fds.size() && i < events_.size(); ++i) {
        if ((fds[i].revents & POLLIN) != 0) {
            ready.push_back(events_[i].handler);
            readyFds.push_back(events_[i].fd);
        }
    }
    std::vector<IPtr<Linux::ITimerHandler>> due;
    const auto now = Clock::now();
    for (TimerEntry& t : timers_) {
        if (t.next <= now) {
            due.push_back(t.handler);
            // Counted from now rather than from the missed time, so late ticks are not made up: a
            // 20 ms timer due at 100 but seen at 150 runs once and is next due at 170.
            t.next = now + t.interval;
        }
    }
    std::size_t calls = 0;
    for (std::size_t i = 0; i < ready.size(); ++i) {
        ready[i]->onFDIsSet(readyFds[i]);
        ++calls;
    }
    for (auto& handler : due) {
        // An earlier handler in this turn may have unregistered this timer; it is then skipped and
        // not counted. The copy in due keeps the object alive meanwhile.
        const bool stillThere =
            std::any_of(timers_.begin(), timers_.end(),
                        [&](const TimerEntry& t) { return t.handler.get() == handler.get(); });
        if (stillThere) {
            handler->onTimer();
            ++calls;
        }
    }
    return calls;
}

bool Vst3DawRunLoop::runUntil(const std::function<bool()>& condition,
                              std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Checked before the first turn, so a condition that already holds returns without running
        // any handler.
        if (condition()) {
            return true;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            // One last check, for a condition that came true during the final wait.
            return condition();
        }
        // Turns are capped at 50 ms so that a condition changed without any handler waking the
        // loop, such as from another thread, is still noticed soon.
        runOnce(std::min(left, std::chrono::milliseconds(50)));
    }
}

} // namespace kelvarine::daw
