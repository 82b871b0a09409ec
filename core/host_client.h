// The plug-in side's typed client of one host process: launches and stops it through the
// HostLink it owns, sends request records and returns their typed replies, hands audio blocks
// over through the shared-memory region, and reads host events as records. The wrappers, the
// racks, the host tests and the benchmarks drive KelvarineHost through it.
//
// Threads:
// - launch(), stop() and the destructor: the owner thread (the plug-in's main thread); never
//   while another thread is inside processBlock().
// - send() and the request shortcuts: any thread, several at once (the control channel keeps
//   each frame whole and matches each answer to its call); each call blocks its own thread
//   until the answer or its time-out.
// - processBlock(): the plug-in's audio thread, one block at a time; it takes no lock and
//   allocates nothing.
// - The event and closed callbacks given to launch() run on the control channel's reader
//   thread; they must post their work elsewhere rather than stop the client.
#pragma once

#include "core/host_link.h"
#include "core/messages.h"
#include "core/records/catalogue.h"
#include "core/shm_region.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace kelvarine {

// The answer to one request.
template <class Reply> struct HostAnswer {
    // The host answered; also true, with status -1, when the channel died while the call waited.
    bool answered = false;
    int32_t status = -1;
    // The reply read from the answer's payload (missing fields 0, false or empty).
    Reply reply{};
    // The payload held every field of the reply.
    bool complete = false;
    // The size of the answer's payload.
    std::size_t payloadBytes = 0;

    bool ok() const { return answered && status == 0; }
    // The host's status; the given one when the host did not answer.
    int32_t statusOr(int32_t unanswered) const { return answered ? status : unanswered; }
};

template <class Request> using HostAnswerTo = HostAnswer<typename Request::Reply>;

// How one audio block went.
enum class BlockOutcome {
    Done,     // the host answered: its outputs are in the region until the next block
    TimedOut, // no answer in time; an acknowledgement is now owed
    AckOwed,  // an earlier block's acknowledgement is still owed: the region was not touched
    HostGone, // the audio channel is closed or broken
    // The host has left blocks unanswered for as long as a request may wait
    // (unansweredBlocksLoseHost): it hangs. The region was not touched.
    HostHung,
};

// A request the host's reader can take: its payload within the frame limit. A longer frame
// would end the host's reader (and with it the host), so such a request is never sent.
template <class Request> bool fitsInFrame(const Request& request) {
    return encodedRecordSize(request) <= kMaxFramePayload;
}

// Which time-outs the client's requests wait for (core/messages.h).
enum class RequestSender { Wrapper, Rack };

class HostClient {
public:
    explicit HostClient(RequestSender sender = RequestSender::Wrapper) : sender_(sender) {}
    HostClient(const HostClient&) = delete;
    HostClient& operator=(const HostClient&) = delete;

    // ---- Owner thread ----

    // Launches a host (stopping one still linked) as HostLink::launch does. With
    // params.sendInit the answer to REQ_INIT is read as InitRequest's reply into init (when
    // given); a launch whose REQ_INIT fails stops the host again and returns false.
    template <class InitRequest>
    bool launch(const HostLaunchParams& params, ControlChannel::EventCallback onEvent,
                ControlChannel::ClosedCallback onClosed, HostAnswerTo<InitRequest>* init = nullptr,
                std::string* error = nullptr) {
        static_assert(InitRequest::kId == REQ_INIT);
        lateSinceNs_.store(kNotLate, std::memory_order_relaxed);
        HostInitReply raw;
        const bool launched =
            link.launch(params, std::move(onEvent), std::move(onClosed), &raw, error);
        if (init != nullptr) {
            *init = readAnswer<typename InitRequest::Reply>(raw.answered, raw.status, raw.payload);
        }
        return launched;
    }
    // Stops the host as HostLink::stop does (REQ_SHUTDOWN while connected and not hung, close,
    // reap; a hung host is killed at once), with the time-out and reaping style of the last
    // launch or the ones given.
    void stop() { link.stop(); }
    void stop(int shutdownTimeoutMs, ReapStyle style) { link.stop(shutdownTimeoutMs, style); }
    bool hasHost() const { return link.hasHost(); }

    // ---- Any thread ----

    // The control channel is up (a request can be answered).
    bool isConnected() const { return link.control.isConnected(); }

    // Sends a request record and waits for its answer: timeoutMs, or the sender's time-out
    // for the request when negative. A host judged hung is asked nothing (not answered at
    // once), and a request beyond the frame limit is not sent (not answered). A request that
    // the running host leaves unanswered in its time makes it hung when the request's id says
    // so (unansweredRequestLosesHost: not a view request): it is killed and its control
    // channel ends as for a crash (HostLink::abandonHungHost), so every request still waiting
    // on it returns at once and no later one waits out its own time-out. A view request left
    // unanswered fails alone and the host is kept.
    template <class Request>
    HostAnswerTo<Request> send(const Request& request, int timeoutMs = -1) {
        bool awaited = false;
        return sendRecord(request, timeoutMs, {}, awaited);
    }
    // Sends a request whose time-out does not lose the host (a view request) as send() does,
    // waiting its time-out; when the host leaves it unanswered in that time it stays awaited:
    // awaited is set, and late runs once when its answer still comes (on the control channel's
    // reader thread) or the channel ends (on the thread that ends it). One such request of a
    // caller at a time: each is held until then.
    template <class Request>
    HostAnswerTo<Request> sendAwaitingLate(const Request& request, std::function<void()> late,
                                           bool& awaited) {
        static_assert(!unansweredRequestLosesHost(Request::kId));
        return sendRecord(request, -1, std::move(late), awaited);
    }

    // The time-out this client waits for a request with this id.
    int timeoutFor(uint32_t requestId) const {
        return sender_ == RequestSender::Rack ? rackRequestTimeoutMs(requestId)
                                              : requestTimeoutMs(requestId);
    }

    // The requests every plug-in side sends, by name.
    HostAnswerTo<PingRequest> ping() { return send(PingRequest{}); }
    HostAnswerTo<SetActiveRequest> setActive(bool on) { return send(SetActiveRequest{on}); }
    HostAnswerTo<SetProcessingRequest> setProcessing(bool on) {
        return send(SetProcessingRequest{on});
    }
    // REQ_SET_PARAM and REQ_GET_PARAM by id (VST 3, Audio Unit).
    HostAnswerTo<SetParamRequest> setParam(uint32_t paramId, double value) {
        return send(SetParamRequest{paramId, value});
    }
    HostAnswerTo<GetParamRequest> getParam(uint32_t paramId) {
        return send(GetParamRequest{paramId});
    }
    HostAnswerTo<ViewCreateRequest> viewCreate() { return send(ViewCreateRequest{}); }
    HostAnswerTo<ViewAttachRequest> viewAttach() { return send(ViewAttachRequest{}); }
    HostAnswerTo<ViewDestroyRequest> viewDestroy() { return send(ViewDestroyRequest{}); }
    HostAnswerTo<ViewSyncRectRequest> viewSyncRect(const ViewSyncRectRequest& rect) {
        return send(rect);
    }

    // ---- Audio thread ----

    // One block: when the region is the plug-in side's (no acknowledgement owed, the host
    // there), writeBlock(region) writes the block's header and inputs, 'P' hands it to the
    // host and the call waits up to timeoutMs for the answer. On Done the outputs may be read
    // from the region until the next block; on any other outcome the region must not be
    // touched.
    template <class WriteBlock> BlockOutcome processBlock(WriteBlock&& writeBlock, int timeoutMs) {
        AudioSyncChannel& audio = link.audio;
        if (link.region.header() == nullptr || !audio.beginBlock()) {
            if (link.region.header() == nullptr || hostGone()) {
                return BlockOutcome::HostGone;
            }
            return leftUnansweredTooLong() ? BlockOutcome::HostHung : BlockOutcome::AckOwed;
        }
        // Every block handed over so far is answered.
        lateSinceNs_.store(kNotLate, std::memory_order_relaxed);
        writeBlock(link.region);
        if (!audio.requestAndWait(kAudioProcess, timeoutMs)) {
            if (hostGone()) {
                return BlockOutcome::HostGone;
            }
            // Late from this block's hand-over on, a wait ago.
            lateSinceNs_.store(nowNs() - int64_t(std::max(timeoutMs, 0)) * 1000000,
                               std::memory_order_relaxed);
            return BlockOutcome::TimedOut;
        }
        return BlockOutcome::Done;
    }
    // The block's header in the region (null without a region).
    BridgeShmHeader* header() const { return link.region.header(); }
    // The region, for the outputs of a block that returned Done (until the next block).
    const ShmAudioRegion& region() const { return link.region; }

    // ---- Any thread, the audio thread included (no lock, no allocation) ----

    // The audio channel is closed or broken: no block reaches the host any more.
    bool audioGone() const { return hostGone(); }
    // Closes the audio channel: every later block fails at once, and a block waiting now ends.
    void closeAudio() { link.audio.close(); }
    bool isHung() const { return link.isHung(); }
    // The host process, -1 when none runs.
    pid_t pid() const { return link.pid; }

    // ---- The link ----

    // The region, both channels and the child. Its launch and stop are the owner thread's.
    HostLink link;

    // Reads an answer's payload as the record Reply.
    template <class Reply>
    static HostAnswer<Reply> readAnswer(bool answered, int32_t status,
                                        const std::vector<uint8_t>& payload) {
        HostAnswer<Reply> answer;
        answer.answered = answered;
        answer.status = answered ? status : -1;
        if (answered) {
            answer.complete = decodeRecord(payload, answer.reply);
            answer.payloadBytes = payload.size();
        }
        return answer;
    }

private:
    bool hostGone() const { return link.audio.isBroken() || link.audio.sock.load() < 0; }

    static constexpr int64_t kNotLate = INT64_MIN;
    static int64_t nowNs() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    // The host has left the blocks it is late for unanswered as long as makes it hung.
    bool leftUnansweredTooLong() const {
        const int64_t since = lateSinceNs_.load(std::memory_order_relaxed);
        return since != kNotLate && unansweredBlocksLoseHost((nowNs() - since) / 1000000);
    }

    template <class Request>
    HostAnswerTo<Request> sendRecord(const Request& request, int timeoutMs,
                                     std::function<void()> late, bool& awaited) {
        awaited = false;
        if (link.isHung() || !fitsInFrame(request)) {
            return readAnswer<typename Request::Reply>(false, -1, {});
        }
        std::vector<uint8_t> payload;
        encodeRecordInto(request, payload);
        std::vector<uint8_t> reply;
        int status = -1;
        const int wait = timeoutMs < 0 ? timeoutFor(Request::kId) : timeoutMs;
        const bool answered = link.control.sendRequest(Request::kId, payload, reply, status, wait,
                                                       std::move(late), awaited);
        if (!answered && wait > 0 && unansweredRequestLosesHost(Request::kId)) {
            link.abandonHungHost(); // nothing when the channel had already ended
        }
        return readAnswer<typename Request::Reply>(answered, status, reply);
    }

    RequestSender sender_;
    // Audio thread (reset by launch): when the first block the host has not answered yet was
    // handed over (steady clock), kNotLate while it has answered every block.
    std::atomic<int64_t> lateSinceNs_{kNotLate};
};

} // namespace kelvarine
