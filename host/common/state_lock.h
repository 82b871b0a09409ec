// The lock between a session's audio thread, which holds it for each whole block, and the
// main thread's requests that change what a block uses. A request never waits unboundedly for
// it: a plug-in stuck in its processing call holds up no request.
#pragma once

#include "core/deadline_mutex.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace kelvarine {

// How long a request waits for the state lock that an audio block holds: far above a
// real-time block (the plug-in side gives up on one after 120 ms) and below the shortest
// request time-out, so the request still answers.
inline constexpr std::chrono::milliseconds kStateLockWait{1000};

// The state lock. The audio thread locks it per block (and a session's end, after the audio
// thread is joined); a request takes it through StateLock.
class SessionStateMutex {
public:
    void lock() {
        mutex_.lock();
        holds_.fetch_add(1, std::memory_order_relaxed);
    }
    void unlock() { mutex_.unlock(); }

private:
    friend class StateLock;
    DeadlineMutex mutex_;
    std::atomic<uint64_t> holds_{0}; // lock() calls so far: tells one block's hold from the next
    // Main thread only: the hold that a request's wait last timed out on.
    bool stuck_ = false;
    uint64_t stuckHold_ = 0;
};

// A request's hold on the state lock (main thread). It waits at most kStateLockWait; once a
// wait has timed out, later requests fail at once for as long as the same hold lasts (the same
// block stuck in the plug-in), so the requests queued behind it still answer in time. Test
// with operator bool: false means the request answers with its failure status.
class StateLock {
public:
    explicit StateLock(SessionStateMutex& mutex);
    ~StateLock();
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;
    explicit operator bool() const { return locked_; }

private:
    SessionStateMutex& mutex_;
    bool locked_ = false;
};

} // namespace kelvarine
