// The events a front collects from the DAW between two blocks (MIDI, system exclusive), at
// most kMaxEvents, for the next block: every front that queues events between blocks (the VST 2
// and Audio Unit wrappers, the racks) keeps them here. Fixed storage: nothing is allocated after
// construction. Parameter changes wait beside them in a ParamChangeTable.
#pragma once

#include "core/shm_layout.h"

#include <algorithm>
#include <array>
#include <mutex>

namespace kelvarine {

class BlockEventQueue {
public:
    // The DAW's thread that delivers events: fill writes one more event into a zeroed slot;
    // false (and fill not called) when the queue is full, which drops the event.
    template <class Fill> bool push(Fill&& fill) {
        std::lock_guard lock(mutex_);
        if (count_ >= kMaxEvents) {
            return false;
        }
        BridgeEvent& e = queued_[size_t(count_++)];
        e = BridgeEvent{};
        fill(e);
        return true;
    }

    // Audio thread, once per block: moves every queued event into taken() and empties the
    // queue; the count. The block's pieces copy the ones they hold from taken(). Never waits:
    // while a DAW thread is delivering an event, the queue is left for the next block (0).
    int32_t take() {
        std::unique_lock lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock()) {
            return 0;
        }
        const int32_t n = count_;
        std::copy_n(queued_.begin(), n, taken_.begin());
        count_ = 0;
        return n;
    }
    const BridgeEvent* taken() const { return taken_.data(); }
    // Audio thread, for a block that goes in one piece: moves every queued event to out (room
    // for kMaxEvents) and empties the queue; the count. Never waits, as take().
    int32_t takeInto(BridgeEvent* out) {
        std::unique_lock lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock()) {
            return 0;
        }
        const int32_t n = count_;
        std::copy_n(queued_.begin(), n, out);
        count_ = 0;
        return n;
    }

private:
    std::mutex mutex_;
    std::array<BridgeEvent, kMaxEvents> queued_{};
    int32_t count_ = 0;
    std::array<BridgeEvent, kMaxEvents> taken_{};
};

} // namespace kelvarine
