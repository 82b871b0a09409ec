// What keeping the DAW side's parameter values right costs.
//   1. A state load through the bridge on a plug-in of 2,000 parameters (the gain fixture with
//      extra parameters, through KelvarineHost): the load a DAW makes when it reopens a
//      project (REQ_SET_STATE, then REQ_SET_CONTROLLER_STATE with the component state) with
//      the refresh that follows it in the wrapper (one REQ_GET_PARAM_VALUES whose values go
//      into the wrapper's parameter cache) against the same load without it: medians and the
//      ratio (target 1.2x). Beside it, the same load on the fixture loaded directly and the
//      plug-in's own reading of every value there (getParamNormalized for each parameter, what
//      any DAW pays when it reads the values after a load): the part of the refresh that the
//      bridge cannot take away.
//   2. The VST 3 wrapper's parameter cache while the main thread rebuilds lists of 10,000 and
//      262,144 parameters again and again: the longest time the audio thread spends setting a
//      value (as each incoming parameter point of a block does), against the same audio thread
//      with no rebuild. The audio thread never waits for the rebuild: both maxima stay in the
//      microseconds, far below a 64-frame block (1.33 ms).
// KELVARINE_BENCH_SECONDS shortens part 2's trials. Figures are indicative on a shared machine.
#include "core/bridge_manifest.h"
#include "core/host_client.h"
#include "host/common/audio_thread_policy.h"
#include "plugins/vst3/param_cache.h"
#include "tests/daw/vst3_daw_plugin.h"
#include "tests/fixtures/vst3/fixture_ids.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kelvarine;
namespace fx = kelvarine::fixtures::vst3;
using Clock = std::chrono::steady_clock;

constexpr int kParams = 2000;
constexpr int kLoads = 300;
constexpr double kLoadTarget = 1.2;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double microsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// ---- 1. State load with and without the refresh ----

// The same load on the fixture loaded directly, and the reading of every value after it.
struct DirectLoad {
    double load = 0, readAll = 0;
};

bool directLoad(const std::vector<uint8_t> (&states)[2], DirectLoad& out) {
    std::string error;
    const std::string bundle = std::string(KELVARINE_FIXTURE_DIR) + "/" + fx::kGainFxBundle;
    auto module = daw::loadVst3Bundle(bundle, error);
    auto plugin = module ? daw::Vst3DawInstance::create(module, fx::kGainFxCid, error) : nullptr;
    if (!plugin || plugin->initialize() != Steinberg::kResultOk || !plugin->controller()) {
        std::fprintf(stderr, "cannot load the gain fixture directly: %s\n", error.c_str());
        return false;
    }
    Steinberg::Vst::IEditController& controller = *plugin->controller();
    std::vector<Steinberg::Vst::ParamID> ids;
    for (int32_t i = 0; i < controller.getParameterCount(); ++i) {
        Steinberg::Vst::ParameterInfo info{};
        if (controller.getParameterInfo(i, info) == Steinberg::kResultOk) {
            ids.push_back(info.id);
        }
    }
    std::vector<double> loads, reads;
    double sum = 0;
    for (int i = 0; i < kLoads; ++i) {
        auto start = Clock::now();
        if (plugin->setComponentState(states[i % 2]) != Steinberg::kResultOk ||
            plugin->setControllerComponentState(states[i % 2]) != Steinberg::kResultOk) {
            return false;
        }
        loads.push_back(microsSince(start));
        start = Clock::now();
        for (const Steinberg::Vst::ParamID id : ids) {
            sum += controller.getParamNormalized(id);
        }
        reads.push_back(microsSince(start));
    }
    plugin->terminate();
    out = {median(loads), median(reads)};
    return sum >= 0;
}

bool stateLoad() {
    setenv(fx::kExtraParamsEnv, std::to_string(kParams - fx::kGainFxParamCount).c_str(), 1);
    HostLaunchParams params;
    params.manifest.hostAppPath = KELVARINE_HOST_EXECUTABLE;
    params.format = "vst3";
    params.targetPath = std::string(KELVARINE_FIXTURE_DIR) + "/" + fx::kGainFxBundle;
    params.classId = fx::kGainFxCidHex;
    params.pluginName = "bench";
    HostClient host;
    HostAnswerTo<Vst3InitRequest> init;
    if (!host.launch<Vst3InitRequest>(params, {}, {}, &init) || !init.complete) {
        std::fprintf(stderr, "the host did not start over the gain fixture\n");
        return false;
    }
    Vst3ParamCache cache;
    cache.replace(init.reply.paramList);
    std::printf("state load through the bridge, %d parameters:\n", cache.count());

    std::vector<uint8_t> states[2] = {
        fx::makeGainFxState(0.25, fx::kModeInvert, false, 64, fx::kDefaultComponentOpaque),
        fx::makeGainFxState(0.75, fx::kModeNormal, true, 64, fx::kDefaultComponentOpaque)};
    auto load = [&](const std::vector<uint8_t>& state) {
        return host.send(Vst3SetStateRequest{state}).ok() &&
               host.send(Vst3SetControllerStateRequest{
                             Vst3SetControllerStateRequest::kComponentStateForController, state})
                   .ok();
    };
    auto refresh = [&] {
        const auto answer = host.send(GetParamValuesRequest{});
        return answer.ok() && answer.complete &&
               cache.applyValues(answer.reply) != Vst3ParamCache::Refresh::Mismatch;
    };
    std::vector<double> plain, refreshed;
    for (int i = 0; i < kLoads; ++i) {
        // Alternating, so that both see the same machine.
        auto start = Clock::now();
        if (!load(states[i % 2])) {
            return false;
        }
        plain.push_back(microsSince(start));
        start = Clock::now();
        if (!load(states[(i + 1) % 2]) || !refresh()) {
            return false;
        }
        refreshed.push_back(microsSince(start));
    }
    // What the refresh is made of: the bare round trip, and the values request alone.
    std::vector<double> pings, alone;
    for (int i = 0; i < kLoads; ++i) {
        auto start = Clock::now();
        if (!host.ping().ok()) {
            return false;
        }
        pings.push_back(microsSince(start));
        start = Clock::now();
        if (!refresh()) {
            return false;
        }
        alone.push_back(microsSince(start));
    }
    DirectLoad direct;
    if (!directLoad(states, direct)) {
        return false;
    }
    const double without = median(plain), with = median(refreshed);
    std::printf("  loaded directly: the load %.1f us, reading every value after it %.1f us\n",
                direct.load, direct.readAll);
    std::printf("  one round trip (REQ_PING): median %.1f us\n", median(pings));
    std::printf("  the refresh alone: median %.1f us (the plug-in's own reading %.1f us, one "
                "round trip, the rest %.1f us)\n",
                median(alone), direct.readAll,
                std::max(0.0, median(alone) - direct.readAll - median(pings)));
    std::printf("  without the refresh: median %.1f us\n", without);
    std::printf("  with the refresh:    median %.1f us\n", with);
    std::printf("  ratio %.2fx (target %.1fx): %s\n", with / without, kLoadTarget,
                with / without <= kLoadTarget ? "met" : "NOT met");
    host.stop();
    return true;
}

// ---- 2. The audio thread's longest wait while lists are rebuilt ----

Vst3ParamList listOf(int count) {
    Vst3ParamList list;
    list.params.resize(size_t(count));
    for (int i = 0; i < count; ++i) {
        Vst3ParamRecord& r = list.params[size_t(i)];
        r.id = uint32_t(i);
        const std::string number = std::to_string(i);
        r.title.append("Parameter ").append(number);
        r.shortTitle.append("P").append(number);
        r.units = "dB";
        r.value = 0.5;
    }
    return list;
}

struct Waits {
    double longestUs = 0;
    long sets = 0;
    int rebuilds = 0;
};

// An audio thread (real-time, as a DAW's) sets values (64 per simulated block, one block per
// 1.33 ms) while the main thread rebuilds the list (or does nothing) for the given time.
Waits audioWhileRebuilding(const Vst3ParamList& list, bool rebuild, double seconds) {
    Vst3ParamCache cache;
    cache.replace(list);
    const uint32_t count = uint32_t(list.params.size());
    std::atomic<bool> stop{false};
    Waits w;
    std::thread audio([&] {
        // Real-time, as a DAW's audio thread: what remains of its longest wait is the cache's.
        setRealTimeAudioThreadPolicy();
        uint32_t id = 0;
        auto next = Clock::now();
        while (!stop.load(std::memory_order_relaxed)) {
            for (int p = 0; p < 64; ++p) {
                const auto start = Clock::now();
                cache.setValue(id, 0.25);
                w.longestUs = std::max(w.longestUs, microsSince(start));
                ++w.sets;
                id = (id + 97) % count;
            }
            next += std::chrono::microseconds(1333);
            std::this_thread::sleep_until(next);
        }
    });
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        if (rebuild) {
            cache.replace(list);
            ++w.rebuilds;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    stop.store(true);
    audio.join();
    return w;
}

void rebuildWaits() {
    const char* env = std::getenv("KELVARINE_BENCH_SECONDS");
    const double seconds = env != nullptr ? std::max(0.2, std::atof(env)) : 3.0;
    std::printf("the audio thread's longest wait on the parameter cache (%.1f s each):\n", seconds);
    for (int count : {10000, 1 << 18}) {
        const Vst3ParamList list = listOf(count);
        const Waits idle = audioWhileRebuilding(list, false, seconds);
        const Waits busy = audioWhileRebuilding(list, true, seconds);
        std::printf("  %6d parameters: no rebuild %.1f us (%ld sets); %d rebuilds %.1f us (%ld "
                    "sets); ratio %.2fx\n",
                    count, idle.longestUs, idle.sets, busy.rebuilds, busy.longestUs, busy.sets,
                    idle.longestUs > 0 ? busy.longestUs / idle.longestUs : 0.0);
    }
}

} // namespace

int main() {
    const bool loaded = stateLoad();
    rebuildWaits();
    return loaded ? 0 : 1;
}
