// The VST 2 rack's costs, each against its floor in the same run:
// 1. One 64-frame stereo block through the VST 2 rack (loaded into this process as a DAW does,
//    with the fixture gain effect in its host), against the bare one-byte round trip to a
//    KelvarineHost process hosting the same effect, and against the same block through a
//    process that only copies it (the floor of any host), on a real-time audio thread as a
//    DAW's. Targets: rack / bare at most 1.2x and rack / copying host at most 1.05x at the
//    median; the ratios rack / bare, copying host / bare and rack / copying host are printed
//    with their 99th percentiles. The bare round trip goes to a process of its own, so each
//    timed block follows one to another process. The heap
//    allocations this process made during the rack's processing calls are counted (there must
//    be none).
// 2. Discovery over a generated tree of 2,000 bundles in nested vendor folders. Target: under
//    1 s.
#include "bench/bench_support.h"
#include "core/host_link.h"
#include "host/common/audio_thread_policy.h"
#include "platform/vst2/entry.h"
#include "rack/common/intel_plugin_discovery.h"
#include "rack/common/plugin_folders.h"
#include "rack/common/rack_envelope.h"
#include "tests/fixtures/vst2/fixture_ids.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// The process's heap allocations, counted by host_alloc_counter.cpp (linked in).
extern "C" uint64_t kelvarineAllocationCount();

namespace {

using namespace kelvarine;
using namespace kelvarine::bench;
namespace fs = std::filesystem;

namespace fx = fixtures::vst2;

constexpr double kTargetRatio = 1.2;
// The rack against the copying host: the plug-in side and the host together add at most this.
constexpr double kToCopyingTarget = 1.05;
// The gain fixture's chunk sets an output offset, so a block that really went through the
// host is told from one passed through.
constexpr float kOffset = 0.25f;
constexpr double kDiscoveryTargetMs = 1000;
constexpr int kVendors = 50;
constexpr int kBundlesPerVendor = 40; // 2,000 bundles

const std::string kGainFixture = std::string(KELVARINE_FIXTURE_DIR) + "/KLGainVst2.vst";
const std::string kRackTemplate = std::string(KELVARINE_BUNDLE_DIR) + "/KelvarineRackVst2.vst";
const std::string kHost =
    std::string(KELVARINE_BUNDLE_DIR) + "/KelvarineHost.app/Contents/MacOS/KelvarineHost";

VstIntPtr dawCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    switch (opcode) {
    case audioMasterVersion:
        return 2400;
    case audioMasterGetSampleRate:
        return 48000;
    case audioMasterGetBlockSize:
        return kFrames;
    default:
        return 0; // no time information: the block goes without a context
    }
}

// The gain fixture's state as its host reports it: the chunk flag, the chunk's length and the
// chunk (programs as at start, the output offset kOffset).
std::vector<uint8_t> gainState() {
    std::vector<uint8_t> chunk(fx::kChunkHeaderSize, 0);
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(chunk.data() + at, &v, 4); };
    auto putF = [&](size_t at, float v) { std::memcpy(chunk.data() + at, &v, 4); };
    put32(fx::kChunkMagicAt, fx::kChunkMagic);
    put32(fx::kChunkVersionAt, fx::kChunkVersion);
    put32(fx::kChunkProgramAt, 0);
    putF(fx::kChunkOffsetAt, kOffset);
    for (int p = 0; p < fx::kGainNumPrograms; ++p) {
        putF(fx::kChunkGainsAt + size_t(p) * 4, fx::kGainProgramValues[p]);
        std::strcpy(reinterpret_cast<char*>(chunk.data()) + fx::kChunkNamesAt + size_t(p) * 24,
                    fx::kGainProgramNames[p]);
    }
    put32(fx::kChunkExtraSizeAt, 0);
    Vst2StateReply state;
    state.isChunk = true;
    state.chunk = std::move(chunk);
    return encodeRecord(state);
}

// The effect rack (the template installed as "Kelvarine FX.vst" under folder) loaded as a DAW
// loads it, with the gain fixture restored into its slot.
AEffect* loadRack(const fs::path& folder) {
    const fs::path bundle = folder / "Kelvarine FX.vst";
    fs::copy(kRackTemplate, bundle, fs::copy_options::recursive);
    const std::string binary = (bundle / "Contents/MacOS/KelvarineRackVst2").string();
    void* image = ::dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
    vst2::EntryPoint entry = vst2::findEntryPoint(image);
    if (!entry) {
        return nullptr;
    }
    AEffect* e = entry.proc(&dawCallback);
    if (!e || e->magic != kEffectMagic) {
        return nullptr;
    }
    e->dispatcher(e, effOpen, 0, 0, nullptr, 0);
    e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, 48000.0f);
    e->dispatcher(e, effSetBlockSize, 0, kFrames, nullptr, 0);
    e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0);
    e->dispatcher(e, effStartProcess, 0, 0, nullptr, 0);
    RackEnvelope envelope;
    envelope.loaded = true;
    envelope.format = "vst2";
    envelope.targetPath = kGainFixture;
    envelope.pluginName = "KLGainVst2";
    envelope.innerState = gainState();
    std::vector<uint8_t> chunk = encodeRackEnvelope(envelope);
    if (e->dispatcher(e, effSetChunk, 0, VstIntPtr(chunk.size()), chunk.data(), 0) != 1) {
        return nullptr;
    }
    return e;
}

int blockBenchmark(const fs::path& folder, CopyHost& copy) {
    AEffect* rack = loadRack(folder);
    if (!rack) {
        std::fprintf(stderr, "cannot load the VST 2 rack with the gain fixture\n");
        return 1;
    }
    HostClient bare;
    if (!launchProcessingHost<Vst2InitRequest, Vst2SetupProcessingRequest>(
            bare, kHost, "vst2", kVst2ShmPrefix, kGainFixture, "KLGainVst2")) {
        return 1;
    }
    const int bareFd = bare.link.audio.sock.load();

    float in[kChannels][kFrames], out[kChannels][kFrames] = {};
    fillRamp(in);
    float* inPtrs[kChannels] = {in[0], in[1]};
    float* outPtrs[kChannels] = {out[0], out[1]};
    float copied[kChannels][kFrames] = {};
    uint64_t allocations = 0;
    auto rackBlock = [&] {
        const uint64_t before = kelvarineAllocationCount();
        rack->processReplacing(rack, inPtrs, outPtrs, kFrames);
        allocations += kelvarineAllocationCount() - before;
    };
    DawAudioThreadScope daw;
    for (int i = 0; i < kWarmup; ++i) {
        rackBlock();
        if (!bareRoundTrip(bareFd) || !blockRoundTrip(copy.client, in, copied)) {
            std::fprintf(stderr, "the bare round trip or the copying host failed\n");
            return 1;
        }
    }
    // Unity gain and the chunk's offset: a processed block gives back its input plus kOffset.
    for (int c = 0; c < kChannels; ++c) {
        for (int i = 0; i < kFrames; ++i) {
            if (out[c][i] != in[c][i] + kOffset) {
                std::fprintf(stderr, "the rack's block did not go through its host\n");
                return 1;
            }
        }
    }
    allocations = 0; // the timed blocks only
    std::vector<double> block, round, floor;
    block.reserve(kRounds);
    round.reserve(kRounds);
    floor.reserve(kRounds);
    for (int i = 0; i < kRounds; ++i) {
        const auto t0 = Clock::now();
        rackBlock();
        const auto t1 = Clock::now();
        bareRoundTrip(bareFd);
        const auto t2 = Clock::now();
        blockRoundTrip(copy.client, in, copied);
        const auto t3 = Clock::now();
        block.push_back(microseconds(t0, t1));
        round.push_back(microseconds(t1, t2));
        floor.push_back(microseconds(t2, t3));
    }
    const bool processed = out[1][kFrames - 1] == in[1][kFrames - 1] + kOffset;
    bare.stop();
    rack->dispatcher(rack, effClose, 0, 0, nullptr, 0);

    const Stats b = stats(block), r = stats(round), f = stats(floor);
    std::printf("VST 2 rack block (64 frames, stereo, 32-bit, fixture gain in the rack's host), "
                "%d rounds\n",
                kRounds);
    printTiming("rack block", b, 2);
    printTiming("bare", r, 2);
    printTiming("copying host", f, 2);
    printHostRatios("rack", b, f, r, Target{kTargetRatio, 1.3}, Target{1.05, 1.3},
                    Target{kToCopyingTarget, 1.3});
    std::printf("  allocations in the rack's process calls: %llu (target: 0) %s\n",
                static_cast<unsigned long long>(allocations), allocations == 0 ? "met" : "missed");
    if (!processed) {
        std::printf("  the last timed block did not go through the host\n");
    }
    return allocations == 0 && processed ? 0 : 1;
}

void writeBundle(const fs::path& bundle, const std::vector<uint8_t>& header, bool audioUnit) {
    const std::string stem = bundle.stem().string();
    fs::create_directories(bundle / "Contents/MacOS");
    std::ofstream(bundle / "Contents/MacOS" / stem, std::ios::binary)
        .write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
    std::string plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                        "<key>CFBundleExecutable</key><string>" +
                        stem + "</string><key>CFBundleIdentifier</key><string>com.vendor." + stem +
                        "</string>";
    if (audioUnit) {
        plist += "<key>AudioComponents</key><array><dict><key>type</key><string>aufx</string>"
                 "<key>subtype</key><string>" +
                 stem.substr(stem.size() - 4) +
                 "</string><key>manufacturer</key><string>Vndr</string><key>name</key><string>"
                 "Vendor: " +
                 stem +
                 "</string><key>factoryFunction</key><string>Factory</string></dict></array>";
    }
    plist += "</dict></plist>";
    std::ofstream(bundle / "Contents/Info.plist") << plist;
}

int discoveryBenchmark(const fs::path& home) {
    ::setenv("HOME", home.c_str(), 1);
    std::vector<uint8_t> elf(64, 0);
    elf[0] = 0x7F, elf[1] = 'E', elf[2] = 'L', elf[3] = 'F', elf[4] = 2, elf[5] = 1, elf[18] = 62;
    int total = 0;
    for (int v = 0; v < kVendors; ++v) {
        const fs::path vendor =
            fs::path(userVst2Folder()) / ("Vendor " + std::to_string(v)) / "Suite";
        const fs::path auVendor =
            fs::path(userComponentsFolder()) / ("Vendor " + std::to_string(v));
        for (int b = 0; b < kBundlesPerVendor; ++b, ++total) {
            char name[32];
            std::snprintf(name, sizeof name, "P%03d%04d", v, b);
            if (b % 2 == 0) {
                writeBundle(vendor / (std::string(name) + ".vst"), elf, false);
            } else {
                writeBundle(auVendor / (std::string(name) + ".component"), elf, true);
            }
        }
    }
    std::vector<double> runs;
    size_t found = 0;
    for (int i = 0; i < 5; ++i) {
        const auto t0 = Clock::now();
        found = discoverIntelPlugins().size();
        runs.push_back(microseconds(t0, Clock::now()) / 1000.0);
    }
    const Stats s = stats(runs);
    const double worst = *std::max_element(runs.begin(), runs.end());
    std::printf("Discovery over %d bundles in %d vendor folders: %zu found\n", total, 2 * kVendors,
                found);
    std::printf("  discovery   : median %7.1f ms   worst %7.1f ms   (target: under %.0f ms) %s\n",
                s.median, worst, kDiscoveryTargetMs, worst < kDiscoveryTargetMs ? "met" : "missed");
    return found == size_t(total) ? 0 : 1;
}

} // namespace

int main() {
    char tmpl[] = "/tmp/kelvarine-rack-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    // Forked before any thread of this process exists; under the same scheduling as the host's
    // audio thread.
    CopyHost copy;
    if (!copy.start("/klrackbench_", &setRealTimeAudioThreadPolicy)) {
        std::fprintf(stderr, "cannot start the copying host\n");
        return 1;
    }
    const fs::path home = tmpl; // HOME of the discovery run, and where the rack is installed
    const int discovery = discoveryBenchmark(home);
    std::fflush(stdout);
    const int block = blockBenchmark(home, copy);
    fs::remove_all(home);
    return discovery != 0 ? discovery : block;
}
