/*
 * Loops over the socket calls so that callers see whole buffers instead of short transfers, and
 * reports a dead peer as a result, not a signal. The two blocking loops, one for sending and one
 * for receiving, keep going until the buffer is done or a call fails. The deadline send pairs
 * non-blocking sends with poll and also reports how far it got. No state is kept between calls.
 */
#include "platform/darwin/socket.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

namespace kelvarine::darwin {

ssize_t sendNoSignal(int fd, const void* data, size_t size) {
    return ::send(fd, data, size, MSG_NOSIGNAL);
}

bool sendAllNoSignal(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        ssize_t n = sendNoSignal(fd, p, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

size_t sendBefore(int fd, const void* data, size_t size,
                  std::chrono::steady_clock::time_point deadline, int* sendError) {
    const auto* p = static_cast<const unsigned char*>(data);
    size_t sent = 0;
    if (sendError != nullptr) {
        *sendError = 0;
    }
    while (sent < size) {
        // MSG_DONTWAIT covers this one call whatever mode fd is in, so the poll below is the sole
        // place that waits.
        ssize_t n = ::send(fd, p + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            if (sendError != nullptr) {
                *sendError = n == 0 ? EPIPE : errno;
            }
            return sent;
        }
        // No room: wait for some until the deadline (rounded up to whole milliseconds).
        for (;;) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) {
                return sent;
            }
            // Rounding down would turn the last 0.4 ms into a poll of 0 ms and spin; rounding up
            // gives 1 ms.
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            pollfd pfd{fd, POLLOUT, 0};
            // The cap of 60 s keeps the value within int; a timeout returns 0 and the loop works
            // out the remaining time again.
            int r = ::poll(&pfd, 1, int(std::min<long long>(ms, 1000 * 60)));
            if (r < 0 && errno != EINTR) {
                return sent;
            }
            if (r > 0) {
                break; // room, or an error condition the next send reports
            }
        }
    }
    return sent;
}

bool recvAll(int fd, void* data, size_t size) {
    auto* p = static_cast<unsigned char*>(data);
    while (size > 0) {
        ssize_t n = ::recv(fd, p, size, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

int socketPairCloexec(int fds[2]) {
    return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
}

bool setCloseOnExec(int fd) {
    // The current flags are read first so that setting FD_CLOEXEC keeps the others.
    int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0) {
        return false;
    }
    return ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

} // namespace kelvarine::darwin
