// The main queue and its timers.
#include "platform/dispatch/main_queue.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <queue>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace kelvarine::dispatch {

namespace {

// A depth and not a flag, because a block may run a nested loop whose blocks mark the thread
// again.
thread_local int tDrainDepth = 0; // > 0 while this thread runs a block of a queue

std::atomic<MainQueue::ScopePush> gScopePush{nullptr};
std::atomic<MainQueue::ScopePop> gScopePop{nullptr};

// Marks the thread as running a block and opens the block scope around it.
struct DrainMark {
    DrainMark() {
        ++tDrainDepth;
        push = gScopePush.load();
        pop = gScopePop.load();
        token = push && pop ? push() : nullptr;
    }
    ~DrainMark() {
        if (push && pop) {
            pop(token);
        }
        --tDrainDepth;
    }
    MainQueue::ScopePush push;
    MainQueue::ScopePop pop;
    void* token;
};

} // namespace

bool isMainThread() {
    // On Linux the main thread's id equals the process id.
    return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid();
}

// A delayed block or a timer waiting for its time.
struct ScheduledEntry {
    Clock::time_point when;
    std::uint64_t seq = 0;
    Block block;    // a delayed block, or
    TimerRef timer; // a timer's next fire
};

// priority_queue puts the greatest element on top, so ordering by "later" brings out the earliest.
// Entries with equal times leave in the order they were added: seq 3 before seq 4.
struct EntryLater {
    bool operator()(const ScheduledEntry& a, const ScheduledEntry& b) const {
        if (a.when != b.when) {
            return a.when > b.when;
        }
        return a.seq > b.seq;
    }
};

// The mutex guards everything here except the wake descriptor, which is atomic because async
// signals it after unlocking. A timer's own mutex may be taken while this one is held, but not the
// reverse.
struct MainQueue::State {
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<Block> ready;
    std::priority_queue<ScheduledEntry, std::vector<ScheduledEntry>, EntryLater> scheduled;
    std::uint64_t nextSeq = 0;
    // Added to the steady clock to give the queue's time; it changes when the clock is advanced or
    // let go after a hold.
    Duration offset{0};
    std::optional<Clock::time_point> heldAt; // the steady clock's time while the clock is held
    std::vector<bool> stopFlags;             // one per running loop, innermost last
    // The wake descriptor, -1 until asked for; made once and kept for the process's life.
    std::atomic<int> wakeFd{-1};
    std::once_flag wakeOnce;

    // Marks the wake descriptor readable (when there is one).
    void signalWake() const {
        const int fd = wakeFd.load(std::memory_order_acquire);
        if (fd >= 0) {
            ::eventfd_write(fd, 1);
        }
    }
    // Reads the wake descriptor empty (when there is one).
    void consumeWake() const {
        // The descriptor is non-blocking, so reading it when nothing was signalled returns at
        // once. One read resets the counter however many signals were added.
        const int fd = wakeFd.load(std::memory_order_acquire);
        eventfd_t value = 0;
        if (fd >= 0) {
            ::eventfd_read(fd, &value);
        }
    }

    // The caller must hold the mutex, since heldAt and offset change under it.
    Clock::time_point nowLocked() const { return heldAt.value_or(Clock::now()) + offset; }

    // Moves everything due by `now` into `ready`, in deadline order.
    void promoteDueLocked(Clock::time_point now);
};

// Has its own mutex, because timers are started, fired and invalidated without the queue's lock.
struct Timer::Inner {
    mutable std::mutex mutex;
    TimerBlock block;
    bool valid = true;
    bool started = false;
    bool firePending = false; // a fire sits in the ready list
    std::uint64_t fires = 0;
    std::optional<Clock::time_point> next;
};

// The caller holds the queue's mutex. The blocks are only moved here; they run later, after the
// caller has unlocked.
void MainQueue::State::promoteDueLocked(Clock::time_point now) {
    while (!scheduled.empty() && scheduled.top().when <= now) {
        ScheduledEntry entry = scheduled.top();
        scheduled.pop();
        if (!entry.timer) {
            ready.push_back(std::move(entry.block));
            continue;
        }
        TimerRef timer = entry.timer;
        bool queueFire = false;
        bool reschedule = false;
        Clock::time_point nextWhen{};
        {
            std::lock_guard<std::mutex> lock(timer->inner_->mutex);
            // Invalidating a timer leaves its entry in the heap; the entry is dropped here when
            // its time comes.
            if (!timer->inner_->valid) {
                timer->inner_->next.reset();
                continue;
            }
            // At most one fire per timer waits in the ready list. If the queue falls behind, a
            // repeating timer is rescheduled but does not pile up fires.
            if (!timer->inner_->firePending) {
                timer->inner_->firePending = true;
                queueFire = true;
            }
            if (timer->repeats()) {
                Duration interval = timer->interval();
                if (interval <= Duration::zero()) {
                    // A zero interval would give the same time again and again; the smallest step
                    // keeps the next fire after now.
                    interval = Duration(1);
                }
                // Counting from the due time and not from now keeps the rhythm free of drift. With
                // an interval of 10, a fire due at 100 and handled at 104 is next due at 110;
                // handled at 135, 110 has passed and the next is 145. The result is later than
                // now, so this loop cannot pick the entry up again and ends.
                nextWhen = entry.when + interval;
                if (nextWhen <= now) {
                    nextWhen = now + interval; // missed fires are skipped
                }
                timer->inner_->next = nextWhen;
                reschedule = true;
            } else {
                timer->inner_->next.reset();
            }
        }
        if (queueFire) {
            // The captured reference keeps the timer alive until this fire has run.
            ready.push_back([timer] { timer->fireScheduled(); });
        }
        if (reschedule) {
            scheduled.push(ScheduledEntry{nextWhen, nextSeq++, {}, timer});
        }
    }
}

MainQueue& MainQueue::shared() {
    static MainQueue* queue = new MainQueue(); // lives as long as the process
    return *queue;
}

MainQueue::MainQueue() : state_(std::make_unique<State>()) {}
MainQueue::~MainQueue() = default;

void MainQueue::setBlockScope(ScopePush push, ScopePop pop) {
    // pop is stored before push, and DrainMark reads push before pop, so a thread that sees a
    // newly installed push also finds its pop.
    gScopePop.store(pop);
    gScopePush.store(push);
}

void MainQueue::async(Block block) {
    if (!block) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->ready.push_back(std::move(block));
    }
    // All waiters are woken, since more than one loop may be waiting; each rechecks the state
    // under the lock.
    state_->wake.notify_all();
    state_->signalWake();
}

void MainQueue::after(Duration delay, Block block) {
    if (!block) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // A negative delay counts as zero. Even then the block goes through the heap, so it runs
        // after blocks that are already ready.
        if (delay < Duration::zero()) {
            delay = Duration::zero();
        }
        state_->scheduled.push(
            ScheduledEntry{state_->nowLocked() + delay, state_->nextSeq++, std::move(block), {}});
    }
    state_->wake.notify_all();
}

void MainQueue::at(Clock::time_point queueTime, Block block) {
    if (!block) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->scheduled.push(ScheduledEntry{queueTime, state_->nextSeq++, std::move(block), {}});
    }
    // A waiting loop has to wake to recompute its wait, as the new entry may be due before the one
    // it waits for.
    state_->wake.notify_all();
}

void MainQueue::scheduleTimer(const TimerRef& timer, Clock::time_point when) {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->scheduled.push(ScheduledEntry{when, state_->nextSeq++, {}, timer});
    }
    state_->wake.notify_all();
}

// Runs one pass: what is ready or due at the start, not what those blocks post. With 3 ready
// blocks of which the first posts another, it runs 3 and leaves the fourth for the next call.
std::size_t MainQueue::drain() {
    state_->consumeWake(); // blocks posted from here on mark it again
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->promoteDueLocked(state_->nowLocked());
    std::size_t count = state_->ready.size();
    std::size_t ran = 0;
    // The list is checked again each time because a nested loop or another thread may have taken
    // blocks while the lock was released.
    for (; ran < count && !state_->ready.empty(); ++ran) {
        Block block = std::move(state_->ready.front());
        state_->ready.pop_front();
        // Blocks run unlocked so that they can post, stop or query this queue without deadlock.
        lock.unlock();
        {
            DrainMark mark;
            block();
            block = nullptr; // captured state is released before the next block runs
        }
        lock.lock();
    }
    return ran;
}

std::size_t MainQueue::drainUntilIdle(std::size_t maxBlocks) {
    std::size_t total = 0;
    // The limit is tested between passes, so a pass is not cut short: with a limit of 5, passes of
    // 3 and 4 blocks return 7.
    while (total < maxBlocks) {
        std::size_t ran = drain();
        if (ran == 0) {
            break;
        }
        total += ran;
    }
    return total;
}

void MainQueue::run() {
    runFor(Duration::max());
}

// Runs blocks until stop or until the limit passes; true means stopped. The limit is real time, so
// it also ends a loop whose queue clock is held. Ready blocks come before the limit check, so a
// limit of zero still runs what is ready.
bool MainQueue::runFor(Duration limit) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    const Clock::time_point realStart = Clock::now();
    const bool bounded = limit != Duration::max();
    // Adding Duration::max() to the start would overflow, so an unlimited run uses the largest
    // time point instead.
    const Clock::time_point realEnd = bounded ? realStart + limit : Clock::time_point::max();
    state_->stopFlags.push_back(false);
    // A nested loop pushes its own flag after this one, so the index still finds this loop's flag.
    const std::size_t level = state_->stopFlags.size() - 1;
    bool stopped = false;
    for (;;) {
        // Checked before each block, so blocks queued behind the one that called stop stay ready
        // for a later run.
        if (state_->stopFlags[level]) {
            stopped = true;
            break;
        }
        state_->promoteDueLocked(state_->nowLocked());
        if (!state_->ready.empty()) {
            Block block = std::move(state_->ready.front());
            state_->ready.pop_front();
            lock.unlock();
            try {
                DrainMark mark;
                block();
                block = nullptr;
            } catch (...) {
                // The flag must be removed under the lock before the exception leaves, or
                // isRunning would go on reporting a loop that has ended.
                lock.lock();
                state_->stopFlags.pop_back();
                throw;
            }
            lock.lock();
            continue;
        }
        if (bounded && Clock::now() >= realEnd) {
            break;
        }
        Clock::time_point wakeAt = realEnd;
        // A held clock moves only by advanceClock, which wakes this wait.
        if (!state_->scheduled.empty() && !state_->heldAt) {
            // Entries hold queue time but the wait uses the steady clock, so the offset is taken
            // off: with the queue 5 s ahead, an entry at 12 s is due at 7 s of real time.
            Clock::time_point due = state_->scheduled.top().when - state_->offset;
            if (due < wakeAt) {
                wakeAt = due;
            }
        }
        if (wakeAt == Clock::time_point::max()) {
            state_->wake.wait(lock);
        } else {
            state_->wake.wait_until(lock, wakeAt);
        }
    }
    state_->stopFlags.pop_back();
    return stopped;
}

void MainQueue::stop() {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // Without a running loop the request is dropped; it does not stop a later run.
        if (state_->stopFlags.empty()) {
            return;
        }
        // Ends the innermost loop only; an outer loop carries on after the block that ran the
        // nested one returns.
        state_->stopFlags.back() = true;
    }
    state_->wake.notify_all();
}

bool MainQueue::isRunning() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return !state_->stopFlags.empty();
}

bool MainQueue::isCurrentThreadDraining() const {
    // The count belongs to the thread and not to one queue, so a block run by another MainQueue on
    // this thread counts too.
    return tDrainDepth > 0;
}

int MainQueue::wakeDescriptor() {
    std::call_once(state_->wakeOnce, [this] {
        const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        // Stored before the ready list is checked: a block posted earlier is found by that check,
        // and one posted later sees the descriptor and signals it. The other order could miss a
        // block in between. If eventfd fails, -1 is kept and later calls do not retry.
        state_->wakeFd.store(fd, std::memory_order_release);
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (fd >= 0 && !state_->ready.empty()) {
            state_->signalWake(); // blocks already waiting
        }
    });
    return state_->wakeFd.load(std::memory_order_acquire);
}

std::size_t MainQueue::pendingCount() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Counts ready blocks only; delayed blocks and timers not yet moved over are in
    // scheduledCount.
    return state_->ready.size();
}

std::size_t MainQueue::scheduledCount() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Copy the heap to skip entries of invalidated timers.
    auto copy = state_->scheduled;
    std::size_t count = 0;
    while (!copy.empty()) {
        const ScheduledEntry& entry = copy.top();
        if (!entry.timer || entry.timer->isValid()) {
            ++count;
        }
        copy.pop();
    }
    return count;
}

std::optional<Clock::time_point> MainQueue::nextDeadline() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Taking entries off a copy gives them in time order, so the first live one is the earliest.
    // The result is queue time and may already have passed.
    auto copy = state_->scheduled;
    while (!copy.empty()) {
        const ScheduledEntry& entry = copy.top();
        if (!entry.timer || entry.timer->isValid()) {
            return entry.when;
        }
        copy.pop();
    }
    return std::nullopt;
}

Clock::time_point MainQueue::now() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->nowLocked();
}

void MainQueue::holdClock(bool hold) {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // Letting go subtracts the time spent held: held at 100 s and released at 130 s, the
        // offset falls by 30 s and the queue still reads 100 s. Holding twice keeps the first
        // time.
        const Clock::time_point real = Clock::now();
        if (hold && !state_->heldAt) {
            state_->heldAt = real;
        } else if (!hold && state_->heldAt) {
            // On from where it stood.
            state_->offset += *state_->heldAt - real;
            state_->heldAt.reset();
        }
    }
    state_->wake.notify_all();
}

void MainQueue::advanceClock(Duration by) {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // Zero and negative steps are ignored, so this call cannot turn the queue's time back.
        if (by > Duration::zero()) {
            state_->offset += by;
        }
    }
    state_->wake.notify_all();
}

// Timer

Timer::Timer(PrivateTag, Duration interval, bool repeats, TimerBlock block, MainQueue& queue)
    : interval_(interval), repeats_(repeats), queue_(queue), inner_(std::make_unique<Inner>()) {
    inner_->block = std::move(block);
}

Timer::~Timer() = default;

// The timer comes back unstarted. It must be owned by a shared_ptr, because start uses
// shared_from_this to put a reference in the queue.
TimerRef Timer::make(Duration interval, bool repeats, TimerBlock block, MainQueue& queue) {
    if (interval < Duration::zero()) {
        interval = Duration::zero();
    }
    return std::make_shared<Timer>(PrivateTag{}, interval, repeats, std::move(block), queue);
}

TimerRef Timer::scheduled(Duration interval, bool repeats, TimerBlock block, MainQueue& queue) {
    TimerRef timer = make(interval, repeats, std::move(block), queue);
    timer->start();
    return timer;
}

void Timer::start() {
    // The queue's time is read before the timer's lock is taken: the queue takes a timer's
    // lock while it holds its own, so the two are never taken the other way round.
    const Clock::time_point when = queue_.now() + interval_;
    {
        std::lock_guard<std::mutex> lock(inner_->mutex);
        // A timer starts at most once; a second call, or one after invalidate, queues nothing.
        if (!inner_->valid || inner_->started) {
            return;
        }
        inner_->started = true;
        inner_->next = when;
    }
    queue_.scheduleTimer(shared_from_this(), when);
}

void Timer::invalidate() {
    // Declared outside the locked scope so that the block's captures are destroyed after the mutex
    // is released; their destructors may then use this timer.
    TimerBlock released;
    {
        std::lock_guard<std::mutex> lock(inner_->mutex);
        inner_->valid = false;
        inner_->next.reset();
        released = std::move(inner_->block); // empty while the block runs
        inner_->block = nullptr;
    }
}

bool Timer::isValid() const {
    std::lock_guard<std::mutex> lock(inner_->mutex);
    return inner_->valid;
}

bool Timer::isStarted() const {
    std::lock_guard<std::mutex> lock(inner_->mutex);
    return inner_->started;
}

std::uint64_t Timer::fireCount() const {
    std::lock_guard<std::mutex> lock(inner_->mutex);
    return inner_->fires;
}

std::optional<Clock::time_point> Timer::nextFireTime() const {
    std::lock_guard<std::mutex> lock(inner_->mutex);
    return inner_->next;
}

// Runs the block at once, also when called by hand, and does not move a scheduled fire. The block
// is moved out and runs without the lock, so it may invalidate its own timer, and a nested fire
// finds no block and returns.
void Timer::fire() {
    TimerBlock block;
    {
        std::lock_guard<std::mutex> lock(inner_->mutex);
        if (!inner_->valid || !inner_->block) {
            return;
        }
        block = std::move(inner_->block);
        inner_->block = nullptr;
        ++inner_->fires;
    }
    block(*this);
    bool oneShot = false;
    {
        std::lock_guard<std::mutex> lock(inner_->mutex);
        // The block goes back only if the timer is still valid; otherwise it is destroyed with its
        // captures on return. A one-shot timer ends here even if fired by hand, so its queued
        // entry is later dropped.
        if (inner_->valid) {
            inner_->block = std::move(block);
            oneShot = !repeats_;
        }
    }
    if (oneShot) {
        invalidate();
    }
}

void Timer::fireScheduled() {
    {
        std::lock_guard<std::mutex> lock(inner_->mutex);
        // Cleared before the block runs, so a due time reached during a long block can queue the
        // next fire.
        inner_->firePending = false;
    }
    fire();
}

// C names

dispatch_time_t dispatch_time(dispatch_time_t when, std::int64_t deltaNanoseconds) {
    if (when == DISPATCH_TIME_FOREVER) {
        return DISPATCH_TIME_FOREVER;
    }
    std::int64_t base = static_cast<std::int64_t>(when);
    if (when == DISPATCH_TIME_NOW) {
        // "Now" is the shared queue's time, so holding or advancing its clock shifts the result.
        base = std::chrono::duration_cast<Duration>(MainQueue::shared().now().time_since_epoch())
                   .count();
    }
    std::int64_t result = base + deltaNanoseconds;
    // For example, a time of 5000 with a delta of -6000 gives -1000, which becomes 1, a time long
    // past.
    if (result <= 0) {
        result = 1; // 0 would read as "now" again
    }
    return static_cast<dispatch_time_t>(result);
}

void dispatch_async(dispatch_queue_t queue, dispatch_block_t block) {
    if (queue) {
        queue->async(std::move(block));
    }
}

void dispatch_after(dispatch_time_t when, dispatch_queue_t queue, dispatch_block_t block) {
    // A block due "forever" is dropped here and never runs.
    if (!queue || when == DISPATCH_TIME_FOREVER) {
        return;
    }
    if (when == DISPATCH_TIME_NOW) {
        // Going through async keeps the block in order with other posted blocks and marks the wake
        // descriptor.
        queue->async(std::move(block));
        return;
    }
    queue->at(Clock::time_point(Duration(static_cast<std::int64_t>(when))), std::move(block));
}

} // namespace kelvarine::dispatch
