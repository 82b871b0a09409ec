// Waiting for a child process to end without sleeping a fixed time: a descriptor of the
// process (pidfd) is polled with the time that is left, so a wait ends as soon as the child
// exits. It needs no signal handler and leaves the calling process's SIGCHLD handling as it
// is. Signals go through the same descriptor, so they never reach a process that reused the id.
#pragma once

#include <chrono>
#include <sys/types.h>

namespace kelvarine {

// How a wait for a child went.
enum class ChildWaitResult {
    Exited,  // reaped: the wait status is filled in
    Running, // still running when the wait ended
    NotOurs, // not ours to wait for (reaped elsewhere, or SIGCHLD ignored)
};

// One child process and the descriptor that watches it. Not shared between threads: its owner
// guards it when several threads may use it.
class ChildExitWatch {
public:
    using Clock = std::chrono::steady_clock;

    ChildExitWatch() = default;
    // Opens the descriptor of the child pid (a kernel without one leaves short sleeps as the
    // fallback). pid <= 0 watches nothing.
    explicit ChildExitWatch(pid_t pid);
    ~ChildExitWatch();
    ChildExitWatch(const ChildExitWatch&) = delete;
    ChildExitWatch& operator=(const ChildExitWatch&) = delete;
    ChildExitWatch(ChildExitWatch&& other) noexcept;
    ChildExitWatch& operator=(ChildExitWatch&& other) noexcept;

    pid_t pid() const { return pid_; }
    bool hasChild() const { return pid_ > 0; }

    // Sends sig to the child unless it has been reaped already.
    void signal(int sig) const;
    // Reaps the child when it has ended; never waits.
    ChildWaitResult waitNoHang(int& status);
    // Reaps the child as soon as it ends, waiting at most until deadline.
    ChildWaitResult waitUntil(Clock::time_point deadline, int& status);
    ChildWaitResult waitFor(std::chrono::milliseconds limit, int& status) {
        return waitUntil(Clock::now() + limit, status);
    }
    // Waits for the child's end without a bound (after SIGKILL, which a process cannot refuse).
    ChildWaitResult waitBlocking(int& status);
    // Closes the descriptor and forgets the child (without waiting for it).
    void reset();

private:
    ChildWaitResult finish(ChildWaitResult result);

    pid_t pid_ = -1;
    int fd_ = -1;
    bool done_ = false; // reaped, or found not ours: no signal may be sent any more
};

} // namespace kelvarine
