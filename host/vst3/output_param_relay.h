// OutputParamRelay: the output parameter changes of the plug-in's blocks on their way to its
// edit controller, which a host hands them to on the main thread: the audio thread notes the
// last value of every parameter a block changed, the main thread takes each value noted since
// it last looked (a value noted again before then replaces the older one).
//
// Threads: note() on the audio thread (no allocation, lock or wait); prepare() and take() on
// the main thread.
#pragma once

#include "host/vst3/hosting/parameter_changes.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace kelvarine {

class OutputParamRelay {
public:
    // Distinct parameter ids it keeps (as many as a block's changes hold); the ids of later
    // parameters are not kept.
    static constexpr int32_t kCapacity = vst3::kParameterQueueCapacity;

    OutputParamRelay() = default;
    OutputParamRelay(const OutputParamRelay&) = delete;
    OutputParamRelay& operator=(const OutputParamRelay&) = delete;

    // Makes the storage, once (main thread, while no block runs); false when it cannot be
    // made. Until then note() keeps nothing.
    bool prepare();

    // Audio thread: the value a block left the parameter at.
    void note(uint32_t id, double value);

    // Main thread: apply(id, value) for every parameter noted since the last take, in the
    // order the parameters were first noted.
    template <class Apply> void take(Apply&& apply) {
        if (!slots_ || !anyPending_.exchange(false, std::memory_order_acq_rel)) {
            return;
        }
        const int32_t count = count_.load(std::memory_order_acquire);
        for (int32_t i = 0; i < count; ++i) {
            Slot& slot = slots_[order_[i]];
            if (slot.pending.exchange(false, std::memory_order_acq_rel)) {
                apply(slot.id, slot.value.load(std::memory_order_relaxed));
            }
        }
    }

private:
    // Open addressing by id over twice the capacity, so that a free slot is always near.
    static constexpr int32_t kTableSize = 2 * kCapacity;
    struct Slot {
        uint32_t id = 0; // written once by the audio thread before the slot is published
        std::atomic<double> value{0.0};
        std::atomic<bool> pending{false};
    };
    std::unique_ptr<Slot[]> slots_;
    std::unique_ptr<bool[]> used_;     // audio thread only: the slot holds an id
    std::unique_ptr<int32_t[]> order_; // slots in the order their ids were first noted
    std::atomic<int32_t> count_{0};    // entries of order_ published to the main thread
    std::atomic<bool> anyPending_{false};
};

} // namespace kelvarine
