#include "core/control_channel.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/messages.h"
#include "platform/darwin/socket.h"

namespace kelvarine {

// One attached socket and the reader that serves it. Shared by the channel, the reader
// thread and writers in progress; the descriptor is closed when the last of them lets go,
// so its number cannot be reused while any of them may still use it.
struct ControlChannel::Life {
    explicit Life(int fd) : fd(fd) {}
    ~Life() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    Life(const Life&) = delete;
    Life& operator=(const Life&) = delete;

    const int fd;
    // Set by a local close: the reader leaves without touching the channel again.
    std::atomic<bool> stopped{false};
    // Set when the peer was asked to end: its end runs no onClosed.
    std::atomic<bool> endExpected{false};
    // The reader's own copies, so that a callback may destroy the channel while it runs.
    RequestCallback onRequest;
    EventCallback onEvent;
    ClosedCallback onClosed;
};

namespace {

void putU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = uint8_t(v >> (8 * i));
    }
}

uint32_t getU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Receives exactly length payload bytes. The buffer grows with the bytes that actually
// arrive, so a peer that announces a large frame and then stops costs no large allocation.
bool receivePayload(int fd, uint32_t length, std::vector<uint8_t>& out) {
    constexpr size_t kFirstChunk = 64 * 1024;
    out.clear();
    size_t got = 0;
    while (got < length) {
        if (got == out.size()) {
            out.resize(std::min<size_t>(length, std::max(kFirstChunk, out.size() * 2)));
        }
        ssize_t n = ::recv(fd, out.data() + got, out.size() - got, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        got += size_t(n);
    }
    return true;
}

std::chrono::steady_clock::time_point writeDeadline() {
    return std::chrono::steady_clock::now() +
           std::chrono::milliseconds(ControlChannel::kFrameWriteTimeoutMs);
}

} // namespace

ControlChannel::~ControlChannel() {
    close();
}

std::shared_ptr<ControlChannel::Life> ControlChannel::currentLife() {
    std::lock_guard<std::mutex> lock(lifeMutex_);
    return life_;
}

void ControlChannel::attach(int fd) {
    close();
    if (fd < 0) {
        return;
    }
    // Writes pass MSG_NOSIGNAL (the stand-in for SO_NOSIGPIPE): a dead peer gives EPIPE.
    std::lock_guard<std::mutex> lock(lifeMutex_);
    life_ = std::make_shared<Life>(fd);
    sock = fd;
    connected = true;
}

void ControlChannel::start(RequestCallback requestCb, EventCallback eventCb,
                           ClosedCallback closedCb) {
    onRequest = std::move(requestCb);
    onEvent = std::move(eventCb);
    onClosed = std::move(closedCb);
    std::lock_guard<std::mutex> lock(lifeMutex_);
    if (!life_ || running.load() || reader.joinable()) {
        return;
    }
    running = true;
    life_->onRequest = onRequest;
    life_->onEvent = onEvent;
    life_->onClosed = onClosed;
    reader = std::thread(&ControlChannel::readLoop, this, life_);
}

bool ControlChannel::writeFrame(uint32_t word, uint32_t callId, int32_t status,
                                const std::vector<uint8_t>& payload, Deadline deadline) {
    std::unique_lock<DeadlineMutex> lock(writeMutex, std::defer_lock);
    if (!lock.try_lock_until(deadline)) {
        return false; // another writer is stuck on a peer that does not read
    }
    std::shared_ptr<Life> life = currentLife();
    if (!life || !connected.load()) {
        return false;
    }
    uint8_t header[kFrameHeaderSize];
    putU32(header, word);
    putU32(header + 4, callId);
    putU32(header + 8, uint32_t(payload.size()));
    putU32(header + 12, uint32_t(status));
    int sendError = 0;
    const size_t headerSent =
        darwin::sendBefore(life->fd, header, sizeof header, deadline, &sendError);
    bool whole = headerSent == sizeof header;
    if (whole && !payload.empty()) {
        whole = darwin::sendBefore(life->fd, payload.data(), payload.size(), deadline,
                                   &sendError) == payload.size();
    }
    // A time-out before the first byte leaves the stream framed. Anything else ends the
    // channel at once: a half-written frame (the peer would read its rest as the start of the
    // next one), or a send that failed (a broken pipe: the peer is gone, which the reader may
    // not have seen yet).
    if (!whole && (headerSent != 0 || sendError != 0)) {
        connected = false;
        ::shutdown(life->fd, SHUT_RDWR);
    }
    return whole;
}

bool ControlChannel::sendRequest(uint32_t msgId, const std::vector<uint8_t>& payload,
                                 std::vector<uint8_t>& reply, int& status, int timeoutMs) {
    bool awaited = false;
    return sendRequest(msgId, payload, reply, status, timeoutMs, {}, awaited);
}

bool ControlChannel::sendRequest(uint32_t msgId, const std::vector<uint8_t>& payload,
                                 std::vector<uint8_t>& reply, int& status, int timeoutMs,
                                 std::function<void()> late, bool& awaited) {
    awaited = false;
    // The peer's reader ends at a longer frame: such a request is never written.
    if (!connected.load() || payload.size() > kMaxFramePayload) {
        return false;
    }
    const uint32_t callId = nextCallId.fetch_add(1);
    auto call = std::make_shared<PendingCall>();
    {
        std::lock_guard<std::mutex> lock(pendingMutex);
        pending[callId] = call;
    }
    auto forget = [&] {
        std::lock_guard<std::mutex> lock(pendingMutex);
        auto it = pending.find(callId);
        if (it != pending.end() && it->second == call) {
            pending.erase(it);
        }
    };
    const Deadline deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    if (!writeFrame(msgId, callId, 0, payload, deadline)) {
        forget();
        return false;
    }
    {
        std::unique_lock<std::mutex> lock(call->mutex);
        call->cv.wait_until(lock, deadline, [&] { return call->done || !connected.load(); });
        if (call->done) {
            status = call->status;
            reply = std::move(call->payload);
            return true;
        }
        if (late) {
            // Stays pending: whoever completes the call (its answer, or the channel's end,
            // which takes every pending call) runs late.
            call->late = std::move(late);
            awaited = true;
            return false;
        }
    }
    forget();
    return false;
}

bool ControlChannel::sendResponse(uint32_t msgId, uint32_t callId, int32_t status,
                                  const std::vector<uint8_t>& payload) {
    return writeFrame(msgId | kResponseBit, callId, status, payload, writeDeadline());
}

bool ControlChannel::sendEvent(uint32_t eventId, const std::vector<uint8_t>& payload) {
    return writeFrame(eventId, 0, 0, payload, writeDeadline());
}

void ControlChannel::readLoop(ControlChannel* self, std::shared_ptr<Life> life) {
    pthread_setname_np(pthread_self(), "kl-control");
    const int fd = life->fd;
    // self stays valid while the life is not stopped: a close from another thread joins this
    // thread before the channel can go away, and a close from a callback on this thread sets
    // stopped before it returns.
    for (;;) {
        if (life->stopped.load()) {
            return;
        }
        uint8_t header[kFrameHeaderSize];
        if (!darwin::recvAll(fd, header, sizeof header)) {
            break;
        }
        const uint32_t word = getU32(header);
        const uint32_t callId = getU32(header + 4);
        const uint32_t length = getU32(header + 8);
        const int32_t status = int32_t(getU32(header + 12));
        if (length > kMaxFramePayload) {
            break;
        }
        std::vector<uint8_t> payload;
        if (!receivePayload(fd, length, payload)) {
            break;
        }
        if (life->stopped.load()) {
            return;
        }

        if (isResponseWord(word)) {
            std::shared_ptr<PendingCall> call;
            {
                std::lock_guard<std::mutex> lock(self->pendingMutex);
                auto it = self->pending.find(callId);
                if (it == self->pending.end()) {
                    continue; // late or duplicated: dropped
                }
                call = std::move(it->second);
                self->pending.erase(it);
            }
            std::function<void()> late;
            {
                std::lock_guard<std::mutex> lock(call->mutex);
                call->status = status;
                call->payload = std::move(payload);
                call->done = true;
                late = std::move(call->late);
            }
            call->cv.notify_all();
            if (late) {
                late();
            }
        } else if (word >= kEventBase) {
            if (life->onEvent) {
                life->onEvent(word, std::move(payload));
            }
        } else {
            // A dropped request is never answered; its sender runs into its time-out.
            if (life->onRequest) {
                life->onRequest(word, callId, std::move(payload));
            }
        }
    }
    // The peer went away (end of stream, read error or an oversized frame).
    if (life->stopped.load()) {
        return;
    }
    self->connected = false;
    self->failAllPending();
    if (self->running.load() && life->onClosed && !life->endExpected.load()) {
        life->onClosed();
    }
}

void ControlChannel::expectEnd() {
    std::lock_guard<std::mutex> lock(lifeMutex_);
    if (life_) {
        life_->endExpected = true;
    }
}

void ControlChannel::failAllPending() {
    std::map<uint32_t, std::shared_ptr<PendingCall>> taken;
    {
        std::lock_guard<std::mutex> lock(pendingMutex);
        taken.swap(pending);
    }
    for (auto& [id, call] : taken) {
        std::function<void()> late;
        {
            std::lock_guard<std::mutex> lock(call->mutex);
            call->done = true;
            call->status = kChannelLostStatus;
            late = std::move(call->late);
        }
        call->cv.notify_all();
        if (late) {
            late();
        }
    }
}

void ControlChannel::hangUp() {
    std::shared_ptr<Life> life = currentLife();
    if (!life || !connected.exchange(false)) {
        return;
    }
    // The reader sees the socket shut down and ends as for a peer's end. The waiting requests
    // complete now, not when the reader gets there (it may be inside a callback).
    ::shutdown(life->fd, SHUT_RDWR);
    failAllPending();
}

void ControlChannel::close() {
    running = false;
    connected = false;
    std::shared_ptr<Life> life;
    {
        std::lock_guard<std::mutex> lock(lifeMutex_);
        life = std::move(life_);
        life_.reset();
        sock = -1;
    }
    if (life) {
        life->stopped = true;
        // Wakes the reader and any writer blocked on the socket; the descriptor stays open
        // until the last holder of the life lets go.
        ::shutdown(life->fd, SHUT_RDWR);
    }
    failAllPending();
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(lifeMutex_);
        thread = std::move(reader);
    }
    if (thread.joinable()) {
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach(); // a callback closing its own channel: the reader ends by itself
        } else {
            thread.join();
        }
    }
    // Nothing of the channel is touched after this point: a detached reader may be running
    // a callback that destroys it.
}

} // namespace kelvarine
