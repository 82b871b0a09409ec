/*
 * Bounds the wait for an audio thread by having the thread flag its own end under a mutex, since
 * std::thread::join takes no time-out; a wait that runs out ends the whole process.
 */
#include "host/common/session_audio_thread.h"

#include "host/common/host_session.h"

#include <cstdio>
#include <unistd.h>

namespace kelvarine {

void endHostWithoutAudioThread() {
    std::fprintf(stderr,
                 "KelvarineHost: the plug-in's audio thread did not stop within %lld ms; "
                 "ending without it\n",
                 static_cast<long long>(kAudioThreadStopWait.count()));
    removeRegionOfGonePluginSide();
    // _exit flushes no stdio buffers, so pending output is written here.
    std::fflush(nullptr);
    ::_exit(0);
}

void SessionAudioThread::Finished::set() {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    cv.notify_all();
}

SessionAudioThread::~SessionAudioThread() {
    if (joinable()) {
        join();
    }
}

void SessionAudioThread::join() {
    // Also protects the wait below: finished_ is null until start().
    if (!thread_.joinable()) {
        return;
    }
    {
        std::unique_lock<std::mutex> lock(finished_->mutex);
        if (!finished_->cv.wait_for(lock, kAudioThreadStopWait,
                                    [this] { return finished_->done; })) {
            lock.unlock();
            endHostWithoutAudioThread();
        }
    }
    // Setting done is the thread's last step, so this join is brief.
    thread_.join();
}

} // namespace kelvarine
