// The stand-in DAW's audio thread: runs jobs (a block, or many blocks) on a thread of its own
// while the calling main thread keeps draining the main queue, as a DAW's main thread runs its
// loop while the audio thread processes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace kelvarine::daw {

class DawAudioThread {
public:
    DawAudioThread();
    // Waits for a job in progress, then ends the thread.
    ~DawAudioThread();
    DawAudioThread(const DawAudioThread&) = delete;
    DawAudioThread& operator=(const DawAudioThread&) = delete;

    // Main thread: runs job on the audio thread and waits for it, draining the main queue
    // meanwhile. False when the job did not end within limit (it still runs; the next run
    // waits for it first).
    bool run(std::function<void()> job,
             std::chrono::milliseconds limit = std::chrono::milliseconds(30000));
    // Main thread: starts job without waiting; wait() collects it.
    void start(std::function<void()> job);
    // Main thread: waits for a started job, draining the main queue; false after limit.
    bool wait(std::chrono::milliseconds limit = std::chrono::milliseconds(30000));
    bool busy() const;

    // The thread's id (for checks that a call came from the audio thread).
    std::thread::id id() const { return thread_.get_id(); }

private:
    void loop();

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::function<void()> job_;
    bool hasJob_ = false;
    bool quit_ = false;
    std::thread thread_;
};

} // namespace kelvarine::daw
