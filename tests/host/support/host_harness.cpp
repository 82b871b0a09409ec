// The plug-in side of the host tests, built from the transport core as the wrappers use it.
#include "tests/host/support/host_harness.h"

#include "tests/support/test_support.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <thread>

namespace kelvarine::test {

namespace {

// This image's region counter for harness launches.
std::atomic<uint64_t> gHarnessShmCounter{1};

// A format other than "vst2" and "au" gets the VST 3 prefix, an empty or misspelt one too;
// launch() still passes the string on unchanged.
const char* shmPrefixFor(const std::string& format) {
    if (format == "vst2") {
        return kVst2ShmPrefix;
    }
    if (format == "au") {
        return kAuShmPrefix;
    }
    return kVst3ShmPrefix;
}

// Sample s of a slot as double, whatever the block's sample size.
template <class Sample> void writeSlot(Sample* slot, const std::vector<double>& in, int frames) {
    // With 3 values and 5 frames, samples 3 and 4 become 0.0, so nothing of an earlier block shows
    // through; values past the frames are left out.
    for (int i = 0; i < frames; ++i) {
        slot[i] = static_cast<Sample>(i < int(in.size()) ? in[size_t(i)] : 0.0);
    }
}

// Widening float to double is exact, so the samples come back with just the value the slot holds.
// frames must already be clamped, as it sets how far the slot is read.
template <class Sample> std::vector<double> readSlot(const Sample* slot, int frames) {
    return std::vector<double>(slot, slot + frames);
}

template <class Sample> void fillSlot(Sample* slot, double value, int frames) {
    std::fill(slot, slot + frames, static_cast<Sample>(value));
}

} // namespace

// -1 is also what stop() returns without a host, so negative values are sorted out before the
// macros see them. A host that called exit(2) gives 2, one ended by SIGKILL gives -1.
int exitCodeOf(int waitStatus) {
    return waitStatus >= 0 && WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
}

// 0 stands for a normal exit as well as for "no status" (-1), so only exitCodeOf() can tell that a
// host really exited.
int termSignalOf(int waitStatus) {
    return waitStatus >= 0 && WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus) : 0;
}

HostHarness::~HostHarness() {
    client_.stop();
}

bool HostHarness::launch(const HostHarnessOptions& options) {
    // The old link has to stop before the queue is cleared: its reader thread could otherwise
    // still add an event, or set closed_, and the new launch would start with it.
    client_.stop();
    {
        std::lock_guard lock(mutex_);
        events_.clear();
        closed_ = false;
    }
    init_ = {};
    shutdownReply_ = {};
    failure_ = HostLaunchFailure::None;
    error_.clear();

    HostLaunchParams params;
    params.manifest.hostAppPath =
        options.hostPath.empty() ? hostExecutablePath() : options.hostPath;
    params.shmPrefix = shmPrefixFor(options.format);
    params.shmCounter = &gHarnessShmCounter;
    params.format = options.format;
    params.targetPath = options.targetPath;
    params.classId = options.classId;
    params.pluginName = options.pluginName;
    params.startSetup = options.startSetup;
    // REQ_INIT is sent below, with the same time-out, so that a failed one can let the host
    // end by itself before it is reaped.
    params.sendInit = false;
    // Without REQ_INIT no reply is read: any format's REQ_INIT record serves.
    if (!client_.launch<Vst3InitRequest>(
            params,
            [this](uint32_t id, std::vector<uint8_t> payload) { onEvent(id, std::move(payload)); },
            [this] { onClosed(); }, nullptr, &error_)) {
        failure_ = client_.link.lastFailure();
        return false;
    }
    // init_ stays at its defaults here, so initReply().ok() is false although the launch
    // succeeded. The test sends REQ_INIT itself, if at all.
    if (!options.sendInit) {
        return true;
    }

    init_ = request(REQ_INIT, {}, options.initTimeoutMs);
    if (init_.ok()) {
        return true;
    }
    // Still connected means REQ_INIT was refused or not answered in time, so the host can be asked
    // to shut down. On a dead channel that request could get no answer, so closing and waiting is
    // enough.
    if (client_.link.control.isConnected()) {
        shutdown();
    } else {
        closeControlAndWait();
    }
    // The text is the general one for this kind of failure; the status the host answered with
    // stays in init_.
    failure_ = HostLaunchFailure::Init;
    error_ = hostLaunchFailureText(failure_);
    return false;
}

HostReply HostHarness::request(uint32_t id, const std::vector<uint8_t>& payload, int timeoutMs) {
    HostReply reply;
    int status = -1;
    reply.answered = client_.link.control.sendRequest(
        id, payload, reply.payload, status, timeoutMs < 0 ? client_.timeoutFor(id) : timeoutMs);
    // Unanswered requests look the same whatever sendRequest left in its outputs: status -1 and an
    // empty payload. A time-out of 0 is passed on as given, as only negative values select the
    // client's own.
    reply.status = reply.answered ? status : -1;
    if (!reply.answered) {
        reply.payload.clear();
    }
    return reply;
}

std::optional<double> HostHarness::getParam(uint32_t id) {
    const HostAnswerTo<GetParamRequest> answer = client_.getParam(id);
    return answer.ok() && answer.complete ? std::optional<double>(answer.reply.value)
                                          : std::nullopt;
}

void HostHarness::onEvent(uint32_t id, std::vector<uint8_t> payload) {
    std::lock_guard lock(mutex_);
    events_.push_back(HostEvent{id, std::move(payload)});
    // Waiters for an event and for the closing share cv_ with different conditions, so all are
    // woken and each checks its own.
    cv_.notify_all();
}

void HostHarness::onClosed() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    cv_.notify_all();
}

std::optional<HostEvent> HostHarness::waitForEvent(uint32_t id, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    std::optional<HostEvent> found;
    // The condition takes the event out itself, under the lock, and ends the wait at once, so one
    // event is removed per call. With ids 5, 7, 5 queued, waiting for 7 leaves both 5s in order.
    // closed_ is not looked at: after a closing, a missing event still costs the whole time-out.
    cv_.wait_for(lock, timeout, [&] {
        auto it = std::find_if(events_.begin(), events_.end(),
                               [id](const HostEvent& e) { return e.id == id; });
        if (it == events_.end()) {
            return false;
        }
        found = std::move(*it);
        events_.erase(it);
        return true;
    });
    return found;
}

std::optional<HostEvent> HostHarness::waitForAnyEvent(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [&] { return !events_.empty(); })) {
        return std::nullopt;
    }
    HostEvent e = std::move(events_.front());
    events_.pop_front();
    return e;
}

std::vector<HostEvent> HostHarness::takeEvents() {
    std::lock_guard lock(mutex_);
    std::vector<HostEvent> all(std::make_move_iterator(events_.begin()),
                               std::make_move_iterator(events_.end()));
    // Moving from the elements leaves them in the queue with their ids, so they must be cleared
    // before the lock is released.
    events_.clear();
    return all;
}

bool HostHarness::waitForControlClosed(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // closed_ stays set until the next launch(), so a channel that closed earlier gives true
    // without waiting.
    return cv_.wait_for(lock, timeout, [&] { return closed_; });
}

bool HostHarness::controlClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

// The lambda fills the region when the client calls it, then the results are copied out, but only
// for Done. result.frames is set inside the lambda and stays 0 if that never ran.
BlockResult HostHarness::runBlock(const AudioBlock& block) {
    BlockResult result;
    const bool wide = block.symbolicSampleSize == kSampleSize64;
    // The slots are written and read with the clamped count while the header gets the raw one: for
    // numSamples 10,000 the header says 10,000 and each slot gets 8,192 samples.
    const int frames = clampFrames(block.numSamples);
    const auto writeBlock = [&](ShmAudioRegion& region) {
        // The region is ours until the answer: write the block.
        BridgeShmHeader* h = region.header();
        h->numSamples = block.numSamples;
        h->symbolicSampleSize = block.symbolicSampleSize;
        h->sampleRate = block.sampleRate;
        h->processMode = block.processMode;
        // The clamped count bounds the copy as well as the header field, so a longer list cannot
        // run past the fixed array in the region.
        const int inBuses = clampBusCount(int64_t(block.inputBusChannels.size()));
        h->numInputBuses = inBuses;
        std::copy_n(block.inputBusChannels.begin(), inBuses, h->inputBusChannels);
        const int outBuses = clampBusCount(int64_t(block.outputBusChannels.size()));
        h->numOutputBuses = outBuses;
        std::copy_n(block.outputBusChannels.begin(), outBuses, h->outputBusChannels);
        h->inputSilenceFlags = block.inputSilenceFlags;
        h->hasContext = block.context ? 1 : 0;
        // Written even without a context, so that the one of an earlier block does not stay in the
        // region.
        h->context = block.context.value_or(BridgeProcessContext{});
        const int inEvents = clampEventCount(int64_t(block.events.size()));
        h->numInputEvents = inEvents;
        std::copy_n(block.events.begin(), inEvents, h->inputEvents);
        const int inChanges = clampParamChangeCount(int64_t(block.paramChanges.size()));
        h->numInputParamChanges = inChanges;
        std::copy_n(block.paramChanges.begin(), inChanges, h->inputParamChanges);
        // What only the host writes starts empty, as a plug-in side leaves it.
        h->outputSilenceFlags = 0;
        // The region outlives the block: a count left from the last one would be read back as this
        // block's if the host wrote none. latencySamples and tailSeconds are not reset and carry
        // over.
        h->numOutputEvents = 0;
        h->numOutputParamChanges = 0;

        // Slots without an entry in inputs keep what they held; an entry that is an empty vector
        // zeroes its slot.
        const int inputSlots = std::min<int>(int(block.inputs.size()), kMaxChannels);
        for (int s = 0; s < inputSlots; ++s) {
            if (wide) {
                writeSlot(region.inputSlot<double>(s), block.inputs[size_t(s)], frames);
            } else {
                writeSlot(region.inputSlot<float>(s), block.inputs[size_t(s)], frames);
            }
        }
        if (block.outputFill) {
            for (int s = 0; s < kMaxChannels; ++s) {
                if (wide) {
                    fillSlot(region.outputSlot<double>(s), *block.outputFill, frames);
                } else {
                    fillSlot(region.outputSlot<float>(s), *block.outputFill, frames);
                }
            }
        }
        result.frames = frames;
    };
    result.outcome = client_.processBlock(writeBlock, block.timeoutMs);
    // After a time-out the host may still be writing to the region, so no result is read from it.
    if (result.outcome != BlockOutcome::Done) {
        return result;
    }

    // Answered: the region is ours again. The host's counts are clamped before use.
    const ShmAudioRegion& region = client_.link.region;
    const BridgeShmHeader* h = region.header();
    const int outputSlots = clampSlotCount(block.outputSlots);
    for (int s = 0; s < outputSlots; ++s) {
        result.outputs.push_back(wide ? readSlot(region.outputSlot<double>(s), frames)
                                      : readSlot(region.outputSlot<float>(s), frames));
    }
    result.outputSilenceFlags = loadOnce(h->outputSilenceFlags);
    result.latencySamples = loadOnce(h->latencySamples);
    result.tailSeconds = loadOnce(h->tailSeconds);
    // The count is loaded into a local and clamped there; a later change by the host cannot
    // lengthen the copy that follows.
    const int events = clampEventCount(loadOnce(h->numOutputEvents));
    result.events.assign(h->outputEvents, h->outputEvents + events);
    const int changes = clampParamChangeCount(loadOnce(h->numOutputParamChanges));
    result.paramChanges.assign(h->outputParamChanges, h->outputParamChanges + changes);
    return result;
}

bool HostHarness::waitForOwedAck(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // beginBlock() serves as the probe and no block is sent. It comes before the deadline
        // check, so even a zero time-out tries once.
        if (client_.link.audio.beginBlock()) {
            return true;
        }
        if (client_.link.audio.isBroken() || client_.link.audio.sock.load() < 0 ||
            std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
}

int HostHarness::shutdown(int timeoutMs, std::chrono::milliseconds exitWait) {
    if (!client_.link.hasHost()) {
        return -1;
    }
    shutdownReply_ = request(REQ_SHUTDOWN, {}, timeoutMs);
    return closeControlAndWait(exitWait);
}

int HostHarness::closeControlAndWait(std::chrono::milliseconds exitWait) {
    if (!client_.link.hasHost()) {
        return -1;
    }
    client_.link.control.close(); // nothing more is sent: the link's stop only reaps
    // The result is not needed: a host still running after exitWait is left to the link's stop,
    // and the wait status tells how it ended.
    waitForExit(exitWait);
    return stop();
}

bool HostHarness::signal(int sig) {
    // A host that has exited but is not yet reaped still accepts the signal, so true does not mean
    // that it was running.
    return client_.link.hasHost() && ::kill(client_.link.pid, sig) == 0;
}

int HostHarness::killAndWait(int sig, std::chrono::milliseconds exitWait) {
    if (!signal(sig)) {
        return stop();
    }
    // A signal that does not end the host, such as SIGSTOP, uses up the whole exitWait before the
    // link is stopped.
    waitForExit(exitWait);
    return stop();
}

bool HostHarness::waitForExit(std::chrono::milliseconds timeout) {
    if (!client_.link.hasHost()) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // With WNOHANG, waitid() also returns 0 while the child is still running. Only si_pid
        // tells the cases apart, so info is zeroed on each round.
        siginfo_t info{};
        // WNOWAIT: the child stays waitable for the link's reaping.
        const int r = ::waitid(P_PID, id_t(client_.link.pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (r == 0 && info.si_pid == client_.link.pid) {
            return true;
        }
        if (r != 0 && errno != EINTR) {
            return false; // not our child any more
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
}

int HostHarness::stop() {
    if (!client_.link.hasHost()) {
        return -1;
    }
    client_.link.stop();
    // Read after the stop, which does the reaping. A second stop() returns -1, while
    // lastWaitStatus() keeps the value.
    return client_.link.lastWaitStatus();
}

} // namespace kelvarine::test
