// The largest single allocation (any thread) while an AllocationProbe lives, to show that a
// reader never allocates by a length a peer sent. This header replaces the global operator
// new and delete: include it in exactly one source file of a test executable.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace kelvarine::test {

inline std::atomic<bool> gTrackAllocations{false};
inline std::atomic<std::size_t> gLargestAllocation{0};

// Tracks from construction to destruction; one at a time.
struct AllocationProbe {
    AllocationProbe() {
        gLargestAllocation = 0;
        gTrackAllocations = true;
    }
    ~AllocationProbe() { gTrackAllocations = false; }
    AllocationProbe(const AllocationProbe&) = delete;
    AllocationProbe& operator=(const AllocationProbe&) = delete;
    std::size_t largest() const { return gLargestAllocation.load(); }
};

} // namespace kelvarine::test

// Not inlined, so that the compiler does not pair malloc'ed memory with the new it saw.
__attribute__((noinline)) void* operator new(std::size_t size) {
    using kelvarine::test::gLargestAllocation;
    if (kelvarine::test::gTrackAllocations.load()) {
        std::size_t seen = gLargestAllocation.load();
        while (size > seen && !gLargestAllocation.compare_exchange_weak(seen, size)) {
        }
    }
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept {
    std::free(p);
}
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
