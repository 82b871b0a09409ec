/*
 * Hands one job at a time from the main thread to a worker thread through a single slot. start()
 * fills the slot, loop() takes the job out and runs it with mutex_ released, and wait() drains the
 * main queue until hasJob_ drops. One condition variable serves both directions, so changes are
 * announced with notify_all.
 */
#include "tests/daw/daw_audio_thread.h"

#include "platform/dispatch/main_queue.h"

namespace kelvarine::daw {

DawAudioThread::DawAudioThread() : thread_([this] { loop(); }) {}

DawAudioThread::~DawAudioThread() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return !hasJob_; });
        quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void DawAudioThread::loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        cv_.wait(lock, [this] { return quit_ || (hasJob_ && job_); });
        if (quit_ && !hasJob_) {
            return;
        }
        std::function<void()> job = std::move(job_);
        job_ = nullptr;
        lock.unlock();
        job();
        lock.lock();
        // Cleared after the job returns, not when it is taken, so start(), busy() and the
        // destructor see a running job as still in progress.
        hasJob_ = false;
        cv_.notify_all();
    }
}

void DawAudioThread::start(std::function<void()> job) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return !hasJob_; });
    job_ = std::move(job);
    hasJob_ = true;
    cv_.notify_all();
}

bool DawAudioThread::wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock<std::mutex> lock(mutex_);
    while (hasJob_) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        cv_.wait_for(lock, std::chrono::milliseconds(1));
        if (!hasJob_) {
            break;
        }
        // Released while draining, so the worker can finish and a drained block can call busy()
        // without deadlocking.
        lock.unlock();
        dispatch::MainQueue::shared().drain();
        lock.lock();
    }
    return true;
}

bool DawAudioThread::run(std::function<void()> job, std::chrono::milliseconds limit) {
    start(std::move(job));
    return wait(limit);
}

bool DawAudioThread::busy() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return hasJob_;
}

} // namespace kelvarine::daw
