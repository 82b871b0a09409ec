// The reference count of the hand-written COM objects of both ends (the VST 3 interfaces the
// host and the wrapper implement themselves): one count that starts with the creator's
// reference, whose last release tells the object to end itself.
#pragma once

#include <atomic>
#include <cstdint>

namespace kelvarine {

// Any thread.
class RefCount {
public:
    // Takes one more reference; the count after it.
    uint32_t add() noexcept { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
    // Drops one reference; the count after it. 0: that was the last one, and the caller ends
    // the object.
    uint32_t drop() noexcept { return count_.fetch_sub(1, std::memory_order_acq_rel) - 1; }

private:
    std::atomic<uint32_t> count_{1};
};

} // namespace kelvarine
