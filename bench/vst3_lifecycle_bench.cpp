// The life of a VST 3 instance as a scanning or auditioning DAW drives it: create, initialize,
// terminate and release, in a loop. Three series in the same run, medians per cycle:
//   1. the floor: a bare spawn and wait of the host executable with no plug-in (it prints its
//      usage and ends);
//   2. the gain fixture loaded directly (the same cycle with no bridge);
//   3. the wrapper over the same fixture (host started, REQ_INIT, REQ_SHUTDOWN, host reaped),
//      with the time of each step of the cycle.
// Prints the ratios wrapper / floor (target: 3x or less) and wrapper / direct.
// KELVARINE_BENCH_CYCLES sets the cycles per series (default 60).
#include "bench/bench_support.h"
#include "tests/daw/vst3_daw_plugin.h"
#include "tests/fixtures/vst3/fixture_ids.h"

#include <spawn.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace kelvarine;
using namespace kelvarine::bench;
using namespace Steinberg;
namespace fx = kelvarine::fixtures::vst3;

const std::string kBridge = std::string(KELVARINE_FIXTURE_DIR) + "/KLGainFxBridge.vst3";
const std::string kDirect = std::string(KELVARINE_FIXTURE_DIR) + "/KLGainFx.vst3";
const std::string kHost =
    std::string(KELVARINE_BUNDLE_DIR) + "/KelvarineHost.app/Contents/MacOS/KelvarineHost";
constexpr double kFloorTarget = 3.0;

int cycles() {
    const char* text = std::getenv("KELVARINE_BENCH_CYCLES");
    const int n = text != nullptr ? std::atoi(text) : 0;
    return n > 0 ? std::min(n, 10000) : 60;
}

// One spawn of the host with no arguments and the wait for its end; false when it failed.
bool spawnHostBare() {
    std::string path = kHost;
    char* argv[] = {path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Its usage text goes nowhere.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const bool spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!spawned) {
        return false;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

// The steps of one cycle, in microseconds.
struct Cycle {
    double create = 0, initialize = 0, terminate = 0, release = 0;
    double total() const { return create + initialize + terminate + release; }
};

// One create, initialize, terminate and release of the gain class of the module.
bool runCycle(const std::shared_ptr<vst3::Module>& module, Cycle& c) {
    std::string error;
    const auto t0 = Clock::now();
    auto plugin = daw::Vst3DawInstance::create(module, fx::kGainFxCid, error);
    const auto t1 = Clock::now();
    if (!plugin || plugin->initialize() != kResultOk) {
        std::fprintf(stderr, "cannot initialize: %s\n", error.c_str());
        return false;
    }
    const auto t2 = Clock::now();
    plugin->terminate();
    const auto t3 = Clock::now();
    plugin.reset();
    const auto t4 = Clock::now();
    c = {microseconds(t0, t1), microseconds(t1, t2), microseconds(t2, t3), microseconds(t3, t4)};
    return true;
}

double median(std::vector<double> v) {
    return v.empty() ? 0 : stats(v).median;
}

// The medians of a series of cycles (the total's median, not the sum of the steps' medians).
struct Series {
    std::vector<double> create, initialize, terminate, release, total;
    void add(const Cycle& c) {
        create.push_back(c.create);
        initialize.push_back(c.initialize);
        terminate.push_back(c.terminate);
        release.push_back(c.release);
        total.push_back(c.total());
    }
};

bool runSeries(const std::string& bundle, int n, Series& out) {
    std::string error;
    auto module = daw::loadVst3Bundle(bundle, error);
    if (!module) {
        std::fprintf(stderr, "cannot load %s: %s\n", bundle.c_str(), error.c_str());
        return false;
    }
    Cycle c;
    for (int i = 0; i < 3; ++i) { // warm-up: the page cache, the loader's first relocations
        if (!runCycle(module, c)) {
            return false;
        }
    }
    for (int i = 0; i < n; ++i) {
        if (!runCycle(module, c)) {
            return false;
        }
        out.add(c);
    }
    return true;
}

} // namespace

int main() {
    const int n = cycles();
    std::vector<double> floor;
    for (int i = 0; i < 3; ++i) {
        spawnHostBare();
    }
    for (int i = 0; i < n; ++i) {
        const auto start = Clock::now();
        if (!spawnHostBare()) {
            std::fprintf(stderr, "cannot spawn %s\n", kHost.c_str());
            return 1;
        }
        floor.push_back(microseconds(start, Clock::now()));
    }
    Series direct, wrapper;
    if (!runSeries(kDirect, n, direct) || !runSeries(kBridge, n, wrapper)) {
        return 1;
    }

    const double floorMedian = median(floor);
    const double directMedian = median(direct.total);
    const double wrapperMedian = median(wrapper.total);
    std::printf("VST 3 instance life cycle (create, initialize, terminate, release), %d cycles:\n",
                n);
    std::printf("  %-34s: median %9.1f us\n", "floor: host spawn and wait", floorMedian);
    std::printf("  %-34s: median %9.1f us\n", "gain fixture loaded directly", directMedian);
    std::printf("  %-34s: median %9.1f us\n", "wrapper over the gain fixture", wrapperMedian);
    std::printf("    %-32s: median %9.1f us\n", "create", median(wrapper.create));
    std::printf("    %-32s: median %9.1f us\n", "initialize (spawn, REQ_INIT)",
                median(wrapper.initialize));
    std::printf("    %-32s: median %9.1f us\n", "terminate (REQ_SHUTDOWN, reap)",
                median(wrapper.terminate));
    std::printf("    %-32s: median %9.1f us\n", "release", median(wrapper.release));
    const double toFloor = wrapperMedian / floorMedian;
    std::printf("  %-34s: %6.2fx   (target <= %.2fx) %s\n", "wrapper / floor", toFloor,
                kFloorTarget, toFloor <= kFloorTarget ? "met" : "missed");
    std::printf("  %-34s: %6.2fx\n", "wrapper / direct", wrapperMedian / directMedian);
    return 0;
}
