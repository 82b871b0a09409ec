// One audio block's round trip through the shared-memory region and the one-byte handshake
// (the plug-in side writes a 64-frame stereo block and its header, sends 'P', a host process
// copies inputs to outputs and answers 'A', the plug-in side reads the outputs), measured
// against the bare one-byte socket round trip between the same two processes in the same run.
// Prints median and 99th percentile of both and their ratios, and the allocations made on the
// plug-in side's audio path (there must be none). Target: block at most 1.2x bare at the
// median.
#include "bench/bench_support.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

std::atomic<uint64_t> gAllocations{0};

} // namespace

void* operator new(std::size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

int main() {
    using namespace kelvarine::bench;

    CopyHost host;
    if (!host.start("/klbench_")) {
        std::fprintf(stderr, "cannot start the copying host\n");
        return 1;
    }

    float in[kChannels][kFrames], out[kChannels][kFrames] = {};
    for (int c = 0; c < kChannels; ++c)
        for (int i = 0; i < kFrames; ++i)
            in[c][i] = std::sin(float(i + c * kFrames) * 0.1f);

    std::vector<double> block, bare;
    block.reserve(kRounds);
    bare.reserve(kRounds);
    bool ok = true;
    for (int i = 0; i < kWarmup && ok; ++i)
        ok = blockRoundTrip(host.region, host.audio, in, out) && bareRoundTrip(host.fd());
    ok = ok && std::memcmp(in, out, sizeof in) == 0;

    const uint64_t allocationsBefore = gAllocations.load();
    for (int i = 0; i < kRounds && ok; ++i) {
        // Interleaved, so that both see the same machine state.
        auto t0 = Clock::now();
        ok = blockRoundTrip(host.region, host.audio, in, out);
        auto t1 = Clock::now();
        ok = ok && bareRoundTrip(host.fd());
        auto t2 = Clock::now();
        block.push_back(microseconds(t0, t1));
        bare.push_back(microseconds(t1, t2));
    }
    const uint64_t allocations = gAllocations.load() - allocationsBefore;

    if (!ok) {
        std::fprintf(stderr, "a round trip failed\n");
        return 1;
    }
    const Stats b = stats(block), r = stats(bare);
    std::printf("audio block round trip (64 frames, stereo, 32-bit), %d rounds\n", kRounds);
    std::printf("  block : median %7.2f us   p99 %7.2f us\n", b.median, b.p99);
    std::printf("  bare  : median %7.2f us   p99 %7.2f us\n", r.median, r.p99);
    std::printf("  ratio : median %7.2fx      p99 %7.2fx   (target: median <= 1.20x) %s\n",
                b.median / r.median, b.p99 / r.p99, b.median <= 1.2 * r.median ? "met" : "missed");
    std::printf("  allocations on the audio path: %llu\n", (unsigned long long)allocations);
    return allocations == 0 ? 0 : 2;
}
