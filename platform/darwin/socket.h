// Darwin socket behaviour on Linux: sends that never raise SIGPIPE (the stand-in for
// SO_NOSIGPIPE) and socket pairs created close-on-exec.
#pragma once

#include <chrono>
#include <cstddef>
#include <sys/types.h>

namespace kelvarine::darwin {

// send(2) with MSG_NOSIGNAL: a write to a dead peer fails with EPIPE instead of raising
// SIGPIPE. Same return value and errno as send(2); EINTR is not retried here.
ssize_t sendNoSignal(int fd, const void* data, size_t size);

// Sends every byte, repeating partial sends and EINTR. False on any other failure or a
// send of 0 bytes.
bool sendAllNoSignal(int fd, const void* data, size_t size);

// Sends bytes without ever blocking past deadline: non-blocking sends (MSG_NOSIGNAL), and
// while the socket has no room, a poll for room until the deadline. The first send is tried
// even when the deadline has passed. Returns the number of bytes sent: size when all went out,
// less when the deadline passed or a send failed. sendError (when given) gets the errno of a
// send that failed (EPIPE for a peer that is gone), 0 otherwise.
size_t sendBefore(int fd, const void* data, size_t size,
                  std::chrono::steady_clock::time_point deadline, int* sendError = nullptr);

// Receives exactly size bytes (short reads accumulate, EINTR repeats). False on end of
// stream or error.
bool recvAll(int fd, void* data, size_t size);

// socketpair(AF_UNIX, SOCK_STREAM) with both ends close-on-exec. Returns 0 or -1 (errno set).
int socketPairCloexec(int fds[2]);

// Marks a descriptor close-on-exec; false on failure.
bool setCloseOnExec(int fd);

} // namespace kelvarine::darwin
