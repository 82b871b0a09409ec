/*
 * Watches one child process through its pid and, where the kernel gives one, a process descriptor.
 * The descriptor lets a timed wait sleep until the child ends; without it the wait polls in short
 * pauses. Exit is collected by waitpid, and the first final result sets a flag that turns later
 * signals and waits away, since the pid may by then belong to another process.
 */
#include "core/child_exit_watch.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace kelvarine {
namespace {

// Without a process descriptor, the wait looks again after at most this long.
constexpr auto kFallbackPause = std::chrono::milliseconds(1);

int openProcessDescriptor(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); // close-on-exec
}

void signalThroughDescriptor(int fd, int sig) {
    ::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0);
}

// Splits the time into whole seconds and the rest: 1.5 s becomes 1 and 500000000. The caller
// passes only positive times, as ppoll rejects a negative one.
timespec toTimespec(std::chrono::nanoseconds left) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(seconds.count());
    ts.tv_nsec = static_cast<long>((left - seconds).count());
    return ts;
}

} // namespace

// Zero and negative pids become -1, because kill and waitpid would take them as process groups or
// as any child.
ChildExitWatch::ChildExitWatch(pid_t pid) : pid_(pid > 0 ? pid : -1) {
    if (pid_ > 0) {
        fd_ = openProcessDescriptor(pid_); // -1 on an old kernel
    }
}

ChildExitWatch::~ChildExitWatch() {
    reset();
}

// The source is left with no pid and no descriptor, so its destructor closes nothing and the
// descriptor has one owner.
ChildExitWatch::ChildExitWatch(ChildExitWatch&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), fd_(std::exchange(other.fd_, -1)),
      done_(std::exchange(other.done_, false)) {}

ChildExitWatch& ChildExitWatch::operator=(ChildExitWatch&& other) noexcept {
    if (this != &other) {
        reset();
        pid_ = std::exchange(other.pid_, -1);
        fd_ = std::exchange(other.fd_, -1);
        done_ = std::exchange(other.done_, false);
    }
    return *this;
}

// Only lets go of the child: it is neither signalled nor reaped here.
void ChildExitWatch::reset() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = -1;
    pid_ = -1;
    done_ = false;
}

void ChildExitWatch::signal(int sig) const {
    if (pid_ <= 0 || done_) {
        return;
    }
    if (fd_ >= 0) {
        signalThroughDescriptor(fd_, sig);
    } else {
        ::kill(pid_, sig);
    }
}

// Any result but Running is final, including a failed waitpid such as when the child was already
// reaped elsewhere.
ChildWaitResult ChildExitWatch::finish(ChildWaitResult result) {
    if (result != ChildWaitResult::Running) {
        done_ = true;
    }
    return result;
}

ChildWaitResult ChildExitWatch::waitNoHang(int& status) {
    if (pid_ <= 0 || done_) {
        return ChildWaitResult::NotOurs;
    }
    for (;;) {
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            return finish(ChildWaitResult::Exited);
        }
        if (r == 0) {
            return ChildWaitResult::Running;
        }
        if (errno != EINTR) {
            return finish(ChildWaitResult::NotOurs);
        }
    }
}

// Looks at the child before the clock, so a deadline already past still gets one check and can
// report an exit.
ChildWaitResult ChildExitWatch::waitUntil(Clock::time_point deadline, int& status) {
    for (;;) {
        const ChildWaitResult r = waitNoHang(status);
        if (r != ChildWaitResult::Running) {
            return r;
        }
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) {
            return r;
        }
        if (fd_ < 0) {
            // Sleeps for the shorter of the two: 1 ms with 5 ms left, 0.3 ms with 0.3 ms left, so
            // the pause itself is not set beyond the deadline.
            std::this_thread::sleep_for(std::min<Clock::duration>(
                left, std::chrono::duration_cast<Clock::duration>(kFallbackPause)));
            continue;
        }
        // Readable once the child has ended; a signal or a spurious wake looks again.
        pollfd pfd{fd_, POLLIN, 0};
        const timespec ts = toTimespec(std::chrono::duration_cast<std::chrono::nanoseconds>(left));
        ::ppoll(&pfd, 1, &ts, nullptr);
    }
}

ChildWaitResult ChildExitWatch::waitBlocking(int& status) {
    if (pid_ <= 0 || done_) {
        return ChildWaitResult::NotOurs;
    }
    for (;;) {
        const pid_t r = ::waitpid(pid_, &status, 0);
        if (r == pid_) {
            return finish(ChildWaitResult::Exited);
        }
        // A signal handler can interrupt the wait with the child still running, so only other
        // errors end it.
        if (errno != EINTR) {
            return finish(ChildWaitResult::NotOurs);
        }
    }
}

} // namespace kelvarine
