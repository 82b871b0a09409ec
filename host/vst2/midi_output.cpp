// The MIDI output window of a VST 2 block.
#include "host/vst2/midi_output.h"

#include "core/vst2_midi.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace kelvarine {
namespace {

bool isMidi(const VstEvent* event) {
    return event != nullptr && event->type == kVstMidiType;
}

} // namespace

void Vst2MidiOutput::open(BridgeShmHeader* header) {
    header_ = header;
    reserved_.store(0);
    header->numOutputEvents = 0;
    gate_.fetch_or(kOpenBit);
}

int Vst2MidiOutput::append(const VstEvents* events) {
    if (events == nullptr || events->numEvents <= 0) {
        return 0;
    }
    // Entering counts before the window is checked, so close() either sees this caller or
    // this caller sees the window closed.
    const uint32_t before = gate_.fetch_add(1);
    struct Leave {
        std::atomic<uint32_t>& gate;
        ~Leave() { gate.fetch_sub(1); }
    } leave{gate_};
    if ((before & kOpenBit) == 0) {
        return 0;
    }

    const VstInt32 count = events->numEvents;
    int32_t wanted = 0;
    for (VstInt32 i = 0; i < count && wanted < kMaxEvents; ++i) {
        if (isMidi(events->events[i])) {
            ++wanted;
        }
    }
    if (wanted == 0) {
        return 0;
    }
    // One run of slots for the whole call, so a call's events stay together and in order.
    int32_t first = reserved_.load();
    int32_t take = 0;
    do {
        if (first >= kMaxEvents) {
            return 0;
        }
        take = std::min(wanted, kMaxEvents - first);
    } while (!reserved_.compare_exchange_weak(first, first + take));

    int32_t written = 0;
    for (VstInt32 i = 0; i < count && written < take; ++i) {
        const VstEvent* event = events->events[i];
        if (!isMidi(event)) {
            continue;
        }
        VstMidiEvent midi;
        std::memcpy(&midi, event, sizeof midi);
        writeBridgeMidi(header_->outputEvents[first + written], midi);
        ++written;
    }
    return written;
}

void Vst2MidiOutput::close() {
    gate_.fetch_and(~kOpenBit);
    for (int spins = 0; gate_.load() != 0; ++spins) {
        if (spins > 64) {
            std::this_thread::yield();
        }
    }
    if (header_ != nullptr) {
        header_->numOutputEvents = clampEventCount(reserved_.load());
    }
}

} // namespace kelvarine
