// One 64-frame stereo block through KelvarineHost in "vst2" mode with the fixture gain effect,
// against the same block processed by the fixture's processReplacing in this process and
// against the bare one-byte round trip to the same host process, in the same run. Prints the
// medians and 99th percentiles, the host's overhead per block (round trip less the in-process
// processing), block / bare, copying host / bare and VST 2 / copying host with their targets
// (the copying host only copies inputs to outputs: the floor of any host), and the heap
// allocations the host's audio thread made while it served the timed blocks, counted by a
// build of the host made for this benchmark (there must be none).
#include "bench/bench_support.h"
#include "core/host_client.h"
#include "host/common/audio_thread_policy.h"
#include "platform/vst2/entry.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <vector>

namespace {

using namespace kelvarine;
using namespace kelvarine::bench;

// Medians and 99th percentiles: the block through the host and through the copying host
// against the bare round trip, and the host against the copying host.
constexpr Target kBlockTarget{1.1, 1.3};
constexpr Target kCopyingTarget{1.05, 1.3};
constexpr Target kToCopyingTarget{1.1, 1.3};

const std::string kGainFixture = std::string(KELVARINE_FIXTURE_DIR) + "/KLGainVst2.vst";
const std::string kGainBinary = kGainFixture + "/Contents/MacOS/KLGainVst2";
const std::string kHost =
    std::string(KELVARINE_BUNDLE_DIR) + "/KelvarineHost.app/Contents/MacOS/KelvarineHost";
const std::string kCountingHost =
    std::string(KELVARINE_BENCH_BUNDLE_DIR) + "/KelvarineHost.app/Contents/MacOS/KelvarineHost";

// A host with the gain effect set up, switched on and processing.
bool launchGainHost(HostClient& host, const std::string& hostPath) {
    return launchProcessingHost<Vst2InitRequest, Vst2SetupProcessingRequest>(
        host, hostPath, "vst2", kVst2ShmPrefix, kGainFixture, "KLGainVst2");
}

// The fixture loaded into this process, as a host would call it.
VstIntPtr quietHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    switch (opcode) {
    case audioMasterVersion:
        return 2400;
    case audioMasterGetSampleRate:
        return 48000;
    case audioMasterGetBlockSize:
        return kFrames;
    default:
        return 0;
    }
}

AEffect* loadInProcess() {
    void* image = dlopen(kGainBinary.c_str(), RTLD_NOW | RTLD_LOCAL);
    vst2::EntryPoint entry = vst2::findEntryPoint(image);
    if (!entry) {
        return nullptr;
    }
    AEffect* e = entry.proc(&quietHost);
    if (e == nullptr || e->magic != kEffectMagic) {
        return nullptr;
    }
    e->dispatcher(e, effOpen, 0, 0, nullptr, 0);
    e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
    e->dispatcher(e, effSetBlockSize, 0, kFrames, nullptr, 0);
    e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0);
    e->dispatcher(e, effStartProcess, 0, 0, nullptr, 0);
    return e;
}

} // namespace

int main() {
    float in[kChannels][kFrames], out[kChannels][kFrames] = {}, local[kChannels][kFrames] = {};
    fillRamp(in);
    float* inPtrs[kChannels] = {in[0], in[1]};
    float* localPtrs[kChannels] = {local[0], local[1]};

    // Forked before any thread of this process exists; under the same scheduling as the host's
    // audio thread.
    CopyHost copy;
    if (!copy.start("/klv2bench_", &setRealTimeAudioThreadPolicy)) {
        std::fprintf(stderr, "cannot start the copying host\n");
        return 1;
    }
    float copied[kChannels][kFrames] = {};

    AEffect* effect = loadInProcess();
    if (effect == nullptr) {
        std::fprintf(stderr, "cannot load %s in process\n", kGainBinary.c_str());
        return 1;
    }
    HostClient host;
    if (!launchGainHost(host, kHost)) {
        return 1;
    }
    const auto process = [&] { effect->processReplacing(effect, inPtrs, localPtrs, kFrames); };
    if (!warmUpHost(host, process, in, out, local, &copy, &copied)) {
        return 1;
    }
    HostTimings t;
    const bool timed = timeHostBlocks(host, process, in, out, t, &copy, &copied);
    host.stop();
    if (!timed) {
        return 1;
    }
    uint64_t totalAllocations = 0;
    const long long allocations = countHostAllocations(
        [](HostClient& counted) { return launchGainHost(counted, kCountingHost); }, in, out,
        totalAllocations);

    const Stats b = stats(t.block), r = stats(t.bare), p = stats(t.inproc), o = stats(t.overhead),
                f = stats(t.floor);
    std::printf(
        "VST 2 block through the host (64 frames, stereo, 32-bit, fixture gain), %d rounds\n",
        kRounds);
    printTiming("host block", b, 2);
    printTiming("in process", p, 3);
    printTiming("overhead", o, 2, "   (host block less in-process)");
    printTiming("bare", r, 2);
    printTiming("copying host", f, 2);
    std::printf("  overhead / bare: median %5.2fx\n", o.median / r.median);
    printHostRatios("VST 2", b, f, r, kBlockTarget, kCopyingTarget, kToCopyingTarget);
    return reportHostAllocations(allocations, totalAllocations);
}
