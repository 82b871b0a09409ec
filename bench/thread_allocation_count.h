// Heap allocations made by one thread while it asks for them to be counted: the executable's
// operator new replaces the library's for every image of the process (a wrapper's included),
// and only calls made while tCounting is set on the calling thread count. Include it in one
// source file of a benchmark executable.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
thread_local bool tCounting = false;
std::atomic<long long> gAllocations{0};
} // namespace

__attribute__((noinline)) void* operator new(std::size_t size) {
    if (tCounting) {
        gAllocations.fetch_add(1, std::memory_order_relaxed);
    }
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
