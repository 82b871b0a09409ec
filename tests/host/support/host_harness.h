// A plug-in side for host tests: launches the built KelvarineHost through a HostClient, as
// the wrappers do, and drives it: request records with their typed answers (and raw payloads
// for what a record cannot say), events, audio blocks through the shared memory, and every way
// a host ends (shutdown, closed control channel, signal).
#pragma once

#include "core/host_client.h"
#include "core/messages.h"
#include "core/records/catalogue.h"
#include "core/shm_layout.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kelvarine::test {

using namespace std::chrono_literals;

// Generous for a loaded CI machine under AddressSanitizer.
inline constexpr std::chrono::milliseconds kHostExitWait = 30s;
inline constexpr int kHarnessBlockTimeoutMs = 5000;

struct HostHarnessOptions {
    std::string format; // "vst3", "vst2" or "au" (passed on as given)
    std::string targetPath;
    std::string classId;
    std::string pluginName;
    std::string hostPath;      // empty: the built KelvarineHost (hostExecutablePath())
    HostStartSetup startSetup; // the DAW's rate and block on the command line (0: none)
    bool sendInit = true;      // send REQ_INIT as the last step of the launch
    int initTimeoutMs = kInitTimeoutMs;
};

struct HostReply {
    bool answered = false; // a response arrived (or the channel died while waiting: -1)
    int32_t status = -1;
    std::vector<uint8_t> payload;
    bool ok() const { return answered && status == 0; }
};

struct HostEvent {
    uint32_t id = 0;
    std::vector<uint8_t> payload;
};

// One audio block as a plug-in side writes it. Counts beyond the region's bounds are cut to
// them; numSamples is written as given (the host clamps it).
struct AudioBlock {
    int32_t numSamples = 0;
    int32_t symbolicSampleSize = kSampleSize32; // inputs and outputs as float or double
    double sampleRate = 44100;
    int32_t processMode = 0;
    std::vector<int32_t> inputBusChannels; // numInputBuses = size
    std::vector<int32_t> outputBusChannels;
    uint64_t inputSilenceFlags = 0;
    std::optional<BridgeProcessContext> context; // hasContext = 1 when set
    std::vector<BridgeEvent> events;
    std::vector<BridgeParamChange> paramChanges;
    // Input slot i takes inputs[i]; short vectors are padded with zeros up to the frames.
    std::vector<std::vector<double>> inputs;
    int outputSlots = kMaxChannels; // output slots read back
    // When set, the output slots are filled with it before the block (to see what the host
    // wrote).
    std::optional<double> outputFill;
    int timeoutMs = kHarnessBlockTimeoutMs;
};

struct BlockResult {
    BlockOutcome outcome = BlockOutcome::HostGone;
    int32_t frames = 0;                       // numSamples clamped to 0 ... 8,192
    std::vector<std::vector<double>> outputs; // outputSlots x frames
    uint64_t outputSilenceFlags = 0;
    int32_t latencySamples = 0;
    double tailSeconds = 0;
    std::vector<BridgeEvent> events;             // the host's output events
    std::vector<BridgeParamChange> paramChanges; // the host's output parameter changes
    bool done() const { return outcome == BlockOutcome::Done; }
};

// The exit code of a wait status, or -1 when the host did not exit normally.
int exitCodeOf(int waitStatus);
// The signal that ended the host, or 0.
int termSignalOf(int waitStatus);

// One plug-in side with at most one host. The calling test thread drives it; events and the
// closed notice arrive on the control channel's reader thread and are queued.
class HostHarness {
public:
    HostHarness() = default;
    // Stops a host still running as a wrapper does.
    ~HostHarness();
    HostHarness(const HostHarness&) = delete;
    HostHarness& operator=(const HostHarness&) = delete;

    // Launches a host (stopping an earlier one first) and, with sendInit, sends REQ_INIT. A
    // REQ_INIT not answered with status 0 stops the host again, after letting it exit on its
    // own, so lastWaitStatus() then tells how it ended. False when the launch failed; no
    // process, descriptor or region is left then.
    bool launch(const HostHarnessOptions& options);
    const HostReply& initReply() const { return init_; }
    HostLaunchFailure launchFailure() const { return failure_; }
    const std::string& launchError() const { return error_; }

    bool hasHost() const { return client_.hasHost(); }
    pid_t pid() const { return client_.link.pid; }
    HostClient& client() { return client_; }
    HostLink& link() { return client_.link; }
    BridgeShmHeader* header() const { return client_.header(); }

    // ---- Requests ----

    // Sends a request record through the client and returns its typed answer; timeoutMs < 0
    // takes the wrapper's time-out for the request.
    template <class Request> HostAnswerTo<Request> send(const Request& r, int timeoutMs = -1) {
        return client_.send(r, timeoutMs);
    }
    // Sends a raw payload (for payloads no record writes: short, hostile, hand-made) and waits
    // for its answer; timeoutMs < 0 takes the wrapper's time-out for the id.
    HostReply request(uint32_t id, const std::vector<uint8_t>& payload = {}, int timeoutMs = -1);
    // Reads a record from a raw answer that is ok; false otherwise or when it runs short.
    template <class Record> static bool decode(const HostReply& reply, Record& record) {
        return reply.ok() && decodeRecord(reply.payload, record);
    }

    HostAnswerTo<PingRequest> ping() { return client_.ping(); }
    HostAnswerTo<SetActiveRequest> setActive(bool on) { return client_.setActive(on); }
    HostAnswerTo<SetProcessingRequest> setProcessing(bool on) { return client_.setProcessing(on); }
    HostAnswerTo<SetParamRequest> setParam(uint32_t id, double value) {
        return client_.setParam(id, value);
    }
    // The value of REQ_GET_PARAM, or none when the answer is not ok or runs short.
    std::optional<double> getParam(uint32_t id);
    HostAnswerTo<ViewCreateRequest> viewCreate() { return client_.viewCreate(); }
    HostAnswerTo<ViewAttachRequest> viewAttach() { return client_.viewAttach(); }
    HostAnswerTo<ViewDestroyRequest> viewDestroy() { return client_.viewDestroy(); }
    HostAnswerTo<ViewSyncRectRequest> viewSyncRect(const ViewSyncRectRequest& rect) {
        return client_.viewSyncRect(rect);
    }

    // ---- Events ----

    // Takes the first queued event with that id, waiting up to timeout for one.
    std::optional<HostEvent> waitForEvent(uint32_t id, std::chrono::milliseconds timeout);
    // Takes the first queued event of any id.
    std::optional<HostEvent> waitForAnyEvent(std::chrono::milliseconds timeout);
    // Takes every queued event.
    std::vector<HostEvent> takeEvents();
    // True once the control channel was closed by the host's side.
    bool waitForControlClosed(std::chrono::milliseconds timeout);
    bool controlClosed() const;

    // ---- Audio ----

    // Writes the block, hands it over with 'P' and reads the results back. Keeps the rule of
    // the audio channel: while an earlier block's acknowledgement is owed the region is not
    // touched (AckOwed).
    BlockResult runBlock(const AudioBlock& block);
    // Waits until no acknowledgement is owed any more (late bytes drained); false when one is
    // still owed after the time-out or the host is gone.
    bool waitForOwedAck(std::chrono::milliseconds timeout);

    // ---- Ending ----

    // Sends REQ_SHUTDOWN (its answer in shutdownReply()), closes the channels, waits for the
    // host to exit on its own, then stops the link as a wrapper does (which reaps). Returns the
    // wait status, -1 without a host.
    int shutdown(int timeoutMs = kShutdownTimeoutMs,
                 std::chrono::milliseconds exitWait = kHostExitWait);
    const HostReply& shutdownReply() const { return shutdownReply_; }
    // Closes this side's control channel (the host should end by itself), waits for the exit,
    // stops the link. Returns the wait status.
    int closeControlAndWait(std::chrono::milliseconds exitWait = kHostExitWait);
    // Sends a signal to the host without reaping it.
    bool signal(int sig);
    // Sends a signal, waits for the exit and stops the link. Returns the wait status.
    int killAndWait(int sig, std::chrono::milliseconds exitWait = kHostExitWait);
    // Waits until the host has exited, without reaping it (the link reaps it at stop).
    bool waitForExit(std::chrono::milliseconds timeout);
    // Stops the link as a wrapper does (REQ_SHUTDOWN only while connected, close, reap);
    // returns the wait status, -1 without a host.
    int stop();
    // The wait status of the last host reaped (by stop, shutdown, a failed launch, ...).
    int lastWaitStatus() const { return client_.link.lastWaitStatus(); }

private:
    void onEvent(uint32_t id, std::vector<uint8_t> payload);
    void onClosed();

    // Declared before the link: the link's reader thread uses them until the link stops.
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<HostEvent> events_;
    bool closed_ = false;

    HostClient client_;
    HostReply init_;
    HostReply shutdownReply_;
    HostLaunchFailure failure_ = HostLaunchFailure::None;
    std::string error_;
};

} // namespace kelvarine::test
