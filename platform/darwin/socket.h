// Darwin socket behaviour on Linux: sends that never raise SIGPIPE (the stand-in for
// SO_NOSIGPIPE) and socket pairs created close-on-exec.
#pragma once

#include <cstddef>
#include <sys/types.h>

namespace kelvarine::darwin {

// send(2) with MSG_NOSIGNAL: a write to a dead peer fails with EPIPE instead of raising
// SIGPIPE. Same return value and errno as send(2); EINTR is not retried here.
ssize_t sendNoSignal(int fd, const void* data, size_t size);

// Sends every byte, repeating partial sends and EINTR. False on any other failure or a
// send of 0 bytes.
bool sendAllNoSignal(int fd, const void* data, size_t size);

// Receives exactly size bytes (short reads accumulate, EINTR repeats). False on end of
// stream or error.
bool recvAll(int fd, void* data, size_t size);

// socketpair(AF_UNIX, SOCK_STREAM) with both ends close-on-exec. Returns 0 or -1 (errno set).
int socketPairCloexec(int fds[2]);

// Marks a descriptor close-on-exec; false on failure.
bool setCloseOnExec(int fd);

} // namespace kelvarine::darwin
