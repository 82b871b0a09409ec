// Pieces shared by the block benchmarks: the plug-in side of one 32-bit block through the
// region and the handshake, the bare one-byte round trip, median and 99th percentile, a host
// set up for processing, the copying host process, and the allocation-counter file that a
// counting build of the host adds its heap allocations to.
#pragma once

#include "core/audio_sync_channel.h"
#include "core/host_client.h"
#include "core/messages.h"
#include "core/records/catalogue.h"
#include "core/shm_region.h"
#include "host/common/audio_thread_policy.h"
#include "platform/darwin/socket.h"
#include "tests/support/stand_in_host.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kelvarine::bench {

// Every benchmark's block: 64 stereo frames; warm-up and timed rounds.
inline constexpr int kFrames = 64;
inline constexpr int kChannels = 2;
inline constexpr int kWarmup = 2000;
inline constexpr int kRounds = 20000;
inline constexpr int kBenchWaitMs = 5000;

using Clock = std::chrono::steady_clock;
using Block = float[kChannels][kFrames];

inline double microseconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::micro>(b - a).count();
}

// ---- Statistics ----

struct Stats {
    double median, p99;
};

// Sorts the series in place.
inline Stats stats(std::vector<double>& us) {
    std::sort(us.begin(), us.end());
    auto at = [&](double q) { return us[size_t(std::lround(q * double(us.size() - 1)))]; };
    return {at(0.5), at(0.99)};
}

// "  <label>: median ... us   p99 ... us<note>", the label padded to 12 characters.
inline void printTiming(const char* label, const Stats& s, int decimals, const char* note = "") {
    std::printf("  %-12s: median %7.*f us   p99 %7.*f us%s\n", label, decimals, s.median, decimals,
                s.p99, note);
}

// A ratio's targets at the median and the 99th percentile.
struct Target {
    double median, p99;
};

// "  <label>: median ...x   p99 ...x   (target: median <= ...x, p99 <= ...x) met|missed": the
// ratio of a to base at both points.
inline bool printTargets(const char* label, const Stats& a, const Stats& base, Target target) {
    const double median = a.median / base.median, p99 = a.p99 / base.p99;
    const bool met = median <= target.median && p99 <= target.p99;
    std::printf(
        "  %-22s: median %5.2fx   p99 %5.2fx   (target: median <= %.2fx, p99 <= %.2fx) %s\n", label,
        median, p99, target.median, target.p99, met ? "met" : "missed");
    return met;
}

// The three ratios of a host's block benchmark, from the same run: the block through the
// host, and through the copying host, to the bare round trip, and the host to the copying
// host, each against its targets.
inline void printHostRatios(const char* host, const Stats& block, const Stats& copying,
                            const Stats& bare, Target blockToBare, Target copyingToBare,
                            Target blockToCopying) {
    char label[48];
    std::snprintf(label, sizeof label, "%s / bare", host);
    printTargets(label, block, bare, blockToBare);
    printTargets("copying host / bare", copying, bare, copyingToBare);
    std::snprintf(label, sizeof label, "%s / copying host", host);
    printTargets(label, block, copying, blockToCopying);
}

// ---- The DAW's audio thread ----

// While it lives, the calling thread runs as a DAW's audio thread does: under the real-time
// policy that the host's audio thread and the copying hosts take. Threads started meanwhile
// inherit it, so start hosts before or after, not inside.
class DawAudioThreadScope {
public:
    DawAudioThreadScope() {
        saved_ = ::pthread_getschedparam(::pthread_self(), &policy_, &param_) == 0;
        setRealTimeAudioThreadPolicy();
    }
    ~DawAudioThreadScope() {
        if (saved_) {
            ::pthread_setschedparam(::pthread_self(), policy_, &param_);
        }
    }
    DawAudioThreadScope(const DawAudioThreadScope&) = delete;
    DawAudioThreadScope& operator=(const DawAudioThreadScope&) = delete;

private:
    bool saved_ = false;
    int policy_ = SCHED_OTHER;
    sched_param param_{};
};

// ---- Round trips ----

// A distinct ramp per channel: (i + 1 + c * kFrames) / 256.
inline void fillRamp(Block& in) {
    for (int c = 0; c < kChannels; ++c) {
        for (int i = 0; i < kFrames; ++i) {
            in[c][i] = float(i + 1 + c * kFrames) / 256.0f;
        }
    }
}

// The plug-in side of one block, as a wrapper does it on the DAW's audio thread through its
// host client: header and input slots, 'P', the outputs back.
inline bool blockRoundTrip(HostClient& client, const Block& in, Block& out,
                           int waitMs = kBenchWaitMs) {
    const BlockOutcome outcome = client.processBlock(
        [&](ShmAudioRegion& region) {
            BridgeShmHeader* h = region.header();
            h->numSamples = kFrames;
            h->symbolicSampleSize = kSampleSize32;
            h->sampleRate = 48000.0;
            h->processMode = 0;
            h->numInputBuses = 1;
            h->inputBusChannels[0] = kChannels;
            h->numOutputBuses = 1;
            h->outputBusChannels[0] = kChannels;
            h->inputSilenceFlags = 0;
            h->hasContext = 1;
            h->context.state = kTransportPlaying | kTransportTempoValid;
            h->context.tempo = 120.0;
            h->numInputEvents = 0;
            h->numInputParamChanges = 0;
            for (int c = 0; c < kChannels; ++c) {
                std::memcpy(region.inputSlot(c), in[c], sizeof in[c]);
            }
        },
        waitMs);
    if (outcome != BlockOutcome::Done) {
        return false;
    }
    for (int c = 0; c < kChannels; ++c) {
        std::memcpy(out[c], client.link.region.outputSlot(c), sizeof out[c]);
    }
    return true;
}

// The bare round trip: one byte there (a host acknowledges any byte other than 'P' at once),
// one byte back, on the same socket.
inline bool bareRoundTrip(int fd) {
    uint8_t b = 'X';
    if (darwin::sendNoSignal(fd, &b, 1) != 1) {
        return false;
    }
    // The socket may carry the channel's receive time-out, which makes the receive return on a
    // stop signal (a debugger or tracer attaching): repeat it then.
    ssize_t n;
    do {
        n = ::recv(fd, &b, 1, 0);
    } while (n < 0 && errno == EINTR);
    return n == 1;
}

// A child process that serves blocks by copying inputs to outputs: the floor that the region
// and the handshake set for any host. Start it before this process has threads. Its blocks go
// through a host client as a real host's do (the client's link holds the region and the audio
// channel; the child is this object's).
class CopyHost {
public:
    CopyHost() = default;
    CopyHost(const CopyHost&) = delete;
    CopyHost& operator=(const CopyHost&) = delete;
    ~CopyHost() {
        client.link.audio.close();
        if (pid_ > 0) {
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // childSetup (when set) runs first in the child, e.g. to take a thread policy.
    bool start(const char* regionPrefix, void (*childSetup)() = nullptr) {
        std::atomic<uint64_t> counter{1};
        if (!client.link.region.createNext(regionPrefix, counter)) {
            return false;
        }
        int fds[2];
        if (darwin::socketPairCloexec(fds) != 0) {
            return false;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            if (childSetup != nullptr) {
                childSetup();
            }
            ::_exit(serve(fds[1], client.link.region.name));
        }
        ::close(fds[1]);
        fd_ = fds[0];
        client.link.audio.attach(fd_);
        return pid_ > 0;
    }
    // The socket the blocks travel on (for the bare round trip).
    int fd() const { return fd_; }
    pid_t pid() const { return pid_; }

    HostClient client;

private:
    static int serve(int fd, const std::string& name) {
        ShmAudioRegion shared;
        if (!shared.open(name)) {
            return 1;
        }
        AudioSyncChannel channel;
        channel.attach(fd);
        std::atomic<bool> stop{false};
        serveAudioBlocks(channel, stop, [&] { test::copyInputsToOutputs(shared); });
        return 0;
    }

    pid_t pid_ = -1;
    int fd_ = -1;
};

// ---- Timing a host against the plug-in in process ----

// Microseconds per round: the block through the host, the bare round trip to it, the
// plug-in's own processing in this process, the host's overhead (block less in-process) and,
// with a copying host, the block through that.
struct HostTimings {
    std::vector<double> block, bare, inproc, overhead, floor;
};

// kWarmup rounds of the plug-in in process, a block through the host, the bare round trip and
// (when copy is set) a block through the copying host into copied; then the host's output must
// be the plug-in's own, sample for sample. False, with a message, otherwise.
template <class ProcessFn>
bool warmUpHost(HostClient& host, ProcessFn&& processInProcess, const Block& in, Block& out,
                const Block& local, CopyHost* copy = nullptr, Block* copied = nullptr) {
    const int audioFd = host.link.audio.sock.load();
    DawAudioThreadScope daw;
    bool ok = true;
    for (int i = 0; i < kWarmup && ok; ++i) {
        processInProcess();
        ok = blockRoundTrip(host, in, out) && bareRoundTrip(audioFd) &&
             (copy == nullptr || blockRoundTrip(copy->client, in, *copied));
    }
    if (!ok || std::memcmp(out, local, sizeof out) != 0) {
        std::fprintf(stderr, "the host's block differs from the plug-in's own output\n");
        return false;
    }
    return true;
}

// kRounds rounds as in the warm-up, each part timed, interleaved so that all see the same
// machine state. False, with a message, when a round trip fails.
template <class ProcessFn>
bool timeHostBlocks(HostClient& host, ProcessFn&& processInProcess, const Block& in, Block& out,
                    HostTimings& t, CopyHost* copy = nullptr, Block* copied = nullptr) {
    const int audioFd = host.link.audio.sock.load();
    for (std::vector<double>* series : {&t.block, &t.bare, &t.inproc, &t.overhead, &t.floor}) {
        series->reserve(kRounds);
    }
    DawAudioThreadScope daw;
    bool ok = true;
    for (int i = 0; i < kRounds && ok; ++i) {
        const auto t0 = Clock::now();
        processInProcess();
        const auto t1 = Clock::now();
        ok = blockRoundTrip(host, in, out);
        const auto t2 = Clock::now();
        ok = ok && bareRoundTrip(audioFd);
        const auto t3 = Clock::now();
        if (copy != nullptr) {
            ok = ok && blockRoundTrip(copy->client, in, *copied);
            t.floor.push_back(microseconds(t3, Clock::now()));
        }
        t.inproc.push_back(microseconds(t0, t1));
        t.block.push_back(microseconds(t1, t2));
        t.bare.push_back(microseconds(t2, t3));
        t.overhead.push_back(microseconds(t1, t2) - microseconds(t0, t1));
    }
    if (!ok) {
        std::fprintf(stderr, "a round trip failed\n");
    }
    return ok;
}

// ---- Hosts ----

// The bench's region names, one counter for the process.
inline std::atomic<uint64_t> gBenchShmCounter{1};

// A host at hostPath with the plug-in loaded (InitRequest: the format's REQ_INIT), set up
// for 32-bit blocks of kFrames at 48 kHz (SetupRequest: the format's REQ_SETUP_PROCESSING),
// switched on and processing.
template <class InitRequest, class SetupRequest>
bool launchProcessingHost(HostClient& host, const std::string& hostPath, const char* format,
                          const char* shmPrefix, const std::string& targetPath,
                          const std::string& pluginName) {
    HostLaunchParams params;
    params.manifest.hostAppPath = hostPath;
    params.shmPrefix = shmPrefix;
    params.shmCounter = &gBenchShmCounter;
    params.format = format;
    params.targetPath = targetPath;
    params.classId = "";
    params.pluginName = pluginName;
    std::string error;
    if (!host.launch<InitRequest>(params, {}, {}, nullptr, &error)) {
        std::fprintf(stderr, "cannot launch %s: %s\n", hostPath.c_str(), error.c_str());
        return false;
    }
    SetupRequest setup;
    setup.processMode = 0;
    setup.symbolicSampleSize = kSampleSize32;
    setup.maxSamplesPerBlock = kFrames;
    setup.sampleRate = 48000.0;
    return host.send(setup).ok() && host.setActive(true).ok() && host.setProcessing(true).ok();
}

// ---- Allocations of a counting host ----

// The environment variable the counting host reads at start-up: the counter file's path.
inline constexpr const char* kAllocCounterEnv = "KELVARINE_ALLOC_COUNTER";

// A temporary 8-byte file mapped shared; a counting host maps the same file and adds to it.
class AllocCounter {
public:
    AllocCounter() = default;
    AllocCounter(const AllocCounter&) = delete;
    AllocCounter& operator=(const AllocCounter&) = delete;
    ~AllocCounter() {
        if (value_ != nullptr) {
            ::munmap(value_, sizeof(uint64_t));
        }
        if (!path_.empty()) {
            ::unlink(path_.c_str());
        }
    }

    bool open() {
        char name[] = "/tmp/kelvarine-allocs-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) {
            return false;
        }
        path_ = name;
        const bool sized = ::ftruncate(fd, sizeof(uint64_t)) == 0;
        void* p = sized
                      ? ::mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                      : MAP_FAILED;
        ::close(fd);
        if (p == MAP_FAILED) {
            return false;
        }
        value_ = static_cast<std::atomic<uint64_t>*>(p);
        return true;
    }
    const std::string& path() const { return path_; }
    uint64_t value() const { return value_ != nullptr ? value_->load() : 0; }

private:
    std::string path_;
    std::atomic<uint64_t>* value_ = nullptr;
};

// Sets the counter's variable for the hosts started while it lives (they inherit it).
class AllocCounterEnvironment {
public:
    explicit AllocCounterEnvironment(const AllocCounter& counter) {
        ::setenv(kAllocCounterEnv, counter.path().c_str(), 1);
    }
    ~AllocCounterEnvironment() { ::unsetenv(kAllocCounterEnv); }
    AllocCounterEnvironment(const AllocCounterEnvironment&) = delete;
    AllocCounterEnvironment& operator=(const AllocCounterEnvironment&) = delete;
};

// Timed blocks with a counting host that launch(link) starts: the allocations its threads
// other than the main thread (the audio thread's, in effect) made while serving them, or -1.
// total receives every such allocation up to the end of the timed blocks (start-up included),
// which shows that the counter counts.
template <class LaunchFn>
long long countHostAllocations(LaunchFn launch, const Block& in, Block& out, uint64_t& total) {
    AllocCounter counter;
    if (!counter.open()) {
        return -1;
    }
    HostClient host;
    bool launched = false;
    {
        AllocCounterEnvironment environment(counter);
        launched = launch(host);
    }
    if (!launched) {
        return -1;
    }
    for (int i = 0; i < kWarmup; ++i) {
        if (!blockRoundTrip(host, in, out)) {
            return -1;
        }
    }
    const uint64_t before = counter.value();
    for (int i = 0; i < kRounds; ++i) {
        if (!blockRoundTrip(host, in, out)) {
            return -1;
        }
    }
    const uint64_t after = counter.value();
    total = after;
    host.stop();
    return static_cast<long long>(after - before);
}

// Prints the counted allocations; the benchmark's exit status (0 when there were none).
inline int reportHostAllocations(long long allocations, uint64_t total) {
    if (allocations < 0) {
        std::printf("  allocations in the host's audio loop: not counted (counting host failed)\n");
        return 2;
    }
    std::printf(
        "  allocations in the host's audio loop: %lld in %d blocks (host start-up off the main "
        "thread: %llu)\n",
        allocations, kRounds, (unsigned long long)(total - allocations));
    return allocations == 0 ? 0 : 2;
}

} // namespace kelvarine::bench
