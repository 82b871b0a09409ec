// One 64-frame stereo block through KelvarineHost in "vst2" mode with the fixture gain effect,
// against the same block processed by the fixture's processReplacing in this process and
// against the bare one-byte round trip to the same host process, in the same run. Prints the
// medians and 99th percentiles, the host's overhead per block (round trip less the in-process
// processing), the ratio to the bare round trip (target: at most 1.3x at the median), and the
// heap allocations the host made while it served the timed blocks, counted by a build of the
// host made for this benchmark (there must be none).
#include "bench/roundtrip_support.h"
#include "core/host_link.h"
#include "core/message_records.h"
#include "platform/vst2/entry.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace kelvarine;
using namespace kelvarine::bench;
using Clock = std::chrono::steady_clock;

constexpr int kFrames = 64;
constexpr int kChannels = 2;
constexpr int kWarmup = 2000;
constexpr int kRounds = 20000;
constexpr double kTargetRatio = 1.3;

const std::string kGainFixture = std::string(KELVARINE_FIXTURE_DIR) + "/KLGainVst2.vst";
const std::string kGainBinary = kGainFixture + "/Contents/MacOS/KLGainVst2";
const std::string kHost =
    std::string(KELVARINE_BUNDLE_DIR) + "/KelvarineHost.app/Contents/MacOS/KelvarineHost";
const std::string kCountingHost =
    std::string(KELVARINE_BENCH_BUNDLE_DIR) + "/KelvarineHost.app/Contents/MacOS/KelvarineHost";

std::atomic<uint64_t> gBenchShmCounter{1};

double microseconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::micro>(b - a).count();
}

bool request(HostLink& link, uint32_t id, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> reply;
    int status = -1;
    return link.control.sendRequest(id, payload, reply, status, requestTimeoutMs(id)) &&
           status == 0;
}

// A host with the gain effect set up, switched on and processing.
bool launchGainHost(HostLink& link, const std::string& hostPath) {
    HostLaunchParams params;
    params.manifest.hostAppPath = hostPath;
    params.shmPrefix = kVst2ShmPrefix;
    params.shmCounter = &gBenchShmCounter;
    params.format = "vst2";
    params.targetPath = kGainFixture;
    params.classId = "";
    params.pluginName = "KLGainVst2";
    std::string error;
    if (!link.launch(params, {}, {}, nullptr, &error)) {
        std::fprintf(stderr, "cannot launch %s: %s\n", hostPath.c_str(), error.c_str());
        return false;
    }
    return request(link, REQ_SETUP_PROCESSING,
                   encodeRecord(SetupProcessingRequest{0, kSampleSize32, kFrames, 48000.0})) &&
           request(link, REQ_SET_ACTIVE, {1}) && request(link, REQ_SET_PROCESSING, {1});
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

// A shared 8-byte counter file that the counting host adds its allocations to.
struct AllocCounter {
    std::string path;
    std::atomic<uint64_t>* value = nullptr;
    bool open() {
        char name[] = "/tmp/kelvarine-allocs-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) {
            return false;
        }
        path = name;
        const bool sized = ::ftruncate(fd, sizeof(uint64_t)) == 0;
        void* p = sized
                      ? ::mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                      : MAP_FAILED;
        ::close(fd);
        if (p == MAP_FAILED) {
            return false;
        }
        value = static_cast<std::atomic<uint64_t>*>(p);
        return true;
    }
    ~AllocCounter() {
        if (value != nullptr) {
            ::munmap(value, sizeof(uint64_t));
        }
        if (!path.empty()) {
            ::unlink(path.c_str());
        }
    }
};

// Timed blocks with the counting host; the allocations it made while serving them, or -1. total
// receives every allocation it made up to the end of the timed blocks (start-up included), which
// shows that the counter counts.
long long countHostAllocations(const float (&in)[kChannels][kFrames],
                               float (&out)[kChannels][kFrames], uint64_t& total) {
    AllocCounter counter;
    if (!counter.open()) {
        return -1;
    }
    ::setenv("KELVARINE_ALLOC_COUNTER", counter.path.c_str(), 1);
    HostLink link;
    const bool launched = launchGainHost(link, kCountingHost);
    ::unsetenv("KELVARINE_ALLOC_COUNTER");
    if (!launched) {
        return -1;
    }
    for (int i = 0; i < kWarmup; ++i) {
        if (!blockRoundTrip(link.region, link.audio, in, out)) {
            return -1;
        }
    }
    const uint64_t before = counter.value->load();
    for (int i = 0; i < kRounds; ++i) {
        if (!blockRoundTrip(link.region, link.audio, in, out)) {
            return -1;
        }
    }
    const uint64_t after = counter.value->load();
    total = after;
    link.stop();
    return static_cast<long long>(after - before);
}

} // namespace

int main() {
    float in[kChannels][kFrames], out[kChannels][kFrames] = {}, local[kChannels][kFrames] = {};
    for (int c = 0; c < kChannels; ++c) {
        for (int i = 0; i < kFrames; ++i) {
            in[c][i] = float(i + 1 + c * kFrames) / 256.0f;
        }
    }
    float* inPtrs[kChannels] = {in[0], in[1]};
    float* localPtrs[kChannels] = {local[0], local[1]};

    AEffect* effect = loadInProcess();
    if (effect == nullptr) {
        std::fprintf(stderr, "cannot load %s in process\n", kGainBinary.c_str());
        return 1;
    }
    HostLink link;
    if (!launchGainHost(link, kHost)) {
        return 1;
    }
    const int audioFd = link.audio.sock.load();

    bool ok = true;
    for (int i = 0; i < kWarmup && ok; ++i) {
        effect->processReplacing(effect, inPtrs, localPtrs, kFrames);
        ok = blockRoundTrip(link.region, link.audio, in, out) && bareRoundTrip(audioFd);
    }
    // The host's output is the plug-in's own, sample for sample.
    ok = ok && std::memcmp(out, local, sizeof out) == 0;
    if (!ok) {
        std::fprintf(stderr, "the host's block differs from the plug-in's own output\n");
        return 1;
    }

    std::vector<double> block, bare, inproc, overhead;
    block.reserve(kRounds);
    bare.reserve(kRounds);
    inproc.reserve(kRounds);
    overhead.reserve(kRounds);
    for (int i = 0; i < kRounds && ok; ++i) {
        // Interleaved, so that all three see the same machine state.
        const auto t0 = Clock::now();
        effect->processReplacing(effect, inPtrs, localPtrs, kFrames);
        const auto t1 = Clock::now();
        ok = blockRoundTrip(link.region, link.audio, in, out);
        const auto t2 = Clock::now();
        ok = ok && bareRoundTrip(audioFd);
        const auto t3 = Clock::now();
        inproc.push_back(microseconds(t0, t1));
        block.push_back(microseconds(t1, t2));
        bare.push_back(microseconds(t2, t3));
        overhead.push_back(microseconds(t1, t2) - microseconds(t0, t1));
    }
    link.stop();
    if (!ok) {
        std::fprintf(stderr, "a round trip failed\n");
        return 1;
    }
    uint64_t totalAllocations = 0;
    const long long allocations = countHostAllocations(in, out, totalAllocations);

    const Stats b = stats(block), r = stats(bare), p = stats(inproc), o = stats(overhead);
    std::printf(
        "VST 2 block through the host (64 frames, stereo, 32-bit, fixture gain), %d rounds\n",
        kRounds);
    std::printf("  host block  : median %7.2f us   p99 %7.2f us\n", b.median, b.p99);
    std::printf("  in process  : median %7.3f us   p99 %7.3f us\n", p.median, p.p99);
    std::printf("  overhead    : median %7.2f us   p99 %7.2f us   (host block less in-process)\n",
                o.median, o.p99);
    std::printf("  bare        : median %7.2f us   p99 %7.2f us\n", r.median, r.p99);
    std::printf("  ratio       : median %7.2fx      p99 %7.2fx   block / bare (target: median <= "
                "%.2fx) %s\n",
                b.median / r.median, b.p99 / r.p99, kTargetRatio,
                b.median <= kTargetRatio * r.median ? "met" : "missed");
    std::printf("  overhead / bare: median %5.2fx\n", o.median / r.median);
    if (allocations < 0) {
        std::printf("  allocations in the host's audio loop: not counted (counting host failed)\n");
        return 2;
    }
    std::printf("  allocations in the host's audio loop: %lld in %d blocks (host start-up: %llu)\n",
                allocations, kRounds, (unsigned long long)(totalAllocations - allocations));
    return allocations == 0 ? 0 : 2;
}
