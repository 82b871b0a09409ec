// A mutex whose lock can give up at a deadline, for waits that must end (a writer behind a
// peer that stopped reading, a request behind an audio block stuck in a plug-in). Built on a
// mutex and a condition variable, which every thread tool understands, where a timed mutex's
// clock-based lock is not seen by all of them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kelvarine {

// Lockable and timed-lockable like std::timed_mutex (any thread). unlock() wakes one waiter.
class DeadlineMutex {
public:
    DeadlineMutex() = default;
    DeadlineMutex(const DeadlineMutex&) = delete;
    DeadlineMutex& operator=(const DeadlineMutex&) = delete;

    void lock() {
        std::unique_lock<std::mutex> guard(mutex_);
        freed_.wait(guard, [this] { return !locked_; });
        locked_ = true;
    }
    bool try_lock() {
        std::lock_guard<std::mutex> guard(mutex_);
        if (locked_) {
            return false;
        }
        locked_ = true;
        return true;
    }
    template <class Clock, class Duration>
    bool try_lock_until(const std::chrono::time_point<Clock, Duration>& deadline) {
        std::unique_lock<std::mutex> guard(mutex_);
        if (!freed_.wait_until(guard, deadline, [this] { return !locked_; })) {
            return false;
        }
        locked_ = true;
        return true;
    }
    template <class Rep, class Period>
    bool try_lock_for(const std::chrono::duration<Rep, Period>& wait) {
        return try_lock_until(std::chrono::steady_clock::now() + wait);
    }
    void unlock() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            locked_ = false;
        }
        freed_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    bool locked_ = false;
};

} // namespace kelvarine
