// The VST 3 wrapper as a DAW meets it, loaded by the stand-in DAW over the gain fixture and
// running through KelvarineHost. Three measurements, each against its floor in the same run:
//   1. a 64-frame stereo block through the wrapper's process() (on the DAW's audio thread)
//      against the bare one-byte round trip between two processes, against the same block
//      through a process that only copies it, and against the same block handed straight to a
//      KelvarineHost over the same fixture (the host's part, so that wrapper / VST 3 host is
//      the plug-in side's own cost): medians and 99th percentiles and the ratios wrapper /
//      bare (targets 1.2x and 1.5x), copying host / bare, wrapper / copying host and wrapper /
//      VST 3 host (targets 1.05x at the median), and the heap allocations made inside
//      process() (target: none). Each round sends one block to each of four processes in turn,
//      so every timed block follows one to another process and finds its own process idle for
//      as long as the others do: a block timed right after a round trip to the same process
//      meets it still warm and runs faster (by a fifth or more on two busy cores);
//   2. the time from initialize to a ready instance (host spawned, REQ_INIT answered, buses
//      and parameters mirrored): median (target: under 50 ms);
//   3. how many instances one audio thread runs at 64 frames / 48 kHz, one after another as on
//      one track, with no cycle over the 1.33 ms deadline for 10 s, the process pinned to two
//      cores (target: 16 or more). KELVARINE_BENCH_SECONDS shortens each trial.
#include "bench/bench_support.h"
#include "bench/thread_allocation_count.h"
#include "host/common/audio_thread_policy.h"
#include "tests/daw/daw_audio_thread.h"
#include "tests/daw/vst3_daw_plugin.h"
#include "tests/fixtures/vst3/fixture_ids.h"

#include <sched.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kelvarine;
using namespace kelvarine::bench;
using namespace Steinberg;
namespace fx = kelvarine::fixtures::vst3;

const std::string kBridge = std::string(KELVARINE_FIXTURE_DIR) + "/KLGainFxBridge.vst3";
const std::string kGainFixture = std::string(KELVARINE_FIXTURE_DIR) + "/" + fx::kGainFxBundle;
const std::string kHost =
    std::string(KELVARINE_BUNDLE_DIR) + "/KelvarineHost.app/Contents/MacOS/KelvarineHost";
constexpr double kRate = 48000.0;
constexpr double kMedianTarget = 1.2;
constexpr double kP99Target = 1.5;
// The wrapper against the copying host and against the fixture's own host.
constexpr double kToCopyingTarget = 1.05;
constexpr double kReadyTargetMs = 50.0;
constexpr int kInstanceTarget = 16;
constexpr int kReadyRuns = 20;

struct Wrapper {
    std::unique_ptr<daw::Vst3DawInstance> plugin;
};

// A ready, processing instance over the gain fixture; the time initialize took in ms.
Wrapper openGain(const std::shared_ptr<vst3::Module>& module, double* readyMs = nullptr) {
    Wrapper w;
    std::string error;
    w.plugin = daw::Vst3DawInstance::create(module, fx::kGainFxCid, error);
    if (!w.plugin) {
        std::fprintf(stderr, "cannot create the wrapper: %s\n", error.c_str());
        return w;
    }
    const auto start = Clock::now();
    const tresult init = w.plugin->initialize();
    // Ready: the description the host sent is mirrored.
    const bool ready = init == kResultOk &&
                       w.plugin->component()->getBusCount(Vst::kAudio, Vst::kOutput) == 1 &&
                       w.plugin->controller()->getParameterCount() == fx::kGainFxParamCount;
    const auto end = Clock::now();
    if (!ready) {
        std::fprintf(stderr, "the wrapper did not become ready\n");
        w.plugin.reset();
        return w;
    }
    if (readyMs != nullptr) {
        *readyMs = microseconds(start, end) / 1000.0;
    }
    if (w.plugin->setup(kRate, kFrames) != kResultOk || w.plugin->setActive(true) != kResultOk ||
        w.plugin->setProcessing(true) != kResultOk) {
        std::fprintf(stderr, "cannot start processing\n");
        w.plugin.reset();
    }
    return w;
}

bool pinToTwoCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(0, &set);
    CPU_SET(1, &set);
    return ::sched_setaffinity(0, sizeof(set), &set) == 0;
}

double trialSeconds() {
    const char* s = std::getenv("KELVARINE_BENCH_SECONDS");
    const double v = s != nullptr ? std::atof(s) : 0.0;
    return v > 0 ? v : 10.0;
}

// ---- 1. one block against the bare round trip ----

// The block straight to a KelvarineHost over the gain fixture, as the wrapper's host gets it.
bool launchGainHost(HostClient& host) {
    return launchProcessingHost<Vst3InitRequest, Vst3SetupProcessingRequest>(
        host, kHost, "vst3", kVst3ShmPrefix, kGainFixture, "KLGainFx");
}

int measureBlocks(const std::shared_ptr<vst3::Module>& module, CopyHost& copyingHost,
                  CopyHost& bare) {
    Wrapper w = openGain(module);
    if (!w.plugin) {
        return 1;
    }
    HostClient host;
    if (!launchGainHost(host)) {
        return 1;
    }
    daw::Vst3DawInstance& p = *w.plugin;
    for (int c = 0; c < kChannels; ++c) {
        for (int i = 0; i < kFrames; ++i) {
            p.inputs.channel32(0, c)[i] = float(i + 1 + c * kFrames) / 256.0f;
        }
    }
    std::vector<double> block, trip, copying, direct;
    for (auto* series : {&block, &trip, &copying, &direct}) {
        series->reserve(kRounds);
    }
    Block in, copied, hosted;
    fillRamp(in);
    long long allocations = 0;
    bool ok = true;
    daw::DawAudioThread audio;
    audio.run([&] {
        setRealTimeAudioThreadPolicy();
        for (int round = 0; round < kWarmup + kRounds && ok; ++round) {
            // The wrapper's host, the copying host, the fixture's own host, the bare round
            // trip's process: each block follows one to another process.
            const auto t0 = Clock::now();
            tCounting = true;
            const long long before = gAllocations.load();
            p.process(kFrames);
            const long long made = gAllocations.load() - before;
            tCounting = false;
            const auto t1 = Clock::now();
            ok = blockRoundTrip(copyingHost.client, in, copied);
            const auto t2 = Clock::now();
            ok = ok && blockRoundTrip(host, in, hosted);
            const auto t3 = Clock::now();
            ok = ok && bareRoundTrip(bare.fd());
            const auto t4 = Clock::now();
            if (round >= kWarmup) {
                block.push_back(microseconds(t0, t1));
                copying.push_back(microseconds(t1, t2));
                direct.push_back(microseconds(t2, t3));
                trip.push_back(microseconds(t3, t4));
                allocations += made;
            }
        }
    });
    host.stop();
    const float expected = 0.5f * (1.0f / 256.0f);
    if (!ok || p.outputs.channel32(0, 0)[0] != expected || hosted[0][0] != expected) {
        std::fprintf(stderr, "the blocks did not come back processed\n");
        return 1;
    }
    const Stats b = stats(block), t = stats(trip), f = stats(copying), h = stats(direct);
    std::printf("A 64-frame stereo block through the wrapper's process() (%d rounds)\n", kRounds);
    printTiming("wrapper", b, 1);
    printTiming("VST 3 host", h, 1, "   (the same block straight to KelvarineHost)");
    printTiming("round trip", t, 1, "   (bare one-byte round trip, the floor)");
    printTiming("copying host", f, 1, "   (the same block through a process that only copies)");
    printHostRatios("wrapper", b, f, t, Target{kMedianTarget, kP99Target}, Target{1.05, 1.3},
                    Target{kToCopyingTarget, 1.3});
    printTargets("wrapper / VST 3 host", b, h, Target{kToCopyingTarget, 1.3});
    printTargets("VST 3 host / copying", h, f, Target{1.1, 1.3});
    std::printf("  allocations inside process(): %lld (target 0)\n\n", allocations);
    return 0;
}

// ---- 2. initialize to ready ----

int measureReady(const std::shared_ptr<vst3::Module>& module) {
    std::vector<double> ms;
    for (int i = 0; i < kReadyRuns; ++i) {
        double t = 0;
        Wrapper w = openGain(module, &t);
        if (!w.plugin) {
            return 1;
        }
        ms.push_back(t);
    }
    const Stats s = stats(ms);
    std::printf("From initialize to a ready instance (%d launches)\n", kReadyRuns);
    std::printf("  ready       : median %.1f ms   p99 %.1f ms (target: median < %.0f ms)\n\n",
                s.median, s.p99, kReadyTargetMs);
    return 0;
}

// ---- 3. instances on one audio thread ----

// Runs n instances one after another every 1.33 ms for the trial; the cycles over the deadline.
long long overDeadline(const std::shared_ptr<vst3::Module>& module, int n, double seconds) {
    std::vector<Wrapper> instances;
    for (int i = 0; i < n; ++i) {
        instances.push_back(openGain(module));
        if (!instances.back().plugin) {
            return -1;
        }
        instances.back().plugin->inputs.fill(0.25);
    }
    const auto period = std::chrono::nanoseconds(int64_t(1e9 * kFrames / kRate));
    long long late = 0;
    daw::DawAudioThread audio;
    audio.run(
        [&] {
            setRealTimeAudioThreadPolicy();
            // A short warm-up, then the timed cycles.
            for (int i = 0; i < 200; ++i) {
                for (auto& w : instances) {
                    w.plugin->process(kFrames);
                }
            }
            auto next = Clock::now();
            const auto end = next + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(seconds));
            while (next < end) {
                const auto deadline = next + period;
                for (auto& w : instances) {
                    w.plugin->process(kFrames);
                }
                if (Clock::now() > deadline) {
                    ++late;
                }
                next = deadline;
                std::this_thread::sleep_until(next);
            }
        },
        std::chrono::milliseconds(int64_t(seconds * 1000) + 60000));
    return late;
}

int measureInstances(const std::shared_ptr<vst3::Module>& module) {
    const double seconds = trialSeconds();
    std::printf("Instances on one audio thread at %d frames / %.0f Hz, %.0f s per trial, pinned "
                "to 2 cores%s\n",
                kFrames, kRate, seconds, pinToTwoCores() ? "" : " (pinning failed)");
    int best = 0;
    for (int n : {4, 8, 12, 16, 20, 24, 32}) {
        const long long late = overDeadline(module, n, seconds);
        if (late < 0) {
            return 1;
        }
        std::printf("  %2d instances: %lld cycles over the deadline\n", n, late);
        if (late > 0) {
            break;
        }
        best = n;
    }
    std::printf("  instances without a late cycle: %d (target >= %d)\n", best, kInstanceTarget);
    return 0;
}

} // namespace

int main() {
    // The floors: forked before any thread exists, under the host audio thread's scheduling.
    CopyHost copying, bare;
    if (!copying.start("/klwbench_", &setRealTimeAudioThreadPolicy) ||
        !bare.start("/klwbare_", &setRealTimeAudioThreadPolicy)) {
        std::fprintf(stderr, "cannot start the copying processes\n");
        return 1;
    }
    std::string error;
    auto module = daw::loadVst3Bundle(kBridge, error);
    if (!module) {
        std::fprintf(stderr, "cannot load %s: %s\n", kBridge.c_str(), error.c_str());
        return 1;
    }
    if (measureBlocks(module, copying, bare) != 0 || measureReady(module) != 0 ||
        measureInstances(module) != 0) {
        return 1;
    }
    return 0;
}
