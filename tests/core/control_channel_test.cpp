// The control channel over real socket pairs: call matching, time-outs, frame limits, peers
// that go away, closing and destroying from inside callbacks, and writes to dead peers.
#include "core/control_channel.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <new>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/messages.h"
#include "platform/darwin/socket.h"
#include "tests/support/allocation_probe.h"
#include "tests/support/socket_pair.h"

namespace kelvarine {
namespace {

using test::AllocationProbe;
using test::SocketPair;

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Generous: a loaded 2-core machine under AddressSanitizer.
constexpr auto kPatience = 30s;

template <class Pred> bool waitUntil(Pred pred, std::chrono::milliseconds limit = kPatience) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

struct Frame {
    uint32_t word = 0, callId = 0, length = 0;
    int32_t status = 0;
    Bytes payload;
};

void putU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = uint8_t(v >> (8 * i));
    }
}

uint32_t getU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Writes a frame by hand; length may differ from the payload's size (hostile frames).
bool writeRawFrame(int fd, uint32_t word, uint32_t callId, uint32_t length, int32_t status,
                   const Bytes& payload = {}) {
    uint8_t h[16];
    putU32(h, word);
    putU32(h + 4, callId);
    putU32(h + 8, length);
    putU32(h + 12, uint32_t(status));
    return darwin::sendAllNoSignal(fd, h, 16) &&
           (payload.empty() || darwin::sendAllNoSignal(fd, payload.data(), payload.size()));
}

bool readRawFrame(int fd, Frame& f) {
    uint8_t h[16];
    if (!darwin::recvAll(fd, h, 16)) {
        return false;
    }
    f.word = getU32(h);
    f.callId = getU32(h + 4);
    f.length = getU32(h + 8);
    f.status = int32_t(getU32(h + 12));
    f.payload.resize(f.length);
    return f.length == 0 || darwin::recvAll(fd, f.payload.data(), f.length);
}

// True when the peer has closed: a read sees end of stream (or a reset, when the peer closed
// with our bytes unread) within the patience.
bool seesEndOfStream(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, int(std::chrono::milliseconds(kPatience).count())) <= 0) {
        return false;
    }
    char c;
    const ssize_t n = ::recv(fd, &c, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

// Requests as a host's callback sees them.
struct RequestLog {
    std::mutex mutex;
    std::vector<Frame> frames;
    void add(uint32_t msg, uint32_t callId, Bytes payload) {
        std::lock_guard<std::mutex> lock(mutex);
        frames.push_back({msg, callId, uint32_t(payload.size()), 0, std::move(payload)});
    }
    size_t size() {
        std::lock_guard<std::mutex> lock(mutex);
        return frames.size();
    }
    Frame at(size_t i) {
        std::lock_guard<std::mutex> lock(mutex);
        return frames.at(i);
    }
};

// A plug-in side and a host side over one socket pair.
class ChannelPairTest : public ::testing::Test {
protected:
    void SetUp() override {
        SocketPair pair;
        plugin.attach(pair.release(0));
        host.attach(pair.release(1));
    }
    void startHostLogging() {
        host.start([this](uint32_t m, uint32_t c, Bytes p) { requests.add(m, c, std::move(p)); },
                   {}, [this] { ++hostClosed; });
    }
    void startPlugin() {
        plugin.start(
            {}, [this](uint32_t, Bytes) { ++pluginEvents; }, [this] { ++pluginClosed; });
    }

    RequestLog requests;
    std::atomic<int> hostClosed{0};
    std::atomic<int> pluginEvents{0};
    std::atomic<int> pluginClosed{0};
    ControlChannel plugin;
    ControlChannel host;
};

TEST_F(ChannelPairTest, ConcurrentRequestsAreAnsweredOutOfOrderByCallId) {
    startHostLogging();
    startPlugin();
    struct Result {
        bool ok = false;
        int status = 0;
        Bytes reply;
    } a, b;
    std::thread ta(
        [&] { a.ok = plugin.sendRequest(REQ_GET_PARAM, {'a'}, a.reply, a.status, 30000); });
    std::thread tb(
        [&] { b.ok = plugin.sendRequest(REQ_GET_STATE, {'b'}, b.reply, b.status, 30000); });
    ASSERT_TRUE(waitUntil([&] { return requests.size() == 2; }));
    Frame first = requests.at(0), second = requests.at(1);
    EXPECT_NE(first.callId, second.callId);
    EXPECT_EQ(std::min(first.callId, second.callId), 1u);
    EXPECT_EQ(std::max(first.callId, second.callId), 2u);
    // The later request first; the first one under another message word (only the call id
    // matters for matching).
    ASSERT_TRUE(host.sendResponse(second.word, second.callId, 20, {second.payload[0], '!'}));
    ASSERT_TRUE(host.sendResponse(REQ_PING, first.callId, 10, {first.payload[0], '?'}));
    ta.join();
    tb.join();
    EXPECT_TRUE(a.ok);
    EXPECT_TRUE(b.ok);
    const bool aFirst = first.payload[0] == 'a';
    EXPECT_EQ(a.status, aFirst ? 10 : 20);
    EXPECT_EQ(b.status, aFirst ? 20 : 10);
    EXPECT_EQ(a.reply, (Bytes{'a', uint8_t(aFirst ? '?' : '!')}));
    EXPECT_EQ(b.reply, (Bytes{'b', uint8_t(aFirst ? '!' : '?')}));
}

TEST_F(ChannelPairTest, TimeOutsLeaveTheOutputsAndLateResponsesAreDropped) {
    startHostLogging();
    startPlugin();
    Bytes reply = {9};
    int status = 123;
    EXPECT_FALSE(plugin.sendRequest(REQ_PING, {}, reply, status, 100));
    EXPECT_EQ(reply, Bytes{9});
    EXPECT_EQ(status, 123);
    // Time-out 0: the answer cannot be complete when the wait begins.
    EXPECT_FALSE(plugin.sendRequest(REQ_PING, {}, reply, status, 0));
    EXPECT_EQ(status, 123);
    ASSERT_TRUE(waitUntil([&] { return requests.size() == 2; }));

    // Both answers arrive late and are dropped; a new request gets its own answer.
    EXPECT_TRUE(host.sendResponse(REQ_PING, requests.at(0).callId, 1, {'l', '1'}));
    EXPECT_TRUE(host.sendResponse(REQ_PING, requests.at(1).callId, 2, {'l', '2'}));
    std::thread answer([&] {
        if (waitUntil([&] { return requests.size() == 3; })) {
            host.sendResponse(REQ_INIT, requests.at(2).callId, 0, {'o', 'k'});
        }
    });
    EXPECT_TRUE(plugin.sendRequest(REQ_INIT, {}, reply, status, 30000));
    answer.join();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(reply, (Bytes{'o', 'k'}));
    EXPECT_EQ(requests.at(2).callId, 3u);
    EXPECT_TRUE(plugin.isConnected());
}

// A request whose caller still awaits its answer after the time-out: late runs once when the
// answer comes, or when the channel ends first; a request answered in time, or never written,
// does not run it.
TEST_F(ChannelPairTest, AnAwaitedRequestLeftUnansweredInTimeRunsLateOnceWhenItIsAnswered) {
    startHostLogging();
    startPlugin();
    std::atomic<int> late{0};
    Bytes reply = {9};
    int status = 123;
    bool awaited = false;
    EXPECT_FALSE(plugin.sendRequest(
        REQ_VIEW_SYNC_RECT, {'a'}, reply, status, 100, [&] { ++late; }, awaited));
    EXPECT_TRUE(awaited);
    EXPECT_EQ(status, 123);
    ASSERT_TRUE(waitUntil([&] { return requests.size() == 1; }));
    EXPECT_EQ(late.load(), 0);
    ASSERT_TRUE(host.sendResponse(REQ_VIEW_SYNC_RECT, requests.at(0).callId, 0, {}));
    EXPECT_TRUE(waitUntil([&] { return late.load() == 1; }));
    // Answered in time: nothing awaited.
    std::thread answer([&] {
        if (waitUntil([&] { return requests.size() == 2; })) {
            host.sendResponse(REQ_VIEW_SYNC_RECT, requests.at(1).callId, 0, {});
        }
    });
    EXPECT_TRUE(plugin.sendRequest(
        REQ_VIEW_SYNC_RECT, {'b'}, reply, status, 30000, [&] { ++late; }, awaited));
    answer.join();
    EXPECT_FALSE(awaited);
    // Left unanswered, then the channel ends: late runs with the end.
    EXPECT_FALSE(plugin.sendRequest(
        REQ_VIEW_SYNC_RECT, {'c'}, reply, status, 100, [&] { ++late; }, awaited));
    EXPECT_TRUE(awaited);
    ASSERT_TRUE(waitUntil([&] { return requests.size() == 3; }));
    host.close();
    EXPECT_TRUE(waitUntil([&] { return late.load() == 2; }));
    // Not connected: nothing written, nothing awaited.
    EXPECT_FALSE(plugin.sendRequest(
        REQ_VIEW_SYNC_RECT, {'d'}, reply, status, 100, [&] { ++late; }, awaited));
    EXPECT_FALSE(awaited);
    plugin.close();
    EXPECT_EQ(late.load(), 2);
}

TEST_F(ChannelPairTest, PeerClosingMidCallCompletesWithMinusOneAndLaterCallsFail) {
    startHostLogging();
    startPlugin();
    Bytes reply = {1, 2, 3};
    int status = 0;
    bool ok = false;
    std::thread caller([&] { ok = plugin.sendRequest(REQ_INIT, {}, reply, status, 60000); });
    ASSERT_TRUE(waitUntil([&] { return requests.size() == 1; }));
    host.close();
    caller.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(status, -1);
    EXPECT_TRUE(reply.empty());
    EXPECT_TRUE(waitUntil([&] { return pluginClosed.load() == 1; }));
    EXPECT_FALSE(plugin.isConnected());
    EXPECT_TRUE(plugin.isRunning()); // a peer-side end keeps running set

    status = 55;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(plugin.sendRequest(REQ_PING, {}, reply, status, 60000));
    EXPECT_LT(std::chrono::steady_clock::now() - before, kPatience);
    EXPECT_EQ(status, 55);
    // A second start in the same life does nothing; the local close never calls onClosed.
    plugin.start({}, {}, [this] { ++pluginClosed; });
    plugin.close();
    EXPECT_EQ(pluginClosed.load(), 1);
    EXPECT_EQ(hostClosed.load(), 0);
}

TEST_F(ChannelPairTest, LocalCloseFailsWaitingCallsWithoutOnClosed) {
    startHostLogging();
    startPlugin();
    Bytes reply;
    int status = 0;
    bool ok = false;
    std::thread caller([&] { ok = plugin.sendRequest(REQ_INIT, {}, reply, status, 60000); });
    ASSERT_TRUE(waitUntil([&] { return requests.size() == 1; }));
    plugin.close();
    caller.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(pluginClosed.load(), 0);
    EXPECT_TRUE(waitUntil([&] { return hostClosed.load() == 1; }));
    plugin.close(); // repeated close is harmless
}

// A peer asked to end (a shutdown) answers and ends: that end is the asker's own, not a loss,
// however soon it comes after the answer; an end nobody asked for still is one.
TEST_F(ChannelPairTest, APeerThatEndsWhenAskedRunsNoOnClosed) {
    startHostLogging();
    startPlugin();
    Bytes reply;
    int status = 0;
    plugin.expectEnd();
    std::thread caller(
        [&] { EXPECT_TRUE(plugin.sendRequest(REQ_SHUTDOWN, {}, reply, status, 60000)); });
    ASSERT_TRUE(waitUntil([&] { return requests.size() == 1; }));
    EXPECT_TRUE(host.sendResponse(REQ_SHUTDOWN, requests.at(0).callId, 0, {}));
    host.close();
    caller.join();
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(waitUntil([&] { return !plugin.isConnected(); }));
    EXPECT_EQ(pluginClosed.load(), 0);
    plugin.close();
    EXPECT_EQ(pluginClosed.load(), 0);
}

TEST_F(ChannelPairTest, RequestWithoutRequestCallbackIsDroppedUnanswered) {
    host.start({}, {}, {}); // the plug-in side never installs a request handler either
    startPlugin();
    Bytes reply;
    int status = 7;
    EXPECT_FALSE(plugin.sendRequest(REQ_PING, {}, reply, status, 300));
    EXPECT_EQ(status, 7);
    // The channel stays usable both ways.
    EXPECT_TRUE(host.sendEvent(EVT_UPDATE_DISPLAY, {}));
    EXPECT_TRUE(waitUntil([&] { return pluginEvents.load() == 1; }));
    EXPECT_TRUE(host.isConnected());
}

TEST_F(ChannelPairTest, ConcurrentWritersKeepFramesWhole) {
    constexpr int kWriters = 4, kEach = 300;
    std::mutex mutex;
    std::vector<int> nextSeq(kWriters, 0);
    std::atomic<int> received{0}, corrupt{0};
    plugin.start({},
                 [&](uint32_t id, Bytes p) {
                     // payload: writer, seq, then (writer * 97 + seq) % 1000 bytes of writer
                     std::lock_guard<std::mutex> lock(mutex);
                     const int w = p.size() >= 2 ? p[0] : -1;
                     const int seq = p.size() >= 2 ? p[1] : -1;
                     bool good = id == EVT_PERFORM_EDIT && w >= 0 && w < kWriters &&
                                 seq == nextSeq[w] % 256 &&
                                 p.size() == 2 + size_t((w * 97 + nextSeq[w]) % 1000);
                     for (size_t i = 2; good && i < p.size(); ++i) {
                         good = p[i] == uint8_t(w);
                     }
                     if (!good) {
                         ++corrupt;
                     } else {
                         ++nextSeq[w];
                     }
                     ++received;
                 },
                 {});
    host.start({}, {}, {});
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int s = 0; s < kEach; ++s) {
                Bytes p(2 + size_t((w * 97 + s) % 1000), uint8_t(w));
                p[0] = uint8_t(w);
                p[1] = uint8_t(s % 256);
                host.sendEvent(EVT_PERFORM_EDIT, p);
            }
        });
    }
    for (auto& t : writers) {
        t.join();
    }
    ASSERT_TRUE(waitUntil([&] { return received.load() == kWriters * kEach; }));
    EXPECT_EQ(corrupt.load(), 0);
}

// A plug-in side channel against a hand-driven peer socket.
class RawPeerTest : public ::testing::Test {
protected:
    void SetUp() override { plugin.attach(pair.release(0)); }
    int peer() const { return pair.fds[1]; }

    SocketPair pair;
    ControlChannel plugin;
};

TEST_F(RawPeerTest, RequestFrameLayoutAndUnknownOrDuplicateCallIds) {
    plugin.start({}, {}, {});
    Bytes reply;
    int status = 0;
    bool ok = false;
    std::thread caller([&] {
        ok = plugin.sendRequest(REQ_SET_PARAM, {1, 2, 3}, reply, status, 60000);
    });
    Frame f;
    ASSERT_TRUE(readRawFrame(peer(), f));
    EXPECT_EQ(f.word, REQ_SET_PARAM);
    EXPECT_EQ(f.callId, 1u);
    EXPECT_EQ(f.length, 3u);
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(f.payload, (Bytes{1, 2, 3}));
    // Unknown id: dropped, the call keeps waiting.
    ASSERT_TRUE(writeRawFrame(peer(), REQ_SET_PARAM | kResponseBit, 77, 1, 9, {'x'}));
    ASSERT_TRUE(writeRawFrame(peer(), REQ_SET_PARAM | kResponseBit, 1, 1, -50, {'y'}));
    caller.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(status, -50);
    EXPECT_EQ(reply, Bytes{'y'});
    // A duplicate of that answer is dropped as well; the next call gets its own.
    ASSERT_TRUE(writeRawFrame(peer(), REQ_SET_PARAM | kResponseBit, 1, 1, 4, {'z'}));
    std::thread second([&] { ok = plugin.sendRequest(REQ_PING, {}, reply, status, 60000); });
    ASSERT_TRUE(readRawFrame(peer(), f));
    EXPECT_EQ(f.callId, 2u);
    ASSERT_TRUE(writeRawFrame(peer(), REQ_PING | kResponseBit, 2, 0, 0));
    second.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(reply.empty());
}

TEST_F(RawPeerTest, FramesAreClassifiedByTheirWord) {
    std::mutex mutex;
    std::vector<uint32_t> events, requests;
    std::vector<uint32_t> requestCallIds;
    plugin.start(
        [&](uint32_t m, uint32_t c, Bytes) {
            std::lock_guard<std::mutex> lock(mutex);
            requests.push_back(m);
            requestCallIds.push_back(c);
        },
        [&](uint32_t e, Bytes) {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back(e);
        },
        {});
    ASSERT_TRUE(writeRawFrame(peer(), 0x3FFFFFFF, 5, 0, 0));
    ASSERT_TRUE(writeRawFrame(peer(), 0x40000000, 0, 0, 0));
    ASSERT_TRUE(writeRawFrame(peer(), 0x7FFFFFFF, 0, 0, 0));
    ASSERT_TRUE(writeRawFrame(peer(), 0, 6, 0, 0));
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return events.size() + requests.size() == 4;
    }));
    EXPECT_EQ(events, (std::vector<uint32_t>{0x40000000, 0x7FFFFFFF}));
    EXPECT_EQ(requests, (std::vector<uint32_t>{0x3FFFFFFF, 0}));
    EXPECT_EQ(requestCallIds, (std::vector<uint32_t>{5, 6}));
}

TEST_F(RawPeerTest, FrameLimitIsReadAndOneByteOverEndsTheReader) {
    std::atomic<size_t> bigSize{0};
    std::atomic<bool> bigIntact{false};
    std::atomic<int> closed{0};
    plugin.start(
        {},
        [&](uint32_t, Bytes p) {
            bigIntact = p.size() == kMaxFramePayload && p.front() == 0xA5 && p.back() == 0x5A &&
                        p[p.size() / 2] == 0x11;
            bigSize = p.size();
        },
        [&] { ++closed; });
    Bytes big(kMaxFramePayload, 0x11);
    big.front() = 0xA5;
    big.back() = 0x5A;
    ASSERT_TRUE(writeRawFrame(peer(), EVT_UPDATE_DISPLAY, 0, kMaxFramePayload, 0, big));
    ASSERT_TRUE(waitUntil([&] { return bigSize.load() != 0; }));
    EXPECT_TRUE(bigIntact.load());
    EXPECT_TRUE(plugin.isConnected());

    Bytes reply = {7};
    int status = 0;
    bool ok = false;
    std::thread caller([&] { ok = plugin.sendRequest(REQ_INIT, {}, reply, status, 60000); });
    Frame f;
    ASSERT_TRUE(readRawFrame(peer(), f)); // the call is pending now
    ASSERT_TRUE(writeRawFrame(peer(), EVT_UPDATE_DISPLAY, 0, kMaxFramePayload + 1, 0));
    caller.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(status, -1);
    EXPECT_TRUE(reply.empty());
    EXPECT_TRUE(waitUntil([&] { return closed.load() == 1; }));
    EXPECT_FALSE(plugin.isConnected());
    EXPECT_FALSE(plugin.sendRequest(REQ_PING, {}, reply, status, 60000));
    plugin.close();
    EXPECT_EQ(closed.load(), 1);
    EXPECT_TRUE(seesEndOfStream(peer()));
}

// A request the peer's reader would refuse is never written: the call fails at once and the
// channel stays framed and connected.
TEST_F(RawPeerTest, ARequestBeyondTheFrameLimitIsNotWrittenAndTheChannelStays) {
    std::atomic<int> closed{0};
    plugin.start({}, {}, [&] { ++closed; });
    Bytes reply = {7};
    int status = 5;
    EXPECT_FALSE(
        plugin.sendRequest(REQ_SET_STATE, Bytes(kMaxFramePayload + 1, 0x22), reply, status, 1000));
    EXPECT_EQ(status, 5);
    EXPECT_EQ(reply, Bytes{7});
    ASSERT_TRUE(plugin.isConnected());
    pollfd p{peer(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 0), 0); // not a byte of it reached the peer

    bool ok = false;
    std::thread caller([&] { ok = plugin.sendRequest(REQ_PING, {1}, reply, status, 60000); });
    Frame f;
    ASSERT_TRUE(readRawFrame(peer(), f));
    EXPECT_EQ(f.word, REQ_PING);
    EXPECT_EQ(f.payload, Bytes{1});
    ASSERT_TRUE(writeRawFrame(peer(), REQ_PING | kResponseBit, f.callId, 0, 0));
    caller.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(closed.load(), 0);
}

// The reader allocates by what arrives, not by the length the frame announces.
TEST_F(RawPeerTest, LargeAnnouncedFrameFromAPeerThatStopsEndsCleanly) {
    std::atomic<int> closed{0}, events{0};
    plugin.start(
        {}, [&](uint32_t, Bytes) { ++events; }, [&] { ++closed; });
    size_t largest = 0;
    {
        AllocationProbe probe;
        ASSERT_TRUE(
            writeRawFrame(peer(), EVT_UPDATE_DISPLAY, 0, kMaxFramePayload, 0, Bytes(100, 1)));
        ::shutdown(peer(), SHUT_WR);
        EXPECT_TRUE(waitUntil([&] { return closed.load() == 1; }));
        largest = probe.largest();
    }
    EXPECT_EQ(events.load(), 0);
    EXPECT_GT(largest, 0u); // the probe saw the reader take room for the bytes
    EXPECT_LE(largest, size_t(1) << 20);
}

TEST_F(RawPeerTest, CloseFromInsideOnEventDoesNotDeadlock) {
    std::atomic<int> events{0}, closed{0};
    // Both frames are waiting before the reader starts (once the first has closed the channel,
    // a write of the second could fail).
    ASSERT_TRUE(writeRawFrame(peer(), EVT_UPDATE_DISPLAY, 0, 0, 0));
    ASSERT_TRUE(writeRawFrame(peer(), EVT_UPDATE_DISPLAY, 0, 0, 0)); // never delivered
    plugin.start(
        {},
        [&](uint32_t, Bytes) {
            ++events;
            plugin.close();
        },
        [&] { ++closed; });
    ASSERT_TRUE(waitUntil([&] { return events.load() >= 1; }));
    EXPECT_TRUE(seesEndOfStream(peer()));
    EXPECT_FALSE(plugin.isConnected());
    Bytes reply;
    int status = 0;
    EXPECT_FALSE(plugin.sendRequest(REQ_PING, {}, reply, status, 1000));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(events.load(), 1);
    EXPECT_EQ(closed.load(), 0);
}

TEST_F(RawPeerTest, HangUpCompletesAWaitingCallWhileTheReaderIsInACallback) {
    std::promise<void> inEvent;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> closed{0};
    plugin.start(
        {},
        [&](uint32_t, Bytes) {
            inEvent.set_value();
            released.wait_for(kPatience);
        },
        [&] { ++closed; });
    Bytes reply;
    int status = 0;
    bool ok = false;
    std::atomic<bool> returned{false};
    std::thread caller([&] {
        ok = plugin.sendRequest(REQ_PING, {}, reply, status, 60000);
        returned = true;
    });
    Frame f;
    ASSERT_TRUE(readRawFrame(peer(), f)); // the request is out and waits
    ASSERT_TRUE(writeRawFrame(peer(), EVT_UPDATE_DISPLAY, 0, 0, 0));
    ASSERT_EQ(inEvent.get_future().wait_for(kPatience), std::future_status::ready);
    // The reader stays in its callback: the waiting call completes all the same.
    plugin.hangUp();
    EXPECT_FALSE(plugin.isConnected());
    EXPECT_TRUE(waitUntil([&] { return returned.load(); }, 10s));
    release.set_value();
    caller.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(status, kChannelLostStatus);
    ASSERT_TRUE(waitUntil([&] { return closed.load() == 1; }));
}

TEST_F(RawPeerTest, CloseFromInsideOnClosedDoesNotDeadlock) {
    std::atomic<int> closed{0};
    plugin.start({}, {}, [&] {
        plugin.close();
        ++closed;
    });
    ::shutdown(peer(), SHUT_RDWR);
    ASSERT_TRUE(waitUntil([&] { return closed.load() == 1; }));
    EXPECT_FALSE(plugin.isRunning());
}

// A callback that closes its channel and attaches a new socket: the old reader stops after
// its callback and never reads the new socket; the new reader serves only the new one.
TEST_F(RawPeerTest, AttachFromInsideACallbackStartsAFreshLife) {
    SocketPair second;
    std::atomic<int> oldEvents{0}, newEvents{0}, newClosed{0};
    std::atomic<bool> switched{false};
    plugin.start({},
                 [&](uint32_t, Bytes) {
                     ++oldEvents;
                     plugin.attach(second.release(0));
                     plugin.start(
                         {}, [&](uint32_t, Bytes) { ++newEvents; }, [&] { ++newClosed; });
                     switched = true;
                 },
                 {});
    ASSERT_TRUE(writeRawFrame(peer(), EVT_UPDATE_DISPLAY, 0, 0, 0));
    // The second frame may find the old socket already closed by the first one's callback;
    // either way the old reader must not deliver it.
    static_cast<void>(writeRawFrame(peer(), EVT_UPDATE_DISPLAY, 0, 0, 0));
    ASSERT_TRUE(waitUntil([&] { return switched.load(); }));
    EXPECT_TRUE(seesEndOfStream(peer())); // the old socket is shut and closed
    ASSERT_TRUE(writeRawFrame(second.fds[1], EVT_VIEW_RESIZED, 0, 0, 0));
    ASSERT_TRUE(waitUntil([&] { return newEvents.load() == 1; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(oldEvents.load(), 1);
    EXPECT_EQ(newEvents.load(), 1);
    EXPECT_TRUE(plugin.isConnected());
    ::shutdown(second.fds[1], SHUT_RDWR);
    EXPECT_TRUE(waitUntil([&] { return newClosed.load() == 1; }));
}

// Destroying the channel from inside its own callback: the reader leaves without touching
// it, and the socket is closed once the reader is done.
TEST(ControlChannelLifetime, DestroyedFromInsideItsOwnCallback) {
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which == 0 ? "onEvent" : "onClosed");
        SocketPair pair;
        auto channel = std::make_unique<ControlChannel>();
        const int fd = pair.release(0);
        channel->attach(fd);
        std::atomic<bool> destroyed{false};
        auto destroy = [&] {
            channel.reset();
            destroyed = true;
        };
        if (which == 0) {
            channel->start({}, [&](uint32_t, Bytes) { destroy(); }, {});
        } else {
            channel->start({}, {}, destroy);
        }
        if (which == 0) {
            ASSERT_TRUE(writeRawFrame(pair.fds[1], EVT_UPDATE_DISPLAY, 0, 0, 0));
        } else {
            ::shutdown(pair.fds[1], SHUT_WR);
        }
        ASSERT_TRUE(waitUntil([&] { return destroyed.load(); }));
        EXPECT_TRUE(seesEndOfStream(pair.fds[1]));
        // The reader closes the descriptor once its callback has returned.
        EXPECT_TRUE(waitUntil([&] { return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF; }));
    }
}

TEST(ControlChannelLifetime, NeverAttachedOrNeverStartedIsHarmless) {
    { ControlChannel unused; }
    {
        ControlChannel detached;
        detached.attach(-1);
        detached.start({}, {}, {}); // only stores the callbacks
        EXPECT_FALSE(detached.isRunning());
        EXPECT_FALSE(detached.isConnected());
        EXPECT_FALSE(detached.sendEvent(EVT_UPDATE_DISPLAY, {}));
        Bytes reply;
        int status = 0;
        EXPECT_FALSE(detached.sendRequest(REQ_PING, {}, reply, status, 1000));
    }
    SocketPair pair;
    {
        ControlChannel notStarted;
        notStarted.attach(pair.release(0));
        EXPECT_TRUE(notStarted.isConnected());
        EXPECT_TRUE(notStarted.sendEvent(EVT_UPDATE_DISPLAY, {}));
    }
    Frame f;
    EXPECT_TRUE(readRawFrame(pair.fds[1], f));
    EXPECT_EQ(f.word, EVT_UPDATE_DISPLAY);
    EXPECT_TRUE(seesEndOfStream(pair.fds[1]));
}

TEST(ControlChannelLifetime, CloseWakesAWriterBlockedOnAFullSocket) {
    SocketPair pair; // the peer never reads
    ControlChannel channel;
    channel.attach(pair.release(0));
    channel.start({}, {}, {});
    std::atomic<int> result{-1};
    std::thread writer([&] { result = channel.sendEvent(EVT_UPDATE_DISPLAY, Bytes(32 << 20, 1)); });
    std::this_thread::sleep_for(100ms); // let it fill the socket buffer and block
    channel.close();
    writer.join();
    EXPECT_EQ(result.load(), 0);
}

// Fills the socket's send buffer with raw bytes until it takes no more.
void fillSendBuffer(int fd) {
    const Bytes junk(64 * 1024, 0);
    while (::send(fd, junk.data(), junk.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
    }
}

// A request blocks its caller at most its time-out, the write included, against a peer that
// has stopped reading. A frame left half-written ends the channel (the stream can no longer be
// framed); a request that could not write its first byte leaves the channel as it was.
TEST(ControlChannelLifetime, RequestsToAPeerThatStopsReadingEndWithinTheirTimeOut) {
    // Slack for a loaded 2-core machine under a sanitizer.
    constexpr auto kSlack = 2000ms;
    enum class Before { Nothing, FullSocket, WriterStuckOnTheLock };
    struct Case {
        const char* name;
        Before before;
        size_t payloadBytes;
        int timeoutMs;
        bool connectedAfter;
    };
    const Case cases[] = {
        {"large request, peer stops reading", Before::Nothing, 8u << 20, 300, false},
        {"socket already full", Before::FullSocket, 16, 200, true},
        {"another writer stuck behind the lock", Before::WriterStuckOnTheLock, 16, 200, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair pair; // the peer end is never read
        ControlChannel channel;
        channel.attach(pair.release(0));
        std::atomic<int> closed{0};
        channel.start({}, {}, [&] { ++closed; });
        std::thread stuckWriter;
        if (c.before == Before::FullSocket) {
            fillSendBuffer(channel.sock.load());
        }
        if (c.before == Before::WriterStuckOnTheLock) {
            stuckWriter = std::thread([&] {
                Bytes reply;
                int status = 0;
                channel.sendRequest(REQ_SET_STATE, Bytes(8u << 20, 1), reply, status, 60000);
            });
            pollfd p{pair.fds[1], POLLIN, 0}; // its first bytes are out: it holds the lock
            ASSERT_EQ(::poll(&p, 1, int(std::chrono::milliseconds(kPatience).count())), 1);
        }
        Bytes reply{7};
        int status = 5;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(channel.sendRequest(REQ_SET_STATE, Bytes(c.payloadBytes, 2), reply, status,
                                         c.timeoutMs));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, std::chrono::milliseconds(c.timeoutMs) - 5ms);
        EXPECT_LE(took, std::chrono::milliseconds(c.timeoutMs) + kSlack);
        EXPECT_EQ(channel.isConnected(), c.connectedAfter);
        EXPECT_EQ(reply, Bytes{7});
        EXPECT_EQ(status, 5);
        if (stuckWriter.joinable()) {
            channel.close(); // wakes the stuck writer
            stuckWriter.join();
        }
        if (!c.connectedAfter) {
            EXPECT_TRUE(waitUntil([&] { return closed.load() == 1; }));
            // The peer finds the half frame followed by the end of the stream.
            Bytes sink(1 << 20);
            ssize_t n;
            while ((n = ::recv(pair.fds[1], sink.data(), sink.size(), 0)) > 0) {
            }
            EXPECT_EQ(n, 0);
        }
    }
}

// A write that finds the pipe broken ends the channel at once, whichever kind of frame it was:
// not connected any more, onClosed once, later writes refused without touching the socket.
// The peer stops only reading, so the reader sees no end of stream that could end it first.
TEST(ControlChannelLifetime, ABrokenPipeOnWriteEndsTheChannelAtOnce) {
    struct Case {
        const char* name;
        std::function<bool(ControlChannel&)> write;
    };
    const Case cases[] = {
        {"event", [](ControlChannel& c) { return c.sendEvent(EVT_UPDATE_DISPLAY, Bytes(16, 1)); }},
        {"response", [](ControlChannel& c) { return c.sendResponse(REQ_PING, 1, 0, {}); }},
        {"request",
         [](ControlChannel& c) {
             Bytes reply;
             int status = 0;
             return c.sendRequest(REQ_PING, {}, reply, status, 10000);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair pair;
        ControlChannel channel;
        channel.attach(pair.release(0));
        std::atomic<int> closed{0};
        channel.start({}, {}, [&] { ++closed; });
        ASSERT_EQ(::shutdown(pair.fds[1], SHUT_RD), 0);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(c.write(channel));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s); // not the request's time-out
        EXPECT_FALSE(channel.isConnected());
        EXPECT_TRUE(waitUntil([&] { return closed.load() == 1; }));
        EXPECT_FALSE(channel.sendEvent(EVT_UPDATE_DISPLAY, {}));
        EXPECT_EQ(closed.load(), 1);
    }
}

// A write to a dead peer must fail, not raise SIGPIPE, with the default disposition.
TEST(ControlChannelLifetime, WriteToADeadPeerDoesNotRaiseSigpipe) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        int fds[2];
        if (darwin::socketPairCloexec(fds) != 0) {
            ::_exit(2);
        }
        ::close(fds[1]);
        int failures = 0;
        {
            ControlChannel channel;
            channel.attach(fds[0]);
            failures += !channel.sendEvent(EVT_UPDATE_DISPLAY, Bytes(4096, 1));
            failures += !channel.sendResponse(REQ_PING, 1, 0, {});
            Bytes reply;
            int status = 0;
            failures += !channel.sendRequest(REQ_PING, {}, reply, status, 100);
        }
        ::_exit(failures == 3 ? 0 : 1);
    }
    int wstatus = 0;
    ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
    ASSERT_TRUE(WIFEXITED(wstatus)) << "child ended by signal " << WTERMSIG(wstatus);
    EXPECT_EQ(WEXITSTATUS(wstatus), 0);
}

} // namespace
} // namespace kelvarine
