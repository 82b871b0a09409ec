/*
 * Holds parameter changes between audio blocks in two stores: a queue that keeps each change, and
 * a slot per parameter that keeps only the newest. A mark goes to the queue until that is full,
 * then the queue is emptied into the slots; a take drains the queue first, then the slots.
 * Cancelled entries stay in place, flagged, so live counts are kept apart from used ones. Until
 * reset has sized the slots, mark refuses every index.
 */
#include "plugins/common/param_change_table.h"

#include <algorithm>

namespace kelvarine {

ParamChangeTable::ParamChangeTable(std::size_t queueRoom)
    : queue_(std::max<std::size_t>(queueRoom, 1)) {}

void ParamChangeTable::reset(std::size_t count) {
    queued_ = 0;
    queuedLive_ = 0;
    // slots_ and order_ get their full length here, so coalesce can write to both without growing
    // them.
    slots_.assign(count, Slot{});
    order_.assign(count, 0);
    listed_ = 0;
    coalesced_ = 0;
}

void ParamChangeTable::coalesce(std::size_t index, const BridgeParamChange& change) {
    Slot& slot = slots_[index];
    slot.change = change;
    // A Dropped slot is still listed in order_, so only a Clean one is added; a second entry could
    // overrun order_.
    if (slot.state == State::Clean) {
        order_[listed_++] = uint32_t(index);
    }
    if (slot.state != State::Coalesced) {
        ++coalesced_;
    }
    slot.state = State::Coalesced;
}

void ParamChangeTable::coalesceQueue() {
    for (std::size_t i = 0; i < queued_; ++i) {
        if (queue_[i].live) {
            coalesce(queue_[i].index, queue_[i].change); // later entries replace earlier ones
        }
    }
    queued_ = 0;
    queuedLive_ = 0;
}

bool ParamChangeTable::mark(std::size_t index, uint32_t id, int32_t offset, double value) {
    if (index >= slots_.size()) {
        return false;
    }
    const BridgeParamChange change{id, offset, value};
    if (slots_[index].state != State::Coalesced) {
        // With room for 2 and the marks A=1, B=2, A=3, the third finds the queue full: A=1 and B=2
        // move to their slots first, then A=3 replaces A=1. Storing A=3 before the move would let
        // the older value win.
        if (queued_ == queue_.size()) {
            coalesceQueue();
        } else {
            queue_[queued_++] = Queued{change, uint32_t(index), true};
            ++queuedLive_;
            return true;
        }
    }
    coalesce(index, change);
    return true;
}

void ParamChangeTable::cancel(std::size_t index) {
    if (index >= slots_.size()) {
        return;
    }
    if (slots_[index].state == State::Coalesced) {
        slots_[index].state = State::Dropped; // stays listed until the next take
        --coalesced_;
        return;
    }
    // One parameter may have several entries here, so the scan runs to the end. Dropped entries
    // use up room until the next take or coalescing.
    for (std::size_t i = 0; i < queued_; ++i) {
        if (queue_[i].live && queue_[i].index == index) {
            queue_[i].live = false;
            --queuedLive_;
        }
    }
}

bool ParamChangeTable::waits(std::size_t index) const {
    if (index >= slots_.size()) {
        return false;
    }
    if (slots_[index].state == State::Coalesced) {
        return true;
    }
    for (std::size_t i = 0; i < queued_; ++i) {
        if (queue_[i].live && queue_[i].index == index) {
            return true;
        }
    }
    return false;
}

int32_t ParamChangeTable::take(BridgeParamChange* out, int32_t max) {
    int32_t moved = 0;
    // The queue never holds more than one block: it goes whole, or (with less room given)
    // its first entries go and the rest move up.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < queued_; ++i) {
        if (!queue_[i].live) {
            continue;
        }
        if (moved < max) {
            out[moved++] = queue_[i].change;
        } else {
            // kept never passes i, so no unread entry is overwritten.
            queue_[kept++] = queue_[i];
        }
    }
    queued_ = kept;
    queuedLive_ = kept;
    const int32_t fromQueue = moved;
    // Coalesced changes fill the room left; a parameter's coalesced change never goes before
    // changes of its own still in the queue, as it never has both.
    kept = 0;
    for (std::size_t i = 0; i < listed_; ++i) {
        Slot& slot = slots_[order_[i]];
        if (slot.state == State::Coalesced && moved < max) {
            out[moved++] = slot.change;
            slot.state = State::Clean;
        } else if (slot.state == State::Coalesced) {
            order_[kept++] = order_[i];
        } else {
            slot.state = State::Clean; // dropped: leaves the list
        }
    }
    listed_ = kept;
    // With max 4, 3 live queued changes and 5 coalesced ones, 3 + 1 are moved and coalesced_ falls
    // from 5 to 4.
    coalesced_ -= std::size_t(moved - fromQueue);
    return moved;
}

int32_t ParamChangeTable::takeForBlock(std::mutex& ownerLock, BridgeParamChange* out, int32_t max) {
    std::unique_lock<std::mutex> lock(ownerLock, std::try_to_lock);
    return lock.owns_lock() ? take(out, max) : 0;
}

std::vector<BridgeParamChange> ParamChangeTable::waiting() const {
    std::vector<BridgeParamChange> out;
    out.reserve(pending());
    for (std::size_t i = 0; i < queued_; ++i) {
        if (queue_[i].live) {
            out.push_back(queue_[i].change);
        }
    }
    for (std::size_t i = 0; i < listed_; ++i) {
        const Slot& slot = slots_[order_[i]];
        if (slot.state == State::Coalesced) {
            out.push_back(slot.change);
        }
    }
    return out;
}

} // namespace kelvarine
