// A hosting session's audio thread, whose end the main thread awaits with a bound, and the
// host's end without it when the plug-in keeps it stuck in its processing call.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace kelvarine {

// How long the host's end waits for an audio thread to leave the plug-in before the process
// ends without it: far above any block the plug-in side still waits for.
inline constexpr std::chrono::milliseconds kAudioThreadStopWait{2000};

// Ends the host at once with status 0 without the audio thread, which is stuck in the plug-in
// (nothing may be torn down under it): a line on standard error, the region's name removed
// when the plug-in side has gone (removeRegionOfGonePluginSide), no destructors (main thread).
[[noreturn]] void endHostWithoutAudioThread();

class SessionAudioThread {
public:
    SessionAudioThread() = default;
    // Joined as join() does.
    ~SessionAudioThread();
    SessionAudioThread(const SessionAudioThread&) = delete;
    SessionAudioThread& operator=(const SessionAudioThread&) = delete;

    // Starts body on a new thread (main thread, once).
    template <class Body> void start(Body body) {
        finished_ = std::make_shared<Finished>();
        thread_ = std::thread([body = std::move(body), finished = finished_]() mutable {
            body();
            finished->set();
        });
    }
    bool joinable() const { return thread_.joinable(); }
    // Joins the thread once it has ended; when it is still running after kAudioThreadStopWait
    // (a plug-in stuck in its processing call), endHostWithoutAudioThread (main thread; the
    // caller has already closed the audio channel, which ends a thread that is not stuck).
    void join();

private:
    struct Finished {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        void set();
    };
    std::thread thread_;
    std::shared_ptr<Finished> finished_;
};

} // namespace kelvarine
