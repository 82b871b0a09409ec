#include "core/audio_sync_channel.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

#include "platform/darwin/socket.h"

namespace kelvarine {

// Marks one call as inside the channel for its whole duration and picks the descriptor it
// uses. close() waits for the count to drop before it closes the descriptor; the count is
// raised before the descriptor is read, so a closer that has taken the descriptor away
// always sees every call that may still use it.
class AudioSyncChannel::CallScope {
public:
    explicit CallScope(AudioSyncChannel& channel) : channel_(channel) {
        channel_.inCalls.fetch_add(1);
        fd = channel_.sock.load();
    }
    ~CallScope() { channel_.inCalls.fetch_sub(1); }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

    // A usable descriptor, or -1 when detached or broken.
    int usable() const { return fd >= 0 && !channel_.broken.load() ? fd : -1; }

    int fd = -1;

private:
    AudioSyncChannel& channel_;
};

namespace {

bool sendOneByte(int fd, uint8_t code) {
    for (;;) {
        ssize_t n = darwin::sendNoSignal(fd, &code, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n == 1;
    }
}

// 1: a byte arrived; 0: end of stream; -1: error.
int receiveOneByte(int fd, uint8_t& code) {
    for (;;) {
        ssize_t n = ::recv(fd, &code, 1, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n == 1 ? 1 : (n == 0 ? 0 : -1);
    }
}

// What one read of a block's answer found.
enum class Received { Answer, EndOfStream, Nothing, Interrupted, Error };

// A block's answer with the given recv flags: every byte that is there when it is read, so
// that a stray byte the host sent along with its answer is not taken for a later block's (one
// call in the usual case of a single byte). Nothing: a non-blocking read found nothing, or the
// socket's receive time-out ran out. Interrupted: a signal ended the read before anything
// arrived (a timed receive is never restarted by the kernel, whatever the handler's flags; the
// caller waits again for what is left of its time). A failure while taking the extra bytes
// shows at the next block.
Received receiveAnswer(int fd, int flags) {
    uint8_t bytes[64];
    const ssize_t n = ::recv(fd, bytes, sizeof bytes, flags);
    if (n > 0) {
        for (ssize_t more = n; size_t(more) == sizeof bytes;) {
            more = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
            if (more < 0 && errno == EINTR) {
                more = sizeof bytes;
            }
        }
        return Received::Answer;
    }
    if (n == 0) {
        return Received::EndOfStream;
    }
    if (errno == EINTR) {
        return Received::Interrupted;
    }
    return errno == EAGAIN || errno == EWOULDBLOCK ? Received::Nothing : Received::Error;
}

} // namespace

AudioSyncChannel::~AudioSyncChannel() {
    close();
}

void AudioSyncChannel::attach(int fd) {
    close();
    owed = 0;
    armedTimeoutUs = kNoTimeout; // the new socket has no receive time-out yet
    broken = false;
    // Sends pass MSG_NOSIGNAL (the stand-in for SO_NOSIGPIPE).
    sock = fd;
}

void AudioSyncChannel::close() {
    const int fd = sock.exchange(-1);
    if (fd < 0) {
        return;
    }
    // Ends a call in progress on another thread at once (its recv or send returns).
    ::shutdown(fd, SHUT_RDWR);
    for (int spins = 0; inCalls.load() != 0; ++spins) {
        if (spins < 1000) {
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    ::close(fd);
}

bool AudioSyncChannel::drainPending(int fd) {
    // Only a block that timed out leaves a byte behind; with none owed there is nothing to
    // drain, and the block path saves the system call.
    if (owed.load() == 0) {
        return true;
    }
    uint8_t bytes[64];
    for (;;) {
        ssize_t n = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
        if (n > 0) {
            // Late acknowledgements of blocks that timed out (never below zero).
            uint32_t current = owed.load();
            uint32_t next;
            do {
                next = current > uint32_t(n) ? current - uint32_t(n) : 0;
            } while (!owed.compare_exchange_weak(current, next));
            continue;
        }
        if (n == 0) {
            broken = true;
            return false;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return true;
        }
        broken = true;
        return false;
    }
}

bool AudioSyncChannel::beginBlock() {
    CallScope scope(*this);
    const int fd = scope.usable();
    if (fd < 0) {
        return false;
    }
    if (!drainPending(fd)) {
        return false;
    }
    return owed.load() == 0;
}

bool AudioSyncChannel::requestAndWait(uint8_t code, int timeoutMs) {
    CallScope scope(*this);
    const int fd = scope.usable();
    if (fd < 0) {
        return false;
    }
    // The host may still be working on a block that timed out: its late byte must not be
    // taken for this block's answer, and the region is not ours until it has arrived. A
    // caller that did not ask beginBlock() may have written this block while the host was
    // still busy, so a block that starts with an acknowledgement owed is refused even when
    // the late byte turns up now.
    const bool owedOnEntry = owed.load() != 0;
    if (!drainPending(fd)) {
        return false;
    }
    if (owedOnEntry || owed.load() != 0) {
        return false;
    }

    if (!sendOneByte(fd, code)) {
        broken = true;
        return false;
    }
    switch (awaitAnswer(fd, timeoutMs)) {
    case Answer::Arrived:
        return true;
    case Answer::TimedOut:
        owed.fetch_add(1);
        return false;
    case Answer::Failed:
        break;
    }
    broken = true;
    return false;
}

bool AudioSyncChannel::armTimeout(int fd, std::chrono::microseconds timeout) {
    // At least a microsecond: a receive time-out of zero would wait forever.
    const int64_t us = std::max<int64_t>(timeout.count(), 1);
    if (armedTimeoutUs.load(std::memory_order_relaxed) == us) {
        return true;
    }
    timeval tv{};
    tv.tv_sec = time_t(us / 1000000);
    tv.tv_usec = suseconds_t(us % 1000000);
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
        return false;
    }
    armedTimeoutUs.store(us, std::memory_order_relaxed);
    return true;
}

AudioSyncChannel::Answer AudioSyncChannel::lookOnce(int fd) {
    Received r = receiveAnswer(fd, MSG_DONTWAIT);
    while (r == Received::Interrupted) {
        r = receiveAnswer(fd, MSG_DONTWAIT);
    }
    return r == Received::Answer ? Answer::Arrived
                                 : (r == Received::Nothing ? Answer::TimedOut : Answer::Failed);
}

AudioSyncChannel::Answer AudioSyncChannel::awaitAnswer(int fd, int timeoutMs) {
    using std::chrono::steady_clock;
    // A time-out of 0 or less waits for nothing: the byte is there or the block timed out.
    if (timeoutMs <= 0) {
        return lookOnce(fd);
    }
    const std::chrono::microseconds timeout = std::chrono::milliseconds(timeoutMs);
    // The host usually answers within a few microseconds: a short run of non-blocking reads
    // takes the byte without this thread going to sleep and being woken again. Each empty read
    // yields the core, so a host thread of the same priority that waits for this core runs at
    // once instead of after the spin (which never runs longer than the time-out).
    const std::chrono::microseconds spin =
        std::min(std::chrono::microseconds(answerSpinUs.load(std::memory_order_relaxed)), timeout);
    if (spin.count() > 0) {
        const auto spinEnd = steady_clock::now() + spin;
        for (;;) {
            const Received r = receiveAnswer(fd, MSG_DONTWAIT);
            if (r == Received::Answer) {
                return Answer::Arrived;
            }
            if (r != Received::Nothing && r != Received::Interrupted) {
                return Answer::Failed;
            }
            if (steady_clock::now() >= spinEnd) {
                break;
            }
            ::sched_yield();
        }
    }
    // Then a receive bounded by the socket's receive time-out: one system call, the time-out
    // set only when it changes (between the real-time and the offline wait). A signal ends the
    // receive early, and so may the time-out itself (it counts in clock ticks): the next
    // receive waits only for what is left until the deadline, so that however many signals
    // arrive, the wait ends by the deadline and not before. A close() from another thread shuts
    // the socket down, which ends the receive at once with the end of stream.
    const auto deadline = steady_clock::now() + timeout;
    auto left = timeout;
    for (;;) {
        if (!armTimeout(fd, left)) {
            return Answer::Failed;
        }
        const Received r = receiveAnswer(fd, 0);
        if (r == Received::Answer) {
            return Answer::Arrived;
        }
        if (r != Received::Nothing && r != Received::Interrupted) {
            return Answer::Failed;
        }
        left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - steady_clock::now());
        if (left.count() <= 0) {
            return r == Received::Nothing ? Answer::TimedOut : lookOnce(fd);
        }
    }
}

bool AudioSyncChannel::waitRequest(uint8_t& code) {
    CallScope scope(*this);
    const int fd = scope.usable();
    if (fd < 0) {
        return false;
    }
    uint8_t byte = 0;
    if (receiveOneByte(fd, byte) != 1) {
        broken = true;
        return false;
    }
    code = byte;
    return true;
}

bool AudioSyncChannel::sendAck(uint8_t code) {
    CallScope scope(*this);
    const int fd = scope.usable();
    if (fd < 0) {
        return false;
    }
    if (!sendOneByte(fd, code)) {
        broken = true;
        return false;
    }
    return true;
}

} // namespace kelvarine
