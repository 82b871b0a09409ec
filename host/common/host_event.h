// Sending a host event record on the control channel from any thread, the plug-in's audio
// thread included: the payload is built in a buffer of the calling thread, so that sending
// allocates nothing after that thread's first event.
#pragma once

#include "core/control_channel.h"
#include "core/records/record_io.h"

#include <cstdint>
#include <vector>

namespace kelvarine {

// Writes the event's frame (Event::kId, its fields); false when the channel could not take it.
template <class Event> bool sendHostEvent(ControlChannel& control, const Event& event) {
    thread_local std::vector<uint8_t> buffer = [] {
        std::vector<uint8_t> b;
        b.reserve(32); // the largest event record is 16 bytes
        return b;
    }();
    encodeRecordInto(event, buffer);
    return control.sendEvent(Event::kId, buffer);
}

} // namespace kelvarine
