// The main queue: the process-wide FIFO of closures and timers that the main thread runs,
// either as its run loop (run/stop) or by draining it from a DAW's main-thread entry points.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kelvarine::dispatch {

// Queue time: the steady clock plus a test-controlled offset (MainQueue::advanceClock).
using Clock = std::chrono::steady_clock;
using Duration = std::chrono::nanoseconds;
using Block = std::function<void()>;

class Timer;
using TimerRef = std::shared_ptr<Timer>;

// True on the process's initial thread (the thread a DAW or KelvarineHost calls main on).
bool isMainThread();

// The single main queue of the process. Posting is thread-safe from any thread; running
// (drain, run) belongs to the main thread, but nothing enforces that: the queue never
// starts a thread of its own. Blocks run one at a time, in the order they became due:
// posted blocks in posting order, delayed blocks and timers when their time comes.
class MainQueue {
public:
    static MainQueue& shared();

    MainQueue();
    ~MainQueue();
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    // Posting (any thread). Wakes a sleeping run loop.
    void async(Block block);
    void after(Duration delay, Block block);
    void at(Clock::time_point queueTime, Block block);

    // Runs every block that is due now: the blocks queued when the call starts plus the
    // delayed blocks and timers due by then. Blocks posted while it runs wait for the next
    // drain. Returns the number of blocks run.
    std::size_t drain();
    // Drains repeatedly until nothing is due (at most maxBlocks blocks); returns the count.
    std::size_t drainUntilIdle(std::size_t maxBlocks = 100000);

    // The run loop: runs blocks as they become due, sleeping in between, until stop() is
    // called (from a block, or from another thread). Runs may nest; stop ends the innermost.
    void run();
    // As run, but also returns once `limit` of real time has passed. True when stopped.
    bool runFor(Duration limit);
    // Stops the innermost running loop after the block in progress returns. Without a
    // running loop it does nothing (a stop is never remembered for a later run).
    void stop();
    bool isRunning() const;
    // True while the calling thread is running a block of this queue.
    bool isCurrentThreadDraining() const;

    // A descriptor that turns readable when a block is posted with async (an event
    // descriptor, made on first use; -1 when none can be made), for a run loop that watches
    // descriptors: it drains the queue when the descriptor is readable, and drain() reads it
    // empty again. Delayed blocks and timers do not mark it: such a run loop also drains on a
    // timer of its own.
    int wakeDescriptor();

    // Test-facing observation and time control.
    std::size_t pendingCount() const;   // blocks ready to run now (not counting timers)
    std::size_t scheduledCount() const; // delayed blocks and started, valid timers
    std::optional<Clock::time_point> nextDeadline() const;
    Clock::time_point now() const;
    // Moves queue time forward: delayed blocks and timers due by then run at the next drain
    // (or at once in a running loop) without a real wait.
    void advanceClock(Duration by);
    // Holds queue time where it stands (true), so that only advanceClock moves it and a test
    // sees exactly the time it advanced, however long its steps take; false lets it follow the
    // steady clock again from where it stood.
    void holdClock(bool hold);

    // A scope opened around every block the queue runs (the class runtime installs its
    // autorelease pool push and pop here, as the platform's main queue does).
    using ScopePush = void* (*)();
    using ScopePop = void (*)(void*);
    static void setBlockScope(ScopePush push, ScopePop pop);

private:
    friend class Timer;
    struct State;
    void scheduleTimer(const TimerRef& timer, Clock::time_point when);
    std::unique_ptr<State> state_;
};

// A timer on the main queue (the run loop keeps a started timer alive until it is
// invalidated). The block runs on the queue's thread with the timer as argument; a
// repeating timer fires every interval, skipping fires it missed rather than piling them
// up; a one-shot timer is invalidated after it fires.
class Timer : public std::enable_shared_from_this<Timer> {
public:
    using TimerBlock = std::function<void(Timer&)>;

    static TimerRef make(Duration interval, bool repeats, TimerBlock block,
                         MainQueue& queue = MainQueue::shared());
    // make + start.
    static TimerRef scheduled(Duration interval, bool repeats, TimerBlock block,
                              MainQueue& queue = MainQueue::shared());

    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer();

    // Schedules the first fire at now + interval. Nothing when already started or invalid.
    void start();
    // Stops the timer for good and releases its block (also from inside the block).
    void invalidate();
    bool isValid() const;
    bool isStarted() const;
    Duration interval() const { return interval_; }
    bool repeats() const { return repeats_; }
    // Runs the block now on the calling thread, outside the schedule; a one-shot timer is
    // invalidated afterwards.
    void fire();
    std::uint64_t fireCount() const;
    // Queue time of the next scheduled fire (none before start or after invalidation).
    std::optional<Clock::time_point> nextFireTime() const;

private:
    friend class MainQueue;
    struct PrivateTag {};

public:
    Timer(PrivateTag, Duration interval, bool repeats, TimerBlock block, MainQueue& queue);

private:
    void fireScheduled();

    const Duration interval_;
    const bool repeats_;
    MainQueue& queue_;
    struct Inner;
    std::unique_ptr<Inner> inner_;
};

// Shims on the shared main queue.
inline void async(Block block) {
    MainQueue::shared().async(std::move(block));
}
inline void after(Duration delay, Block block) {
    MainQueue::shared().after(delay, std::move(block));
}
inline std::size_t drainMainQueue() {
    return MainQueue::shared().drain();
}

// The platform's C names, for code that reads like platform code. Only the main queue
// exists; times are queue-time nanoseconds.
using dispatch_queue_t = MainQueue*;
using dispatch_time_t = std::uint64_t;
using dispatch_block_t = Block;
inline constexpr dispatch_time_t DISPATCH_TIME_NOW = 0;
inline constexpr dispatch_time_t DISPATCH_TIME_FOREVER = ~0ull;
inline constexpr std::uint64_t NSEC_PER_SEC = 1000000000ull;
inline constexpr std::uint64_t NSEC_PER_MSEC = 1000000ull;
inline constexpr std::uint64_t USEC_PER_SEC = 1000000ull;
inline constexpr std::uint64_t NSEC_PER_USEC = 1000ull;

inline dispatch_queue_t dispatch_get_main_queue() {
    return &MainQueue::shared();
}
dispatch_time_t dispatch_time(dispatch_time_t when, std::int64_t deltaNanoseconds);
void dispatch_async(dispatch_queue_t queue, dispatch_block_t block);
// A `when` of DISPATCH_TIME_FOREVER never runs the block.
void dispatch_after(dispatch_time_t when, dispatch_queue_t queue, dispatch_block_t block);

} // namespace kelvarine::dispatch
