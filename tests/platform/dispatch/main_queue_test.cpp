// The main queue: ordering, posting from other threads, delayed blocks, timers, stopping
// the run loop and waking it without losing a post.
#include "platform/dispatch/main_queue.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using kelvarine::dispatch::Clock;
using kelvarine::dispatch::MainQueue;
using kelvarine::dispatch::Timer;

namespace {

// Generous for a loaded machine under AddressSanitizer; only reached when something hangs.
constexpr auto kHangLimit = 30s;

TEST(MainQueue, RunsPostedBlocksInOrderAndLeavesLaterPostsForTheNextDrain) {
    MainQueue queue;
    std::vector<int> order;
    for (int i = 0; i < 5; ++i) {
        // The number is captured by value because the block runs after the loop has moved on.
        queue.async([&order, &queue, i] {
            order.push_back(i);
            if (i == 1) {
                queue.async([&order] { order.push_back(100); });
            }
        });
    }
    EXPECT_EQ(queue.pendingCount(), 5u);
    // A drain takes only what was pending when it began: block 1 posts a sixth block, which stays
    // for the next drain. A block that posts itself again therefore cannot hold one drain forever.
    EXPECT_EQ(queue.drain(), 5u);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(queue.pendingCount(), 1u);
    EXPECT_EQ(queue.drain(), 1u);
    EXPECT_EQ(order.back(), 100);
    EXPECT_EQ(queue.drain(), 0u);
}

TEST(MainQueue, DrainUntilIdleFollowsChainsOfPosts) {
    MainQueue queue;
    int depth = 0;
    // The lambda posts itself through this named function, which has to outlive the last run since
    // it is captured by reference.
    std::function<void()> step = [&] {
        if (++depth < 10) {
            queue.async(step);
        }
    };
    queue.async(step);
    // One post from the test and nine from the chain: the tenth run raises depth to 10 and posts
    // nothing more.
    EXPECT_EQ(queue.drainUntilIdle(), 10u);
    EXPECT_EQ(depth, 10);
}

TEST(MainQueue, ReleasesABlocksCapturesOnceItRan) {
    MainQueue queue;
    auto token = std::make_shared<int>(7);
    queue.async([token] {});
    // One owner is the local, the other is the capture in the waiting block.
    EXPECT_EQ(token.use_count(), 2);
    queue.drain();
    EXPECT_EQ(token.use_count(), 1);
}

TEST(MainQueue, KeepsEachThreadsOrderWhenManyThreadsPost) {
    MainQueue queue;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    // Only the draining thread writes to these vectors; the posters merely capture a reference, so
    // no lock is needed.
    std::vector<std::vector<int>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                queue.async([&seen, t, i] { seen[t].push_back(i); });
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // All posters are joined, so one drain takes all 2000 blocks. How the threads interleave is
    // left open; only the order within each thread is checked.
    EXPECT_EQ(queue.drain(), static_cast<std::size_t>(kThreads * kPerThread));
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kPerThread));
        for (int i = 0; i < kPerThread; ++i) {
            ASSERT_EQ(seen[t][i], i);
        }
    }
}

TEST(MainQueue, RunLoopServesPostsFromAnotherThreadUntilABlockStopsIt) {
    MainQueue queue;
    std::atomic<int> ran{0};
    std::thread poster([&] {
        for (int i = 0; i < 200; ++i) {
            queue.async([&ran] { ++ran; });
            if (i % 50 == 0) {
                std::this_thread::sleep_for(1ms); // let the loop fall asleep in between
            }
        }
        // Posted by the same thread after the 200 others, so it runs behind them and the count is
        // complete when the loop ends.
        queue.async([&queue] { queue.stop(); });
    });
    EXPECT_TRUE(queue.runFor(kHangLimit));
    poster.join();
    EXPECT_EQ(ran.load(), 200);
    EXPECT_FALSE(queue.isRunning());
}

TEST(MainQueue, NeverLosesTheWakeUpOfAPostThatRacesTheLoopFallingAsleep) {
    MainQueue queue;
    for (int round = 0; round < 300; ++round) {
        // The new thread's post may land before the loop starts, while it is going to sleep or
        // after. A missed wake-up would leave it asleep until the limit, and runFor would answer
        // false.
        std::thread poster([&queue] { queue.async([&queue] { queue.stop(); }); });
        ASSERT_TRUE(queue.runFor(kHangLimit)) << "round " << round;
        poster.join();
    }
}

TEST(MainQueue, StopTakesEffectAfterTheCurrentBlockAndKeepsTheRest) {
    MainQueue queue;
    std::vector<int> order;
    queue.async([&] {
        order.push_back(1);
        // The stop only marks the loop: the block runs on to push 2, and the loop ends before it
        // takes the next block.
        queue.stop();
        order.push_back(2);
    });
    queue.async([&] { order.push_back(3); });
    EXPECT_TRUE(queue.runFor(kHangLimit));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(queue.pendingCount(), 1u);
}

TEST(MainQueue, AStopWithoutARunningLoopIsNotRememberedForTheNextRun) {
    MainQueue queue;
    queue.stop();
    bool ran = false;
    queue.async([&] {
        ran = true;
        queue.stop();
    });
    EXPECT_TRUE(queue.runFor(kHangLimit));
    EXPECT_TRUE(ran); // the earlier stop did not end the run before the block
}

TEST(MainQueue, NestedRunsStopInnermostFirst) {
    MainQueue queue;
    std::vector<std::string> log;
    queue.async([&] {
        log.push_back("outer block");
        // Posted from inside a running block, this one is served by the nested runFor below, on
        // the same thread. Its stop ends only that inner loop, so the outer block needs a stop of
        // its own.
        queue.async([&] {
            log.push_back("inner block");
            queue.stop();
        });
        EXPECT_TRUE(queue.runFor(kHangLimit));
        log.push_back("inner returned");
        queue.stop();
    });
    EXPECT_TRUE(queue.runFor(kHangLimit));
    EXPECT_EQ(log, (std::vector<std::string>{"outer block", "inner block", "inner returned"}));
}

TEST(MainQueue, RunForReturnsFalseWhenTheTimeRunsOut) {
    MainQueue queue;
    EXPECT_FALSE(queue.runFor(20ms));
    EXPECT_FALSE(queue.isRunning());
}

// Delays are long against the real time a loaded machine takes between the steps: only the
// advanced clock makes them due.
TEST(MainQueue, DelayedBlocksWaitForQueueTimeInDeadlineOrder) {
    using std::chrono::hours;
    using std::chrono::minutes;
    MainQueue queue;
    std::vector<int> order;
    // Posted out of deadline order, so the result cannot come from posting order alone.
    queue.after(hours(3), [&] { order.push_back(3); });
    queue.after(hours(1), [&] { order.push_back(1); });
    queue.after(hours(1), [&] { order.push_back(2); }); // same time: posting order
    queue.async([&] { order.push_back(0); });
    EXPECT_EQ(queue.scheduledCount(), 3u);
    ASSERT_TRUE(queue.nextDeadline().has_value());
    EXPECT_EQ(queue.drain(), 1u);
    queue.advanceClock(hours(1));
    EXPECT_EQ(queue.drain(), 2u);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    // The clock now stands near 2 h 59 min, a minute short of the last block. The gap is wide
    // because real time also moves this clock.
    queue.advanceClock(hours(2) - minutes(1));
    EXPECT_EQ(queue.drain(), 0u);
    queue.advanceClock(minutes(1));
    EXPECT_EQ(queue.drain(), 1u);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_FALSE(queue.nextDeadline().has_value());
}

// A held clock stands still while real time passes: a block 10 ms ahead runs only once the
// clock is advanced by 10 ms, however long the steps in between take; released, it goes on
// from where it stood.
TEST(MainQueue, AHeldClockMovesOnlyWhenAdvanced) {
    MainQueue queue;
    queue.holdClock(true);
    const Clock::time_point held = queue.now();
    int ran = 0;
    queue.after(10ms, [&] { ++ran; });
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(queue.now(), held);
    EXPECT_EQ(queue.drain(), 0u);
    // The limit counts real time, so the call returns even though the queue's clock stands still.
    EXPECT_FALSE(queue.runFor(20ms)); // waits its real 20 ms, the block stays due later
    EXPECT_EQ(ran, 0);
    // 9 ms leaves the block one short; the next step lands exactly on its deadline, and that
    // already counts as due.
    queue.advanceClock(9ms);
    EXPECT_EQ(queue.drain(), 0u);
    queue.advanceClock(1ms);
    EXPECT_EQ(queue.drain(), 1u);
    EXPECT_EQ(queue.now(), held + 10ms);
    queue.holdClock(false);
    // The upper bound leaves room for a slow machine, since the clock runs again from here.
    EXPECT_GE(queue.now(), held + 10ms);
    EXPECT_LT(queue.now(), held + std::chrono::seconds(10));
}

TEST(MainQueue, RunLoopWakesForADelayedBlockPostedWhileItSleeps) {
    MainQueue queue;
    std::atomic<bool> ran{false};
    std::thread poster([&] {
        std::this_thread::sleep_for(5ms);
        // The loop went to sleep with no deadline at all, so this call has to wake it to work out
        // a new one.
        queue.after(5ms, [&] {
            ran = true;
            queue.stop();
        });
    });
    EXPECT_TRUE(queue.runFor(kHangLimit));
    poster.join();
    EXPECT_TRUE(ran.load());
}

TEST(MainQueue, AdvancingTheClockWakesARunningLoop) {
    MainQueue queue;
    bool ran = false;
    queue.after(std::chrono::hours(1), [&] {
        ran = true;
        queue.stop();
    });
    std::thread clock([&] {
        std::this_thread::sleep_for(5ms);
        // The block is an hour away and the run limit is 30 seconds, so only this jump, noticed by
        // the sleeping loop, can make it run.
        queue.advanceClock(std::chrono::hours(1));
    });
    EXPECT_TRUE(queue.runFor(kHangLimit));
    clock.join();
    EXPECT_TRUE(ran);
}

TEST(Timer, RepeatsEveryIntervalAndSkipsMissedFires) {
    MainQueue queue;
    int fires = 0;
    // make leaves the timer idle until start, whereas scheduled, used in the tests below, also
    // starts it.
    auto timer = Timer::make(
        10s, true, [&](Timer&) { ++fires; }, queue);
    EXPECT_FALSE(timer->isStarted());
    EXPECT_FALSE(timer->nextFireTime().has_value());
    queue.advanceClock(50s);
    EXPECT_EQ(queue.drain(), 0u); // not started: nothing scheduled
    // The clock is running, so the exact start is unknown; reading it before and after brackets
    // the first fire time.
    const Clock::time_point before = queue.now();
    timer->start();
    const Clock::time_point afterStart = queue.now();
    const Clock::time_point first = *timer->nextFireTime();
    EXPECT_GE(first, before + 10s);
    EXPECT_LE(first, afterStart + 10s);
    queue.advanceClock(10s);
    EXPECT_EQ(queue.drain(), 1u);
    EXPECT_EQ(fires, 1);
    queue.advanceClock(35s); // three intervals missed: one fire, then on schedule again
    queue.drain();
    EXPECT_EQ(fires, 2);
    EXPECT_EQ(queue.drain(), 0u);
    ASSERT_TRUE(timer->nextFireTime().has_value());
    // With the start at S, the clock is a little past S + 45 s. The fires due at 20, 30 and 40
    // became one, and the next is due at S + 50 s.
    EXPECT_GT(*timer->nextFireTime(), queue.now());
    EXPECT_LE(*timer->nextFireTime(), queue.now() + 10s);
    EXPECT_EQ(timer->fireCount(), 2u);
    EXPECT_TRUE(timer->isValid());
    EXPECT_EQ(timer->interval(), 10s);
    EXPECT_TRUE(timer->repeats());
}

TEST(Timer, OneShotIsInvalidatedAfterItFires) {
    MainQueue queue;
    int fires = 0;
    auto timer = Timer::scheduled(
        5ms, false, [&](Timer&) { ++fires; }, queue);
    queue.advanceClock(5ms);
    queue.drain();
    // Time for ten more intervals, in which a repeating timer would fire again.
    queue.advanceClock(50ms);
    queue.drain();
    EXPECT_EQ(fires, 1);
    EXPECT_FALSE(timer->isValid());
    EXPECT_EQ(queue.scheduledCount(), 0u);
}

TEST(Timer, InvalidateFromInsideTheBlockReleasesItAndStopsFiring) {
    MainQueue queue;
    auto token = std::make_shared<int>(1);
    int fires = 0;
    auto timer = Timer::scheduled(
        1ms, true,
        [&fires, token](Timer& self) {
            if (++fires == 3) {
                self.invalidate();
            }
        },
        queue);
    token.reset();
    // A weak pointer can tell when the timer is gone without keeping it alive.
    std::weak_ptr<Timer> weak = timer;
    timer.reset(); // the queue keeps a started timer alive
    // Ten steps offer ten chances to fire, so a count of 3 shows that the invalidation took hold.
    for (int i = 0; i < 10; ++i) {
        queue.advanceClock(1ms);
        queue.drain();
    }
    EXPECT_EQ(fires, 3);
    EXPECT_EQ(queue.scheduledCount(), 0u);
    EXPECT_TRUE(weak.expired()); // released by the queue once invalid
}

TEST(Timer, InvalidatedBeforeItsTimeNeverFires) {
    MainQueue queue;
    int fires = 0;
    auto timer = Timer::scheduled(
        10ms, true, [&](Timer&) { ++fires; }, queue);
    timer->invalidate();
    timer->start(); // an invalid timer cannot be started again
    queue.advanceClock(100ms);
    queue.drainUntilIdle();
    EXPECT_EQ(fires, 0);
    // Firing by hand does not get past the invalidation either.
    timer->fire();
    EXPECT_EQ(fires, 0);
}

TEST(Timer, RealRepeatingTimerDrivesTheRunLoop) {
    MainQueue queue;
    int fires = 0;
    auto timer = Timer::scheduled(
        2ms, true,
        [&](Timer& self) {
            // Both calls are needed: invalidating ends the timer but not the loop, which would
            // otherwise wait out its limit.
            if (++fires == 5) {
                self.invalidate();
                queue.stop();
            }
        },
        queue);
    EXPECT_TRUE(queue.runFor(kHangLimit));
    EXPECT_EQ(fires, 5);
}

// Timers started on another thread while the queue promotes due timers on its own: the two
// paths take the queue's lock and a timer's lock, and must take them in one order (the
// ThreadSanitizer build checks the order; a wrong one can also deadlock here).
TEST(Timer, StartedOnAnotherThreadWhileTheQueueRunsItsTimers) {
    MainQueue queue;
    constexpr int kTimers = 2000;
    std::atomic<int> fired{0};
    std::vector<kelvarine::dispatch::TimerRef> timers;
    timers.reserve(kTimers);
    for (int i = 0; i < kTimers; ++i) {
        // With an interval of 0 a timer is due as soon as it starts, so the draining thread picks
        // timers up while the starter is still busy with the rest.
        timers.push_back(Timer::make(
            0ns, false, [&](Timer&) { ++fired; }, queue));
    }
    std::thread starter([&] {
        for (auto& timer : timers) {
            timer->start();
        }
    });
    const auto end = std::chrono::steady_clock::now() + 60s;
    // Draining without a pause keeps both threads competing for the locks. The time limit turns a
    // timer that never fires into a failed count instead of an endless loop.
    while (fired.load() < kTimers && std::chrono::steady_clock::now() < end) {
        queue.drain();
    }
    starter.join();
    EXPECT_EQ(fired.load(), kTimers);
}

TEST(DispatchNames, AsyncAndAfterUseTheSharedMainQueue) {
    using namespace kelvarine::dispatch;
    MainQueue& queue = *dispatch_get_main_queue();
    // This queue is shared by the whole process, so anything left by earlier code has to run
    // first, or the counts below would include it.
    queue.drainUntilIdle();
    std::vector<int> order;
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 80 * NSEC_PER_SEC), dispatch_get_main_queue(),
                   [&] { order.push_back(2); });
    // A block for DISPATCH_TIME_FOREVER gets no deadline, as the empty nextDeadline at the end
    // shows, and 9 does not reach the order.
    dispatch_after(DISPATCH_TIME_FOREVER, dispatch_get_main_queue(), [&] { order.push_back(9); });
    dispatch_async(dispatch_get_main_queue(), [&] { order.push_back(1); });
    EXPECT_EQ(drainMainQueue(), 1u);
    queue.advanceClock(70s);
    EXPECT_EQ(drainMainQueue(), 0u);
    queue.advanceClock(10s);
    EXPECT_EQ(drainMainQueue(), 1u);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_FALSE(queue.nextDeadline().has_value());
}

TEST(DispatchNames, TheTestRunsOnTheMainThreadAndWorkersDoNot) {
    EXPECT_TRUE(kelvarine::dispatch::isMainThread());
    // Starts as true, so the check passes only if the worker really wrote its answer.
    bool other = true;
    std::thread([&] { other = kelvarine::dispatch::isMainThread(); }).join();
    EXPECT_FALSE(other);
}

TEST(MainQueue, KnowsWhenTheCallingThreadRunsOneOfItsBlocks) {
    MainQueue queue;
    bool inside = false;
    // Asked on the same thread before and during the drain, so the answer depends on a block being
    // run and not on the thread alone.
    queue.async([&] { inside = queue.isCurrentThreadDraining(); });
    EXPECT_FALSE(queue.isCurrentThreadDraining());
    queue.drain();
    EXPECT_TRUE(inside);
}

} // namespace
