// Requests answered by type: a format's list of request records (core/records/catalogue.h)
// becomes its table from request id to handler. Each handler takes the decoded request and
// returns the status and reply record; a request of the list without a handler does not
// build. REQ_SHUTDOWN is answered here and then handed to the session's shutdown.
#pragma once

#include "core/control_channel.h"
#include "core/records/catalogue.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kelvarine {

// A request as it arrived: its record (missing fields read as 0, false or empty), whether
// every field was present, and the payload's size.
template <class Request> struct Received {
    Request record;
    bool complete = false;
    std::size_t bytes = 0;
};

// What a handler answers: the status and, when set, the reply record (none: an empty payload).
template <class Reply> struct Answer {
    int32_t status = 0;
    std::optional<Reply> reply;
};

template <class Request> using AnswerTo = Answer<typename Request::Reply>;

namespace request_table {

template <class Request, class Handler>
void answerAs(Handler& handler, ControlChannel* control, uint32_t callId,
              const std::vector<uint8_t>& payload) {
    if constexpr (std::is_same_v<Request, ShutdownRequest>) {
        // Answered first: the teardown closes the channel.
        if (control != nullptr) {
            control->sendResponse(Request::kId, callId, 0, {});
        }
        handler.shutdownSequence();
    } else {
        Received<Request> in;
        in.complete = decodeRecord(payload, in.record);
        in.bytes = payload.size();
        const AnswerTo<Request> answer = handler.handle(in);
        std::vector<uint8_t> reply;
        if (answer.reply) {
            reply = encodeRecord(*answer.reply);
        }
        if (control != nullptr) {
            control->sendResponse(Request::kId, callId, answer.status, reply);
        }
    }
}

} // namespace request_table

// Answers one request through the table of Requests: exactly one response (none when control
// is null), with notHandledStatus and an empty payload for an id the table does not hold.
template <class... Requests, class Handler>
void answerRequest(RecordList<Requests...>, Handler& handler, ControlChannel* control,
                   uint32_t msgId, uint32_t callId, const std::vector<uint8_t>& payload,
                   int32_t notHandledStatus) {
    const bool handled =
        ((msgId == Requests::kId &&
          (request_table::answerAs<Requests>(handler, control, callId, payload), true)) ||
         ...);
    if (!handled && control != nullptr) {
        control->sendResponse(msgId, callId, notHandledStatus, {});
    }
}

} // namespace kelvarine
