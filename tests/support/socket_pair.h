// A connected socket pair (close-on-exec) whose ends are closed at the end of a test unless
// they were handed over to a channel.
#pragma once

#include "platform/darwin/socket.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace kelvarine::test {

struct SocketPair {
    SocketPair() { EXPECT_EQ(darwin::socketPairCloexec(fds), 0); }
    ~SocketPair() {
        for (int fd : fds) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;
    // Hands one end over to a channel, which owns it from then on.
    int release(int i) {
        int fd = fds[i];
        fds[i] = -1;
        return fd;
    }
    int fds[2] = {-1, -1};
};

} // namespace kelvarine::test
