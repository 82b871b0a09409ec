// The framed control channel between a plug-in instance and its host process: requests with
// responses matched by call id, and events, over one connected stream socket.
#pragma once

#include "core/deadline_mutex.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvarine {

// Frame (little-endian): u32 message word, u32 call id, u32 payload length, i32 status, then
// the payload. Words with bit 31 set are responses, words from 0x40000000 up are events,
// everything below is a request (ids in core/messages.h).
//
// Threads: one reader thread per attached life runs every callback, one at a time, in
// arrival order. Any thread may send. A callback may call close() on its own channel, attach
// a new socket to it, or destroy the channel: the reader keeps its own copies of the
// callbacks and its own hold on the socket, and leaves without touching the channel once a
// local close has happened. The reader receives nothing while a callback runs: a callback
// that may block hands its work to another thread (and never waits for a thread that is
// closing or destroying this channel, which joins the reader).
//
// Peer end (end of stream, read error, a payload length above 0x4000000): the reader ends,
// `connected` clears, every waiting request completes with status -1, onClosed runs once;
// `running` stays set (a second start does nothing) and the socket stays open until close,
// attach or the destructor. A local close never calls onClosed.
//
// Writes are bounded: a frame goes out whole before its deadline or the write fails. A
// request's deadline is its time-out, counted from the call (the wait for the write lock, the
// write and the wait for the response together); responses and events get
// kFrameWriteTimeoutMs. A write that times out before its first byte leaves the channel as it
// was; a frame left half-written (the stream can no longer be framed) and a write that fails
// (a broken pipe: the peer is gone) end the channel at once as a peer's end does (the reader
// sees the socket shut down and runs onClosed).
//
// Descriptors: close() shuts the socket down in both directions (waking the reader and any
// blocked writer) and joins the reader; the descriptor itself is closed only when neither the
// reader nor a writer can still use it. When close() runs on the reader thread, the reader is
// detached and closes the descriptor itself after its current callback returns, so no
// descriptor number is ever reused under a running reader or writer.
class ControlChannel {
public:
    using RequestCallback =
        std::function<void(uint32_t msgId, uint32_t callId, std::vector<uint8_t> payload)>;
    using EventCallback = std::function<void(uint32_t eventId, std::vector<uint8_t> payload)>;
    using ClosedCallback = std::function<void()>;

    // One outstanding request, shared by the waiting caller and the pending map.
    struct PendingCall {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        int32_t status = -1;
        std::vector<uint8_t> payload;
        // Given by a caller that stopped waiting but still awaits the answer: runs once when the
        // answer comes or the call fails with its channel (guarded by mutex until taken).
        std::function<void()> late;
    };

    ControlChannel() = default;
    ~ControlChannel();
    ControlChannel(const ControlChannel&) = delete;
    ControlChannel& operator=(const ControlChannel&) = delete;

    // close() first; then takes fd (the channel owns it from here on). fd >= 0 makes the
    // channel connected; fd < 0 leaves it detached. Writes never raise SIGPIPE.
    void attach(int fd);

    // Stores the callbacks (empty ones allowed); starts the reader when a socket is attached
    // and no reader was started in this life. Call once after each attach. The reader uses
    // the callbacks given by the start that launched it.
    void start(RequestCallback onRequest, EventCallback onEvent, ClosedCallback onClosed);

    // Sends a request and waits for its response; the whole call, the write included, takes
    // at most timeoutMs (a time-out of 0 still writes when the socket has room at once). True with
    // the response's status and payload; true with status -1 and an empty reply when the channel
    // died while the call waited; false (status and reply untouched) when not connected, the
    // payload is beyond the frame limit (nothing written), the write failed, the time-out passed
    // or the call woke on a lost connection before it was completed.
    bool sendRequest(uint32_t msgId, const std::vector<uint8_t>& payload,
                     std::vector<uint8_t>& reply, int& status, int timeoutMs);
    // The same, except that a request written but left unanswered in its time stays awaited:
    // the call returns false with awaited set, and late runs once when the answer still comes
    // (on the reader thread) or the channel ends (on the thread that ends it). For a caller
    // that keeps at most one such request of its own unanswered: each one is held until then.
    bool sendRequest(uint32_t msgId, const std::vector<uint8_t>& payload,
                     std::vector<uint8_t>& reply, int& status, int timeoutMs,
                     std::function<void()> late, bool& awaited);

    // Writes a response frame (word msgId | 0x80000000) within kFrameWriteTimeoutMs. False
    // when detached, not connected or the write failed or timed out.
    bool sendResponse(uint32_t msgId, uint32_t callId, int32_t status,
                      const std::vector<uint8_t>& payload);

    // Writes an event frame (call id 0, status 0). Same results as sendResponse.
    bool sendEvent(uint32_t eventId, const std::vector<uint8_t>& payload);

    // Local shutdown: safe to call repeatedly and from any thread, callbacks included. Fails
    // every pending call with status -1; onClosed is not called on this path.
    void close();

    // The peer is about to end because it was asked to (a shutdown request): its end is then
    // a local close's and does not run onClosed. Any thread.
    void expectEnd();

    // Ends the channel as a peer's end does, from any thread: requests fail at once from now
    // on, waiting ones complete with status -1 before it returns, and the reader runs
    // onClosed. The socket stays open until close, attach or the destructor. Nothing when not
    // connected.
    void hangUp();

    // The bound on writing one response or event: far above what a peer that reads needs for
    // the largest frame, so only a peer that has stopped reading reaches it.
    static constexpr int kFrameWriteTimeoutMs = 10000;

    bool isConnected() const { return connected.load(); }
    bool isRunning() const { return running.load(); }

    // The attached descriptor, -1 when detached (for information: the channel owns it).
    std::atomic<int> sock{-1};
    // The reader was started and no local close has happened since.
    std::atomic<bool> running{false};
    // The socket is usable for writing and requests may wait on it.
    std::atomic<bool> connected{false};
    // The next call id; the first request of a channel carries 1. Wraps at 2^32.
    std::atomic<uint32_t> nextCallId{1};

private:
    struct Life;

    using Deadline = std::chrono::steady_clock::time_point;
    bool writeFrame(uint32_t word, uint32_t callId, int32_t status,
                    const std::vector<uint8_t>& payload, Deadline deadline);
    // Body of the reader thread; touches the channel only while its life is not stopped.
    static void readLoop(ControlChannel* self, std::shared_ptr<Life> life);
    void failAllPending();
    std::shared_ptr<Life> currentLife();

    DeadlineMutex writeMutex; // taken with the frame's deadline
    std::mutex pendingMutex;
    std::map<uint32_t, std::shared_ptr<PendingCall>> pending;
    RequestCallback onRequest;
    EventCallback onEvent;
    ClosedCallback onClosed;
    std::thread reader;

    std::mutex lifeMutex_; // guards life_ and reader hand-over; never held while blocking
    std::shared_ptr<Life> life_;
};

} // namespace kelvarine
