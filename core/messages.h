// The control catalogue shared by the host, the wrappers and the racks: request and event
// ids, frame limits, the senders' time-outs, the audio handshake bytes and audio time-outs.
#pragma once

#include "core/editor_size.h"

#include <cstdint>

namespace kelvarine {

// ---- Control frames ----

inline constexpr uint32_t kFrameHeaderSize = 16;
// Largest payload a reader accepts; a longer length ends the reader as if the peer closed.
inline constexpr uint32_t kMaxFramePayload = 0x4000000;
// A response's message word is the request's id with this bit set.
inline constexpr uint32_t kResponseBit = 0x80000000u;
// Words at or above this (without the response bit) are events.
inline constexpr uint32_t kEventBase = 0x40000000u;

inline constexpr bool isResponseWord(uint32_t word) {
    return (word & kResponseBit) != 0;
}
inline constexpr bool isEventWord(uint32_t word) {
    return !isResponseWord(word) && word >= kEventBase;
}
inline constexpr bool isRequestWord(uint32_t word) {
    return word < kEventBase;
}

// ---- Requests 1-32 (28 and 31 are not assigned) ----

inline constexpr uint32_t REQ_INIT = 1;
inline constexpr uint32_t REQ_SHUTDOWN = 2;
inline constexpr uint32_t REQ_SETUP_PROCESSING = 3;
inline constexpr uint32_t REQ_SET_BUS_ARRANGEMENTS = 4;
inline constexpr uint32_t REQ_ACTIVATE_BUS = 5;
inline constexpr uint32_t REQ_SET_ACTIVE = 6;
inline constexpr uint32_t REQ_SET_PROCESSING = 7;
inline constexpr uint32_t REQ_GET_STATE = 8;
inline constexpr uint32_t REQ_SET_STATE = 9;
inline constexpr uint32_t REQ_GET_CONTROLLER_STATE = 10;
inline constexpr uint32_t REQ_SET_CONTROLLER_STATE = 11;
inline constexpr uint32_t REQ_SET_PARAM = 12;
inline constexpr uint32_t REQ_GET_PARAM = 13;
inline constexpr uint32_t REQ_PARAM_TO_STRING = 14;
inline constexpr uint32_t REQ_STRING_TO_PARAM = 15;
inline constexpr uint32_t REQ_PARAM_TO_PLAIN = 16;
inline constexpr uint32_t REQ_PLAIN_TO_PARAM = 17;
inline constexpr uint32_t REQ_VIEW_CREATE = 18;
inline constexpr uint32_t REQ_VIEW_DESTROY = 19;
inline constexpr uint32_t REQ_VIEW_SYNC_RECT = 20;
inline constexpr uint32_t REQ_VIEW_SET_SIZE = 21;
inline constexpr uint32_t REQ_VIEW_GET_SIZE = 22;
inline constexpr uint32_t REQ_SET_PROGRAM = 23;
inline constexpr uint32_t REQ_GET_PROGRAM = 24;
inline constexpr uint32_t REQ_GET_PROGRAM_NAME = 25;
inline constexpr uint32_t REQ_SET_PROGRAM_NAME = 26;
inline constexpr uint32_t REQ_GET_PARAM_LIST = 27;
inline constexpr uint32_t REQ_PING = 29;
inline constexpr uint32_t REQ_VIEW_ATTACH = 30;
// The current value of every parameter in one answer (every host; 31 is not assigned). A host
// that predates it answers with its status for requests it does not handle.
inline constexpr uint32_t REQ_GET_PARAM_VALUES = 32;

// ---- Audio Unit requests 40-53 (46, 48 and 52 are not assigned) ----

inline constexpr uint32_t REQ_AU_INITIALIZE = 40;
inline constexpr uint32_t REQ_AU_UNINITIALIZE = 41;
inline constexpr uint32_t REQ_AU_RESET = 42;
inline constexpr uint32_t REQ_AU_SET_STREAM_FORMAT = 43;
inline constexpr uint32_t REQ_AU_GET_CLASS_INFO = 44;
inline constexpr uint32_t REQ_AU_SET_CLASS_INFO = 45;
inline constexpr uint32_t REQ_AU_GET_VALUE_STRINGS = 47;
inline constexpr uint32_t REQ_AU_GET_FACTORY_PRESETS = 49;
inline constexpr uint32_t REQ_AU_SET_PRESENT_PRESET = 50;
inline constexpr uint32_t REQ_AU_SET_BYPASS = 51;
inline constexpr uint32_t REQ_AU_SET_ELEMENT_COUNT = 53;

// ---- Host events (call id 0, status 0, never answered) ----

inline constexpr uint32_t EVT_BEGIN_EDIT = 0x40000001;        // u32 parameter id (VST 2: index)
inline constexpr uint32_t EVT_PERFORM_EDIT = 0x40000002;      // u32 parameter id, f64 value
inline constexpr uint32_t EVT_END_EDIT = 0x40000003;          // u32 parameter id (VST 2: index)
inline constexpr uint32_t EVT_RESTART_COMPONENT = 0x40000004; // i32 VST 3 restart flags
inline constexpr uint32_t EVT_VIEW_RESIZED = 0x40000005;      // i32 width, i32 height
inline constexpr uint32_t EVT_UPDATE_DISPLAY = 0x40000006;    // empty
inline constexpr uint32_t EVT_IO_CHANGED = 0x40000007;        // i32 initial delay
inline constexpr uint32_t EVT_EDITOR_CLOSED = 0x40000008;     // empty
inline constexpr uint32_t EVT_PROPERTY_CHANGED = 0x40000009; // u32 property, u32 scope, u32 element

// The request's name ("REQ_INIT", "EVT_VIEW_RESIZED", ...) for logs; nullptr for an id that
// is not assigned. Response words are named after their request.
const char* messageName(uint32_t word);

// ---- Statuses ----

// Status of the answer to a request that the host of a format does not handle (empty payload).
inline constexpr int32_t kVst3NotHandledStatus = 3; // kNotImplemented
inline constexpr int32_t kVst2NotHandledStatus = -1;
inline constexpr int32_t kAuNotHandledStatus = -1;
// Status of a call that was still pending when its channel closed.
inline constexpr int32_t kChannelLostStatus = -1;

// ---- Sender time-outs (milliseconds, passed to ControlChannel::sendRequest) ----

inline constexpr int kInitTimeoutMs = 25000;        // REQ_INIT
inline constexpr int kShutdownTimeoutMs = 2000;     // REQ_SHUTDOWN from a wrapper
inline constexpr int kRackShutdownTimeoutMs = 1500; // REQ_SHUTDOWN from a rack slot
inline constexpr int kViewTimeoutMs = 2000; // REQ_VIEW_DESTROY, _SYNC_RECT, _SET_SIZE, _GET_SIZE
inline constexpr int kDefaultTimeoutMs = 15000; // every other request, Audio Unit ones included

// The time-out a wrapper waits for a request with this id.
inline constexpr int requestTimeoutMs(uint32_t requestId) {
    switch (requestId) {
    case REQ_INIT:
        return kInitTimeoutMs;
    case REQ_SHUTDOWN:
        return kShutdownTimeoutMs;
    case REQ_VIEW_DESTROY:
    case REQ_VIEW_SYNC_RECT:
    case REQ_VIEW_SET_SIZE:
    case REQ_VIEW_GET_SIZE:
        return kViewTimeoutMs;
    default:
        return kDefaultTimeoutMs;
    }
}

// The time-out a rack slot waits for a request with this id.
inline constexpr int rackRequestTimeoutMs(uint32_t requestId) {
    return requestId == REQ_SHUTDOWN ? kRackShutdownTimeoutMs : requestTimeoutMs(requestId);
}

// A request with this id left unanswered in its time-out means the host is lost (it hangs):
// REQ_INIT and every request of the 15 s time-out. A view request left unanswered fails alone:
// a host whose main thread is busy for seconds (a slow preset load, a plug-in loading its
// samples) answers it late, not never. (REQ_SHUTDOWN is the stop's: HostLink::stop kills a
// host that leaves it unanswered.)
inline constexpr bool unansweredRequestLosesHost(uint32_t requestId) {
    return requestTimeoutMs(requestId) >= kDefaultTimeoutMs;
}

// Audio blocks the host has left unanswered for this long (from the hand-over of the first one
// it is late for, with no answer since) mean the host is lost as a request of the 15 s
// time-out left unanswered does: it hangs (a plug-in whose audio callback never returns).
// Blocks it answers late but within that are silent and keep it (a plug-in that holds its
// blocks through a slow preset load).
inline constexpr bool unansweredBlocksLoseHost(int64_t unansweredMs) {
    return unansweredMs >= kDefaultTimeoutMs;
}

// ---- Audio handshake ----

inline constexpr uint8_t kAudioProcess = 'P'; // plug-in side: the block is ready
inline constexpr uint8_t kAudioAck = 'A';     // host: done with the byte (and the block)
inline constexpr uint8_t kAudioQuit = 'Q';    // host: acknowledge and end the audio loop

inline constexpr int kAudioTimeoutMs = 120;         // one block's wait
inline constexpr int kAudioOfflineTimeoutMs = 5000; // offline rendering
// The VST 3 process mode of offline rendering.
inline constexpr int32_t kVst3ProcessModeOffline = 2;

} // namespace kelvarine
