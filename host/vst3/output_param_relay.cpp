/*
 * Fills one side of a lock-free hand-off between two threads. note() finds an id's slot by linear
 * probing or claims a free one, stores the value, then raises the slot's flag and a shared one,
 * which take() clears. Slots are never given back, so an id keeps its place and the table stays at
 * most half full.
 */
#include "host/vst3/output_param_relay.h"

#include <new>

namespace kelvarine {
namespace {

static_assert((2 * OutputParamRelay::kCapacity & (2 * OutputParamRelay::kCapacity - 1)) == 0,
              "the table size is a power of two");

uint32_t slotOf(uint32_t id, uint32_t mask) {
    // The odd multiplier sends ids that differ in the masked bits to different slots: with mask
    // 255, id 1 gives 177 and id 2 gives 98.
    return (id * 2654435761u) & mask;
}

} // namespace

bool OutputParamRelay::prepare() {
    if (slots_) {
        return true;
    }
    try {
        // Built in locals, so a failed allocation leaves slots_ null, which is what note() and
        // take() test.
        auto slots = std::make_unique<Slot[]>(kTableSize);
        auto used = std::make_unique<bool[]>(kTableSize);
        auto order = std::make_unique<int32_t[]>(kCapacity);
        used_ = std::move(used);
        order_ = std::move(order);
        slots_ = std::move(slots);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void OutputParamRelay::note(uint32_t id, double value) {
    if (!slots_) {
        return;
    }
    constexpr uint32_t mask = kTableSize - 1;
    for (uint32_t probe = 0, at = slotOf(id, mask); probe < uint32_t(kTableSize);
         ++probe, at = (at + 1) & mask) {
        Slot& slot = slots_[at];
        if (used_[at]) {
            if (slot.id != id) {
                continue;
            }
            // The value goes in before the release stores, so a take() that sees the flag reads
            // this value or a newer one.
            slot.value.store(value, std::memory_order_relaxed);
            slot.pending.store(true, std::memory_order_release);
            anyPending_.store(true, std::memory_order_release);
            return;
        }
        const int32_t count = count_.load(std::memory_order_relaxed);
        if (count >= kCapacity) {
            return; // a parameter beyond the capacity
        }
        used_[at] = true;
        slot.id = id;
        slot.value.store(value, std::memory_order_relaxed);
        slot.pending.store(true, std::memory_order_relaxed);
        order_[count] = static_cast<int32_t>(at);
        // Published after the id and the order_ entry, so take() never reads either half-written.
        count_.store(count + 1, std::memory_order_release);
        anyPending_.store(true, std::memory_order_release);
        return;
    }
}

} // namespace kelvarine
