// The audio handshake over real socket pairs: broken and slow peers, the host loop, closing
// from another thread, and a late acknowledgement that must never share the region.
#include "core/audio_sync_channel.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/shm_region.h"
#include "platform/darwin/socket.h"
#include "tests/support/socket_pair.h"

namespace kelvarine {
namespace {

using test::SocketPair;

using namespace std::chrono_literals;

constexpr int kPatienceMs = 30000; // a loaded 2-core machine under AddressSanitizer

bool nothingToRead(int fd) {
    uint8_t b;
    return ::recv(fd, &b, 1, MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

TEST(AudioSyncChannel, PeerClosingMarksTheChannelBroken) {
    SocketPair pair;
    AudioSyncChannel plugin;
    plugin.attach(pair.release(0));
    ::close(pair.release(1));
    EXPECT_FALSE(plugin.requestAndWait(kAudioProcess, kPatienceMs));
    EXPECT_TRUE(plugin.isBroken());
    EXPECT_GE(plugin.sock.load(), 0);
    EXPECT_FALSE(plugin.requestAndWait(kAudioProcess, kPatienceMs));
    EXPECT_FALSE(plugin.beginBlock());
}

TEST(AudioSyncChannel, ABrokenChannelSendsNothing) {
    SocketPair pair;
    AudioSyncChannel plugin;
    plugin.attach(pair.release(0));
    plugin.broken = true;
    EXPECT_FALSE(plugin.requestAndWait(kAudioProcess, kPatienceMs));
    EXPECT_FALSE(plugin.sendAck(kAudioAck));
    uint8_t code = 0;
    EXPECT_FALSE(plugin.waitRequest(code));
    EXPECT_TRUE(nothingToRead(pair.fds[1]));
    EXPECT_TRUE(plugin.isBroken());
}

TEST(AudioSyncChannel, DetachedChannelFailsWithoutBreaking) {
    AudioSyncChannel channel;
    EXPECT_FALSE(channel.requestAndWait(kAudioProcess, 10));
    EXPECT_FALSE(channel.beginBlock());
    EXPECT_FALSE(channel.isBroken());
    channel.close();
    channel.close();
}

// A host that answers each of its first `answers` bytes 200 ms late (it stops early when the
// socket closes).
std::thread slowHost(int host, int answers) {
    return std::thread([host, answers] {
        uint8_t b;
        for (int i = 0; i < answers && ::recv(host, &b, 1, 0) == 1; ++i) {
            std::this_thread::sleep_for(200ms);
            if (!darwin::sendAllNoSignal(host, &kAudioAck, 1)) {
                return;
            }
        }
    });
}

// A host that answers after 200 ms: the 120 ms wait fails without breaking the channel; the
// late byte is owed, and the channel refuses blocks until it has arrived.
TEST(AudioSyncChannel, SlowHostTimesOutAndItsLateByteIsNotTakenForTheNextBlock) {
    SocketPair pair;
    AudioSyncChannel plugin;
    plugin.attach(pair.release(0));
    const int host = pair.fds[1];
    std::thread late = slowHost(host, 1);
    ASSERT_TRUE(plugin.beginBlock());
    EXPECT_FALSE(plugin.requestAndWait(kAudioProcess, kAudioTimeoutMs));
    EXPECT_FALSE(plugin.isBroken());
    EXPECT_EQ(plugin.owedAcks(), 1u);
    // Refused at once, and nothing is sent while the acknowledgement is owed.
    EXPECT_FALSE(plugin.requestAndWait(kAudioProcess, kPatienceMs));
    EXPECT_FALSE(plugin.isBroken());
    late.join();
    // The late byte has been sent; the next block drains it and may go.
    EXPECT_TRUE(plugin.beginBlock());
    EXPECT_EQ(plugin.owedAcks(), 0u);
    EXPECT_TRUE(nothingToRead(host)); // exactly one 'P' reached the host
    std::thread fastHost([&] {
        uint8_t b;
        if (::recv(host, &b, 1, 0) == 1) {
            darwin::sendAllNoSignal(host, &kAudioAck, 1);
        }
    });
    EXPECT_TRUE(plugin.requestAndWait(kAudioProcess, kPatienceMs));
    fastHost.join();
}

// A caller that skips beginBlock(): the block that finds the late byte is still refused (it
// may have written the region while the host was busy); the next one goes through.
TEST(AudioSyncChannel, BlockEnteredWithAnAcknowledgementOwedIsRefused) {
    SocketPair pair;
    AudioSyncChannel plugin;
    plugin.attach(pair.release(0));
    const int host = pair.fds[1];
    EXPECT_FALSE(plugin.requestAndWait(kAudioProcess, 20)); // nobody answers yet
    EXPECT_EQ(plugin.owedAcks(), 1u);
    uint8_t b = 0;
    ASSERT_TRUE(darwin::recvAll(host, &b, 1));
    ASSERT_TRUE(darwin::sendAllNoSignal(host, &kAudioAck, 1)); // the late byte
    // Wait until the late byte is readable on the plug-in side.
    pollfd p{plugin.sock.load(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, kPatienceMs), 1);
    EXPECT_FALSE(plugin.requestAndWait(kAudioProcess, kPatienceMs));
    EXPECT_FALSE(plugin.isBroken());
    EXPECT_EQ(plugin.owedAcks(), 0u);
    EXPECT_TRUE(nothingToRead(host)); // the refused block sent nothing
    std::thread fastHost([&] {
        uint8_t c;
        if (::recv(host, &c, 1, 0) == 1) {
            darwin::sendAllNoSignal(host, &kAudioAck, 1);
        }
    });
    EXPECT_TRUE(plugin.requestAndWait(kAudioProcess, kPatienceMs));
    fastHost.join();
}

// A host that sends stray bytes along with its answer: they go with that answer, and the next
// block, which the host does not answer in time, times out instead of taking a stray byte.
TEST(AudioSyncChannel, StrayBytesSentWithAnAnswerNeverAnswerTheNextBlock) {
    for (size_t extra : {size_t(1), size_t(62), size_t(63), size_t(64), size_t(200)}) {
        SCOPED_TRACE(extra);
        SocketPair pair;
        AudioSyncChannel plugin;
        plugin.attach(pair.release(0));
        const int host = pair.fds[1];
        std::thread strayHost([&] {
            uint8_t b;
            if (::recv(host, &b, 1, 0) != 1) {
                return;
            }
            const std::vector<uint8_t> answer(1 + extra,
                                              kAudioAck); // one send: they arrive together
            darwin::sendAllNoSignal(host, answer.data(), answer.size());
            ::recv(host, &b, 1, 0); // the second block: never answered
        });
        EXPECT_TRUE(plugin.beginBlock());
        EXPECT_TRUE(plugin.requestAndWait(kAudioProcess, kPatienceMs));
        EXPECT_TRUE(plugin.beginBlock());
        EXPECT_FALSE(plugin.requestAndWait(kAudioProcess, 50));
        EXPECT_FALSE(plugin.isBroken());
        EXPECT_EQ(plugin.owedAcks(), 1u);
        strayHost.join();
    }
}

TEST(AudioSyncChannel, AttachClearsBrokenAndTheOwedCount) {
    SocketPair first;
    AudioSyncChannel plugin;
    plugin.attach(first.release(0));
    EXPECT_FALSE(plugin.requestAndWait(kAudioProcess, 20)); // nobody answers
    EXPECT_EQ(plugin.owedAcks(), 1u);
    ::close(first.release(1));
    EXPECT_FALSE(plugin.beginBlock());
    EXPECT_TRUE(plugin.isBroken());

    SocketPair second;
    plugin.attach(second.release(0));
    EXPECT_FALSE(plugin.isBroken());
    EXPECT_EQ(plugin.owedAcks(), 0u);
    AudioSyncChannel host;
    host.attach(second.release(1));
    std::atomic<bool> stop{false};
    int processed = 0;
    std::thread loop([&] { serveAudioBlocks(host, stop, [&] { ++processed; }); });
    EXPECT_TRUE(plugin.beginBlock());
    EXPECT_TRUE(plugin.requestAndWait(kAudioProcess, kPatienceMs));
    EXPECT_TRUE(plugin.requestAndWait(kAudioQuit, kPatienceMs));
    loop.join();
    EXPECT_EQ(processed, 1);
}

TEST(AudioSyncChannel, HostLoopAcknowledgesEveryByteAndEndsOnQuit) {
    SocketPair pair;
    AudioSyncChannel host;
    host.attach(pair.release(1));
    const int plugin = pair.fds[0];
    std::atomic<bool> stop{false};
    std::atomic<int> processed{0};
    std::atomic<int> end{-1};
    std::thread loop([&] { end = int(serveAudioBlocks(host, stop, [&] { ++processed; })); });
    auto exchange = [&](uint8_t code) {
        uint8_t answer = 0;
        EXPECT_TRUE(darwin::sendAllNoSignal(plugin, &code, 1));
        EXPECT_TRUE(darwin::recvAll(plugin, &answer, 1));
        return answer;
    };
    EXPECT_EQ(exchange('X'), kAudioAck);
    EXPECT_EQ(processed.load(), 0);
    EXPECT_EQ(exchange(kAudioProcess), kAudioAck);
    EXPECT_EQ(processed.load(), 1);
    EXPECT_EQ(exchange(kAudioQuit), kAudioAck);
    loop.join();
    EXPECT_EQ(end.load(), int(AudioLoopEnd::Quit));
    EXPECT_EQ(processed.load(), 1);
    EXPECT_FALSE(host.isBroken());
}

TEST(AudioSyncChannel, HostLoopEndsOnItsStopFlagAndOnAClosedPeer) {
    {
        SocketPair pair;
        AudioSyncChannel host;
        host.attach(pair.release(1));
        std::atomic<bool> stop{false};
        std::atomic<int> end{-1};
        std::thread loop([&] { end = int(serveAudioBlocks(host, stop, [&] { stop = true; })); });
        uint8_t answer = 0;
        ASSERT_TRUE(darwin::sendAllNoSignal(pair.fds[0], &kAudioProcess, 1));
        EXPECT_TRUE(darwin::recvAll(pair.fds[0], &answer, 1)); // answered before it stops
        loop.join();
        EXPECT_EQ(end.load(), int(AudioLoopEnd::Stopped));
    }
    {
        SocketPair pair;
        AudioSyncChannel host;
        host.attach(pair.release(1));
        std::atomic<bool> stop{false};
        ::close(pair.release(0));
        EXPECT_EQ(serveAudioBlocks(host, stop, [] {}), AudioLoopEnd::ChannelFailed);
        EXPECT_TRUE(host.isBroken());
    }
}

// With a block lock, the lock is held around the block and until its acknowledgement is on
// its way; other bytes are acknowledged without it.
TEST(AudioSyncChannel, HostLoopHoldsTheBlockLockUntilTheAcknowledgement) {
    SocketPair pair;
    AudioSyncChannel host;
    host.attach(pair.release(1));
    const int plugin = pair.fds[0];
    // Records what happens while it is held; at unlock, whether the answer was already sent
    // (the plug-in side reads it only after the unlock).
    struct RecordingLock {
        int peer = -1;
        bool held = false;
        int locks = 0;
        int processedUnderLock = 0;
        int answeredBeforeUnlock = 0;
        std::atomic<int> unlocks{0};
        void lock() {
            held = true;
            ++locks;
        }
        void unlock() {
            uint8_t b = 0;
            if (::recv(peer, &b, 1, MSG_PEEK | MSG_DONTWAIT) == 1) {
                ++answeredBeforeUnlock;
            }
            held = false;
            ++unlocks;
        }
    } blockLock;
    blockLock.peer = plugin;
    std::atomic<bool> stop{false};
    std::atomic<int> end{-1};
    std::thread loop([&] {
        end = int(serveAudioBlocks(host, stop, blockLock, [&] {
            if (blockLock.held) {
                ++blockLock.processedUnderLock;
            }
        }));
    });
    auto exchange = [&](uint8_t code) {
        const int unlocksBefore = blockLock.unlocks.load();
        EXPECT_TRUE(darwin::sendAllNoSignal(plugin, &code, 1));
        if (code == kAudioProcess) {
            const auto deadline = std::chrono::steady_clock::now() + kPatienceMs * 1ms;
            while (blockLock.unlocks.load() == unlocksBefore &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(1ms);
            }
        }
        uint8_t answer = 0;
        EXPECT_TRUE(darwin::recvAll(plugin, &answer, 1));
        return answer;
    };
    EXPECT_EQ(exchange(kAudioProcess), kAudioAck);
    EXPECT_EQ(exchange('X'), kAudioAck);
    EXPECT_EQ(exchange(kAudioProcess), kAudioAck);
    EXPECT_EQ(exchange(kAudioQuit), kAudioAck);
    loop.join();
    EXPECT_EQ(end.load(), int(AudioLoopEnd::Quit));
    EXPECT_EQ(blockLock.locks, 2);
    EXPECT_EQ(blockLock.processedUnderLock, 2);
    EXPECT_EQ(blockLock.answeredBeforeUnlock, 2);
    EXPECT_FALSE(blockLock.held);
}

// close() from another thread ends a call blocked inside and returns; the descriptor is
// closed only after the call has left.
TEST(AudioSyncChannel, CloseFromAnotherThreadEndsABlockedCall) {
    SocketPair pair;
    AudioSyncChannel host;
    const int fd = pair.release(1);
    host.attach(fd);
    std::atomic<int> result{-1};
    std::thread audio([&] {
        uint8_t code = 0;
        result = host.waitRequest(code);
    });
    std::this_thread::sleep_for(50ms); // usually blocked in recv by now; either way it ends
    host.close();
    audio.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(host.sock.load(), -1);
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);

    // The same for a plug-in call waiting for its answer.
    SocketPair pair2;
    AudioSyncChannel plugin;
    plugin.attach(pair2.release(0));
    std::thread block([&] { result = plugin.requestAndWait(kAudioProcess, kPatienceMs); });
    std::this_thread::sleep_for(50ms);
    plugin.close();
    block.join();
    EXPECT_EQ(result.load(), 0);
}

// close() from another thread ends a plug-in wait at once, wherever the wait is: in the spin of
// non-blocking reads (here made a minute long) or in the timed receive. Either way the call
// returns long before the spin or the time-out would have ended it.
TEST(AudioSyncChannel, CloseFromAnotherThreadEndsAWaitAtOnceInTheSpinAndInTheReceive) {
    constexpr int kLongWaitMs = 120000;
    const struct {
        const char* where;
        std::chrono::microseconds spin;
    } cases[] = {{"spin", std::chrono::microseconds(std::chrono::minutes(1))},
                 {"receive", std::chrono::microseconds(0)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        SocketPair pair;
        AudioSyncChannel plugin;
        plugin.setAnswerSpin(c.spin);
        plugin.attach(pair.release(0));
        std::atomic<int> result{-1};
        const auto start = std::chrono::steady_clock::now();
        std::thread block([&] { result = plugin.requestAndWait(kAudioProcess, kLongWaitMs); });
        uint8_t b = 0;
        ASSERT_TRUE(darwin::recvAll(pair.fds[1], &b, 1)); // the block is out: it now waits
        if (c.spin.count() == 0) {
            std::this_thread::sleep_for(20ms); // usually in the receive by now
        }
        plugin.close();
        block.join();
        EXPECT_EQ(result.load(), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, kLongWaitMs * 1ms / 4);
        EXPECT_EQ(plugin.sock.load(), -1);
        EXPECT_EQ(plugin.owedAcks(), 0u); // the host is gone, not late
    }
}

// The receive time-out is set on the socket only when it changes, so each wait must still get
// its own: an answer after 200 ms arrives within the offline wait, times out the real-time
// wait that follows it, and arrives again within the offline wait after that.
TEST(AudioSyncChannel, EachWaitKeepsItsTimeOutWhenItSwitchesBetweenRealTimeAndOffline) {
    SocketPair pair;
    AudioSyncChannel plugin;
    plugin.attach(pair.release(0));
    std::thread late = slowHost(pair.fds[1], 3);
    ASSERT_TRUE(plugin.beginBlock());
    EXPECT_TRUE(plugin.requestAndWait(kAudioProcess, kAudioOfflineTimeoutMs));
    ASSERT_TRUE(plugin.beginBlock());
    EXPECT_FALSE(plugin.requestAndWait(kAudioProcess, kAudioTimeoutMs));
    EXPECT_FALSE(plugin.isBroken());
    EXPECT_EQ(plugin.owedAcks(), 1u);
    // The late byte arrives; then the offline wait again.
    pollfd p{plugin.sock.load(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, kPatienceMs), 1);
    ASSERT_TRUE(plugin.beginBlock());
    EXPECT_TRUE(plugin.requestAndWait(kAudioProcess, kAudioOfflineTimeoutMs));
    EXPECT_EQ(plugin.owedAcks(), 0u);
    plugin.close();
    late.join();
}

// A wait of 0 ms (or less) looks once and never blocks: no answer is a time-out, with the
// acknowledgement owed as for any other.
TEST(AudioSyncChannel, AWaitOfZeroDoesNotBlock) {
    for (int timeoutMs : {0, -1}) {
        SCOPED_TRACE(timeoutMs);
        SocketPair pair;
        AudioSyncChannel plugin;
        plugin.attach(pair.release(0));
        EXPECT_FALSE(plugin.requestAndWait(kAudioProcess, timeoutMs));
        EXPECT_FALSE(plugin.isBroken());
        EXPECT_EQ(plugin.owedAcks(), 1u);
    }
}

// A no-op handler installed without SA_RESTART while it lives (the previous one restored).
class NoRestartHandler {
public:
    explicit NoRestartHandler(int signal) : signal_(signal) {
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        installed_ = ::sigaction(signal_, &action, &previous_) == 0;
    }
    ~NoRestartHandler() {
        if (installed_) {
            ::sigaction(signal_, &previous_, nullptr);
        }
    }
    NoRestartHandler(const NoRestartHandler&) = delete;
    NoRestartHandler& operator=(const NoRestartHandler&) = delete;
    bool installed() const { return installed_; }

private:
    int signal_;
    bool installed_ = false;
    struct sigaction previous_ {};
};

// A block's wait for a host that never answers, while another thread sends the waiting thread a
// signal every 50 ms (its handler does nothing and does not restart calls): each signal cuts the
// receive short, and the wait still ends by its deadline instead of starting its time-out
// again. The signals go on for 3 s at most, long after the 120 ms bound.
TEST(AudioSyncChannel, SignalsEveryFiftyMillisecondsDoNotStretchTheWait) {
    constexpr auto kSignalEvery = 50ms;
    constexpr auto kSignalsFor = 3s;
    // The time-out, the spin before the receive, and a margin for a loaded machine.
    constexpr auto kBound = std::chrono::milliseconds(kAudioTimeoutMs) + 400ms;
    NoRestartHandler handler(SIGUSR1);
    ASSERT_TRUE(handler.installed());
    const struct {
        const char* name;
        std::chrono::microseconds spin;
    } cases[] = {{"with the spin", AudioSyncChannel::kAnswerSpin},
                 {"without the spin", std::chrono::microseconds(0)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair pair;
        AudioSyncChannel plugin;
        plugin.setAnswerSpin(c.spin);
        plugin.attach(pair.release(0));
        std::atomic<bool> waiting{true};
        std::atomic<int> signals{0};
        const pthread_t waiter = ::pthread_self();
        std::thread signaller([&] {
            const auto end = std::chrono::steady_clock::now() + kSignalsFor;
            while (waiting.load() && std::chrono::steady_clock::now() < end) {
                std::this_thread::sleep_for(kSignalEvery);
                if (waiting.load() && ::pthread_kill(waiter, SIGUSR1) == 0) {
                    ++signals;
                }
            }
        });
        const auto start = std::chrono::steady_clock::now();
        const bool answered = plugin.requestAndWait(kAudioProcess, kAudioTimeoutMs);
        const auto waited = std::chrono::steady_clock::now() - start;
        waiting = false;
        signaller.join();
        EXPECT_FALSE(answered);
        EXPECT_FALSE(plugin.isBroken()); // a time-out, not a lost host
        EXPECT_EQ(plugin.owedAcks(), 1u);
        EXPECT_GE(signals.load(), 1); // the wait was interrupted
        EXPECT_GE(waited, std::chrono::milliseconds(kAudioTimeoutMs));
        EXPECT_LT(waited, kBound);
    }
}

// A host process answers block 1 long after the plug-in side gave up on it. The plug-in side
// must not write the region while the host still works on block 1, and no later block may
// take block 1's late byte for its own answer.
TEST(AudioSyncChannel, LateAcknowledgementNeverSharesTheRegion) {
    ShmAudioRegion region;
    std::atomic<uint64_t> counter{1};
    ASSERT_TRUE(region.createNext("/klch_", counter));
    SocketPair pair;

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The host: its own socket end and its own mapping of the region.
        ::close(pair.release(0));
        ShmAudioRegion mine;
        if (!mine.open(region.name)) {
            ::_exit(3);
        }
        BridgeShmHeader* h = mine.header();
        AudioSyncChannel audio;
        audio.attach(pair.release(1));
        std::atomic<bool> stop{false};
        serveAudioBlocks(audio, stop, [&] {
            __atomic_store_n(&h->latencySamples, 1, __ATOMIC_SEQ_CST); // busy
            __atomic_add_fetch(&h->reserved1, 1u, __ATOMIC_SEQ_CST);   // blocks received
            const int32_t block = __atomic_load_n(&h->numSamples, __ATOMIC_SEQ_CST);
            const float input = mine.inputSlot(0)[0];
            if (block == 1) {
                std::this_thread::sleep_for(400ms); // far beyond the plug-in's wait
            }
            if (__atomic_load_n(&h->numSamples, __ATOMIC_SEQ_CST) != block ||
                mine.inputSlot(0)[0] != input) {
                __atomic_store_n(&h->reserved0, 1u, __ATOMIC_SEQ_CST); // written under us
            }
            mine.outputSlot(0)[0] = input * 2;
            h->tailSeconds = block;
            __atomic_store_n(&h->latencySamples, 0, __ATOMIC_SEQ_CST);
        });
        ::_exit(0);
    }

    ::close(pair.release(1));
    AudioSyncChannel plugin;
    plugin.attach(pair.release(0));
    BridgeShmHeader* h = region.header();
    int sent = 0, answered = 0, refused = 0;
    int timedOut = 0;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    for (int block = 1; answered < 3 && std::chrono::steady_clock::now() < giveUp; ++block) {
        if (!plugin.beginBlock()) {
            ASSERT_FALSE(plugin.isBroken());
            ++refused; // the time-out result: the region is not touched
            std::this_thread::sleep_for(10ms);
            continue;
        }
        // The host has finished with everything it was given.
        ASSERT_EQ(__atomic_load_n(&h->latencySamples, __ATOMIC_SEQ_CST), 0) << "block " << block;
        __atomic_store_n(&h->numSamples, block, __ATOMIC_SEQ_CST);
        region.inputSlot(0)[0] = float(block * 10);
        region.outputSlot(0)[0] = -1;
        ++sent;
        if (plugin.requestAndWait(kAudioProcess, block == 1 ? kAudioTimeoutMs : kPatienceMs)) {
            ++answered;
            EXPECT_EQ(region.outputSlot(0)[0], float(block * 20)) << "block " << block;
            EXPECT_EQ(h->tailSeconds, double(block)) << "block " << block;
        } else {
            ASSERT_FALSE(plugin.isBroken());
            ++timedOut;
            EXPECT_EQ(block, 1);
        }
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(timedOut, 1);
    EXPECT_EQ(answered, 3);
    EXPECT_GT(refused, 0);
    EXPECT_EQ(plugin.owedAcks(), 0u);

    // Drain the host: quit, then check what it saw.
    EXPECT_TRUE(plugin.requestAndWait(kAudioQuit, kPatienceMs));
    int wstatus = 0;
    ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 0);
    EXPECT_EQ(__atomic_load_n(&h->reserved0, __ATOMIC_SEQ_CST), 0u)
        << "region written under the host";
    EXPECT_EQ(__atomic_load_n(&h->reserved1, __ATOMIC_SEQ_CST), uint32_t(sent));
}

} // namespace
} // namespace kelvarine
