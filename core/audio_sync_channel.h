// The one-byte audio handshake between a plug-in's audio thread and its host's audio thread:
// 'P' hands a block in the shared memory to the host, any byte back hands it back.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "core/messages.h"

namespace kelvarine {

// Plug-in side, once per block:
//     if (!audio.beginBlock())             // an earlier block's acknowledgement is still owed
//         outputTimeoutResult();           // (or the host is gone: audio.isBroken())
//     else { writeBlock(); if (audio.requestAndWait('P', t)) readOutputs(); else ... }
// A block whose wait times out leaves an acknowledgement owed: the host may still be working
// on it in the shared memory. Until that late byte has arrived, beginBlock() and
// requestAndWait() return false (broken clear) without sending, so the caller neither touches
// the region nor takes the late byte for a later block's answer. Pending bytes are drained
// without waiting before every block. requestAndWait() also refuses a block that it enters
// with an acknowledgement owed (its caller skipped beginBlock() and may have written the
// region under the host); the next block goes through.
//
// Host side: waitRequest() / sendAck(), or serveAudioBlocks() below.
//
// close() may come from any thread: it shuts the socket down at once (which ends a call in
// progress on the other thread), then waits for calls inside to leave before it closes the
// descriptor, so a descriptor is never closed (nor its number reused) under a call. Calls
// themselves never wait for a lock. attach() closes the old socket the same way first.
class AudioSyncChannel {
public:
    AudioSyncChannel() = default;
    ~AudioSyncChannel();
    AudioSyncChannel(const AudioSyncChannel&) = delete;
    AudioSyncChannel& operator=(const AudioSyncChannel&) = delete;

    // Closes the old socket (as close()), takes fd, clears broken and the owed count. Sends
    // never raise SIGPIPE.
    void attach(int fd);
    // Shuts the socket down, closes it once no call is inside, sock = -1; broken is kept.
    void close();

    // Plug-in side: drains pending bytes without waiting; true when nothing is owed and the
    // channel is usable, so the block may be written into the region.
    bool beginBlock();
    // Plug-in side: sends code and waits for its answer (every byte waiting when it is read goes
    // with it, so a stray byte sent with an answer never answers a later block): a spin of
    // non-blocking reads for at most kAnswerSpin (and never longer than timeoutMs), then a
    // receive bounded by timeoutMs through the socket's receive time-out (set only when it
    // changes; timeoutMs <= 0: one look, no wait). A signal that interrupts the receive does not
    // restart the time-out: the wait goes on only until its deadline. False with broken clear:
    // time-out (an acknowledgement is now owed) or one was owed when the call began (nothing
    // sent); false with broken set or sock < 0: the host is gone.
    bool requestAndWait(uint8_t code, int timeoutMs);

    // Host side: blocks until one byte arrives. False (broken set) on end of stream or error.
    bool waitRequest(uint8_t& code);
    // Host side: sends one byte. False (broken set) on failure.
    bool sendAck(uint8_t code);

    bool isBroken() const { return broken.load(); }
    // Acknowledgements still owed for blocks that timed out (plug-in side).
    uint32_t owedAcks() const { return owed.load(); }

    // How long requestAndWait() reads without blocking (yielding the core between reads) before
    // it sleeps in the receive. A sleeping real-time thread takes tens of microseconds to be
    // woken on a loaded machine, more than a quick host needs for a block: measured with both
    // ends real-time on two cores, a 50 us spin cuts the median round trip by about a third or
    // more and lowers its 99th percentile, and one audio thread serves more instances than
    // with no spin or a 20 us one; with both ends on one core the yield keeps its cost under a
    // tenth (bench/block_roundtrip_bench).
    static constexpr std::chrono::microseconds kAnswerSpin{50};
    // For benchmarks that compare the wait with and without the spin.
    void setAnswerSpin(std::chrono::microseconds spin) { answerSpinUs = int(spin.count()); }

    // The attached descriptor, -1 when detached (for information: the channel owns it).
    std::atomic<int> sock{-1};
    // A send or receive failed or the peer has gone; every call fails at once until attach.
    std::atomic<bool> broken{false};

private:
    class CallScope;
    enum class Answer { Arrived, TimedOut, Failed };
    static constexpr int64_t kNoTimeout = -1;

    bool drainPending(int fd);
    // The socket's receive time-out set to timeout (at least 1 us) unless it already is; false
    // when the socket refuses it.
    bool armTimeout(int fd, std::chrono::microseconds timeout);
    Answer awaitAnswer(int fd, int timeoutMs);
    // One non-blocking read of the answer.
    static Answer lookOnce(int fd);

    std::atomic<uint32_t> owed{0};
    std::atomic<int> inCalls{0};
    // The receive time-out in microseconds set on the attached socket (plug-in side),
    // kNoTimeout before the first wait; reset by attach().
    std::atomic<int64_t> armedTimeoutUs{kNoTimeout};
    std::atomic<int> answerSpinUs{int(kAnswerSpin.count())};
};

// How serveAudioBlocks ended.
enum class AudioLoopEnd { Quit, Stopped, ChannelFailed };

// The host's audio loop: waits for a byte; 'P' runs process() and acknowledges with 'A';
// 'Q' is acknowledged and ends the loop; any other byte is acknowledged. Ends when the channel
// fails and, after each byte, when stop is set. Allocation-free; process is any callable
// taking no arguments (a lambda, or a function pointer bound to its context by the caller).
// blockLock (any lockable) is held from before process() until the block's acknowledgement has
// been sent, so nothing it guards changes before the plug-in side has its block back; other
// bytes are acknowledged without it.
template <class BlockLock, class ProcessFn>
AudioLoopEnd serveAudioBlocks(AudioSyncChannel& channel, const std::atomic<bool>& stop,
                              BlockLock& blockLock, ProcessFn&& process) {
    while (!stop.load()) {
        uint8_t code = 0;
        if (!channel.waitRequest(code)) {
            return AudioLoopEnd::ChannelFailed;
        }
        bool acknowledged = false;
        if (code == kAudioProcess) {
            std::lock_guard<BlockLock> guard(blockLock);
            process();
            acknowledged = channel.sendAck(kAudioAck);
        } else {
            acknowledged = channel.sendAck(kAudioAck);
        }
        if (!acknowledged) {
            return AudioLoopEnd::ChannelFailed;
        }
        if (code == kAudioQuit) {
            return AudioLoopEnd::Quit;
        }
    }
    return AudioLoopEnd::Stopped;
}

// The same loop without a lock.
template <class ProcessFn>
AudioLoopEnd serveAudioBlocks(AudioSyncChannel& channel, const std::atomic<bool>& stop,
                              ProcessFn&& process) {
    struct NoLock {
        void lock() {}
        void unlock() {}
    } none;
    return serveAudioBlocks(channel, stop, none, process);
}

} // namespace kelvarine
