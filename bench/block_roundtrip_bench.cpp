// One audio block's round trip through the shared-memory region and the one-byte handshake
// (the plug-in side writes a 64-frame stereo block and its header, sends 'P', a host process
// copies inputs to outputs and answers 'A', the plug-in side reads the outputs), measured
// against the bare blocking one-byte socket round trip between the same two processes in the
// same run. The block goes once with each length of the answer spin (0: straight into the
// timed receive), interleaved, so the table shows what the spin buys at the median and costs at
// the 99th percentile; then again with both processes on one core, where the host runs only
// when the waiting side gives the core up. Prints medians and 99th percentiles, the ratios to the
// bare round trip, and the allocations made on the plug-in side's audio path (there must be none).
// Targets, for the channel's own spin: block at most 1.0x bare at the median and 1.3x at the 99th
// percentile.
#include "bench/bench_support.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sched.h>
#include <vector>

namespace {

std::atomic<uint64_t> gAllocations{0};

} // namespace

void* operator new(std::size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using namespace kelvarine;
using namespace kelvarine::bench;

// The spins compared; the channel's own is one of them.
constexpr std::array<long, 7> kSpinsUs{0, 10, 20, 30, 50, 80, 120};

// One table: the bare round trip and the block once with each spin, interleaved so that all see
// the same machine state. The channel's spin against the bare round trip and against no spin,
// with targets (when given) for the first; false when a round trip failed or allocated.
bool compareSpins(CopyHost& host, const char* title, const Target* target) {
    Block in, out = {};
    for (int c = 0; c < kChannels; ++c) {
        for (int i = 0; i < kFrames; ++i) {
            in[c][i] = std::sin(float(i + c * kFrames) * 0.1f);
        }
    }
    const long ownSpin = long(AudioSyncChannel::kAnswerSpin.count());
    std::vector<double> bare;
    std::array<std::vector<double>, kSpinsUs.size()> block;
    bare.reserve(kRounds);
    for (auto& series : block) {
        series.reserve(kRounds);
    }

    DawAudioThreadScope daw;
    bool ok = true;
    for (int i = 0; i < kWarmup && ok; ++i) {
        for (long spin : kSpinsUs) {
            host.client.link.audio.setAnswerSpin(std::chrono::microseconds(spin));
            ok = ok && blockRoundTrip(host.client, in, out);
        }
        ok = ok && bareRoundTrip(host.fd());
    }
    ok = ok && std::memcmp(in, out, sizeof in) == 0;

    const uint64_t allocationsBefore = gAllocations.load();
    for (int i = 0; i < kRounds && ok; ++i) {
        auto t0 = Clock::now();
        ok = bareRoundTrip(host.fd());
        bare.push_back(microseconds(t0, Clock::now()));
        for (size_t s = 0; s < kSpinsUs.size() && ok; ++s) {
            host.client.link.audio.setAnswerSpin(std::chrono::microseconds(kSpinsUs[s]));
            t0 = Clock::now();
            ok = blockRoundTrip(host.client, in, out);
            block[s].push_back(microseconds(t0, Clock::now()));
        }
    }
    const uint64_t allocations = gAllocations.load() - allocationsBefore;
    host.client.link.audio.setAnswerSpin(AudioSyncChannel::kAnswerSpin);
    if (!ok) {
        std::fprintf(stderr, "a round trip failed\n");
        return false;
    }

    const Stats r = stats(bare);
    std::printf("%s, %d rounds\n", title, kRounds);
    printTiming("bare", r, 2, "   (blocking send and receive)");
    Stats own{}, none{};
    for (size_t s = 0; s < kSpinsUs.size(); ++s) {
        const Stats b = stats(block[s]);
        char label[32];
        std::snprintf(label, sizeof label, "spin %3ld us", kSpinsUs[s]);
        char note[96];
        std::snprintf(note, sizeof note, "   block / bare: median %5.2fx  p99 %5.2fx%s",
                      b.median / r.median, b.p99 / r.p99,
                      kSpinsUs[s] == ownSpin ? "  (the channel's)" : "");
        printTiming(label, b, 2, note);
        if (kSpinsUs[s] == ownSpin) {
            own = b;
        }
        if (kSpinsUs[s] == 0) {
            none = b;
        }
    }
    if (target != nullptr) {
        printTargets("block / bare", own, r, *target);
    }
    std::printf("  the channel's spin against none: median %5.2fx   p99 %5.2fx\n",
                own.median / none.median, own.p99 / none.p99);
    std::printf("  allocations on the audio path: %llu\n", (unsigned long long)allocations);
    return allocations == 0;
}

// Puts this process and the copying host on the first core this process may use.
bool shareOneCore(const CopyHost& host) {
    cpu_set_t mine;
    if (::sched_getaffinity(0, sizeof mine, &mine) != 0) {
        return false;
    }
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &mine)) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            return ::sched_setaffinity(0, sizeof one, &one) == 0 &&
                   ::sched_setaffinity(host.pid(), sizeof one, &one) == 0;
        }
    }
    return false;
}

} // namespace

int main() {
    // Under the host audio thread's scheduling, as the plug-in side's loop.
    CopyHost host;
    if (!host.start("/klbench_", &setRealTimeAudioThreadPolicy)) {
        std::fprintf(stderr, "cannot start the copying host\n");
        return 1;
    }
    const Target target{1.0, 1.3};
    if (!compareSpins(host,
                      "audio block round trip through a copying host (64 frames, stereo, 32-bit)",
                      &target)) {
        return 2;
    }
    // Both ends on one core: the host can only run while the plug-in side yields its core, so
    // a spin must not keep it waiting.
    if (!shareOneCore(host)) {
        std::fprintf(stderr, "cannot put both ends on one core\n");
        return 1;
    }
    std::printf("\n");
    return compareSpins(host, "the same with both ends on one core", nullptr) ? 0 : 2;
}
