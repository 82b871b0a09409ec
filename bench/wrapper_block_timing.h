// One block through a wrapper as the stand-in DAW calls it, against the bare one-byte round
// trip between two processes in the same run: the rounds on a DAW audio thread under the host
// audio thread's scheduling, the allocations the block made on that thread, and the printed
// medians, 99th percentiles and ratios. Include it (after thread_allocation_count.h) in one
// source file of a benchmark executable.
#pragma once

#include "bench/bench_support.h"
#include "bench/thread_allocation_count.h"
#include "host/common/audio_thread_policy.h"
#include "tests/daw/daw_audio_thread.h"

#include <cstdio>
#include <vector>

namespace kelvarine::bench {

inline constexpr double kWrapperMedianTarget = 1.2;
inline constexpr double kWrapperP99Target = 1.5;

// Runs block() kWarmup + kRounds times, each followed by a bare round trip, and prints the
// comparison under title; where names the entry whose allocations are counted. False when a
// round trip failed.
template <class BlockFn>
bool timeWrapperBlocks(const char* title, const char* where, CopyHost& bare, BlockFn&& block) {
    std::vector<double> blocks, trips;
    blocks.reserve(kRounds);
    trips.reserve(kRounds);
    long long allocations = 0;
    bool ok = true;
    daw::DawAudioThread audio;
    audio.run([&] {
        setRealTimeAudioThreadPolicy();
        for (int round = 0; round < kWarmup + kRounds && ok; ++round) {
            const auto t0 = Clock::now();
            tCounting = true;
            const long long before = gAllocations.load();
            block();
            const long long made = gAllocations.load() - before;
            tCounting = false;
            const auto t1 = Clock::now();
            ok = bareRoundTrip(bare.fd());
            const auto t2 = Clock::now();
            if (round >= kWarmup) {
                blocks.push_back(microseconds(t0, t1));
                trips.push_back(microseconds(t1, t2));
                allocations += made;
            }
        }
    });
    if (!ok) {
        return false;
    }
    const Stats b = stats(blocks), t = stats(trips);
    std::printf("%s (%d rounds)\n", title, kRounds);
    printTiming("wrapper", b, 1);
    printTiming("round trip", t, 1, "   (bare one-byte round trip, the floor)");
    std::printf("  ratio       : median %.2fx (target <= %.1fx)   p99 %.2fx (target <= %.1fx)\n",
                b.median / t.median, kWrapperMedianTarget, b.p99 / t.p99, kWrapperP99Target);
    std::printf("  allocations inside %s: %lld (target 0)\n", where, allocations);
    return true;
}

} // namespace kelvarine::bench
