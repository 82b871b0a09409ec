// MIDI that a hosted VST 2 plug-in sends (audioMasterProcessEvents) written into a block's
// output events: only inside the block's window, from any thread, without locks.
#pragma once

#include "core/shm_layout.h"
#include "platform/vst2/aeffect.h"

#include <atomic>
#include <cstdint>

namespace kelvarine {

// The window of one block runs from open() (after the input MIDI reached the plug-in) to
// close() (just before the block's answer), on the audio thread, while the host owns the
// region. Inside it any thread may append: each call reserves a run of slots with one atomic
// step and fills only those, so concurrent callers never write the same record, and close()
// waits for callers still writing before it publishes the count. Outside the window (between
// blocks, or while the plug-in is switched off) events are dropped and the region is never
// touched. Nothing here allocates or blocks.
class Vst2MidiOutput {
public:
    // Audio thread: empties the block's output list and opens the window.
    void open(BridgeShmHeader* header);
    // Any thread: appends the MIDI events of a list in order, up to kMaxEvents per block;
    // other event types and null entries are skipped. Returns the number appended.
    int append(const VstEvents* events);
    // Audio thread: closes the window, waits for appends in progress, writes numOutputEvents.
    void close();

    bool isOpen() const { return (gate_.load() & kOpenBit) != 0; }

private:
    static constexpr uint32_t kOpenBit = 0x80000000u;

    // kOpenBit while the window is open, plus the number of callers inside append().
    std::atomic<uint32_t> gate_{0};
    // Slots handed out in this window (never above kMaxEvents).
    std::atomic<int32_t> reserved_{0};
    BridgeShmHeader* header_ = nullptr; // written before the window opens
};

} // namespace kelvarine
