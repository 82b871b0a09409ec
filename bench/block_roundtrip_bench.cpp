// One audio block's round trip through the shared-memory region and the one-byte handshake
// (the plug-in side writes a 64-frame stereo block and its header, sends 'P', a host process
// copies inputs to outputs and answers 'A', the plug-in side reads the outputs), measured
// against the bare one-byte socket round trip between the same two processes in the same run.
// Prints median and 99th percentile of both and their ratios, and the allocations made on the
// plug-in side's audio path (there must be none). Target: block at most 1.2x bare at the
// median.
#include "bench/roundtrip_support.h"
#include "core/audio_sync_channel.h"
#include "core/messages.h"
#include "core/shm_region.h"
#include "platform/darwin/socket.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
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

namespace {

using namespace kelvarine;
using namespace kelvarine::bench;
using Clock = std::chrono::steady_clock;

constexpr int kFrames = 64;
constexpr int kChannels = 2;
constexpr int kWarmup = 2000;
constexpr int kRounds = 20000;

// The host process: opens the region by name and serves blocks by copying inputs to outputs.
int serveHost(int fd, const char* regionName) {
    ShmAudioRegion region;
    if (!region.open(regionName))
        return 1;
    AudioSyncChannel audio;
    audio.attach(fd);
    std::atomic<bool> stop{false};
    serveAudioBlocks(audio, stop, [&] {
        BridgeShmHeader* h = region.header();
        const int frames = clampFrames(loadOnce(h->numSamples));
        int channels = 0;
        const int buses = clampBusCount(loadOnce(h->numInputBuses));
        for (int b = 0; b < buses; ++b)
            channels += clampSlotCount(loadOnce(h->inputBusChannels[b]));
        channels = clampSlotCount(channels);
        for (int c = 0; c < channels; ++c)
            std::memcpy(region.outputSlot(c), region.inputSlot(c), size_t(frames) * sizeof(float));
        h->outputSilenceFlags = 0;
        h->numOutputEvents = 0;
        h->numOutputParamChanges = 0;
        h->latencySamples = 0;
    });
    return 0;
}

} // namespace

int main() {
    std::atomic<uint64_t> counter{1};
    ShmAudioRegion region;
    if (!region.createNext("/klbench_", counter)) {
        std::fprintf(stderr, "cannot create the region\n");
        return 1;
    }
    int fds[2];
    if (darwin::socketPairCloexec(fds) != 0)
        return 1;
    const pid_t host = ::fork();
    if (host == 0) {
        ::close(fds[0]);
        ::_exit(serveHost(fds[1], region.name.c_str()));
    }
    ::close(fds[1]);
    AudioSyncChannel audio;
    audio.attach(fds[0]);

    float in[kChannels][kFrames], out[kChannels][kFrames] = {};
    for (int c = 0; c < kChannels; ++c)
        for (int i = 0; i < kFrames; ++i)
            in[c][i] = std::sin(float(i + c * kFrames) * 0.1f);

    std::vector<double> block, bare;
    block.reserve(kRounds);
    bare.reserve(kRounds);
    bool ok = true;
    for (int i = 0; i < kWarmup && ok; ++i)
        ok = blockRoundTrip(region, audio, in, out) && bareRoundTrip(fds[0]);
    ok = ok && std::memcmp(in, out, sizeof in) == 0;

    const uint64_t allocationsBefore = gAllocations.load();
    for (int i = 0; i < kRounds && ok; ++i) {
        // Interleaved, so that both see the same machine state.
        auto t0 = Clock::now();
        ok = blockRoundTrip(region, audio, in, out);
        auto t1 = Clock::now();
        ok = ok && bareRoundTrip(fds[0]);
        auto t2 = Clock::now();
        block.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        bare.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
    const uint64_t allocations = gAllocations.load() - allocationsBefore;

    audio.close();
    int status = 0;
    ::waitpid(host, &status, 0);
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
