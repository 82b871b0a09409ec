// A plug-in side's link to one host process: the launch sequence (host search, region, socket
// pairs, spawn, channels, REQ_INIT) and the stop sequence (REQ_SHUTDOWN, close, reap), owning
// the region, both channels and the child for as long as the host runs.
#pragma once

#include "core/audio_sync_channel.h"
#include "core/bridge_manifest.h"
#include "core/child_exit_watch.h"
#include "core/control_channel.h"
#include "core/host_launch.h"
#include "core/messages.h"
#include "core/shm_region.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kelvarine {

// How a stopped host is reaped once its channels are closed. Every wait ends as soon as the
// host exits; the times are the longest a wait may last.
enum class ReapStyle {
    // Wrappers: while it runs, a wait of at most 50 ms; then SIGTERM and a wait of at most
    // kReapTermWaitMs; then SIGKILL and a blocking wait.
    Wrapper,
    // Rack slots: while it runs, SIGTERM and a wait of at most 40 ms; then SIGKILL and a
    // blocking wait.
    Rack,
    // A hung host (one that left a request unanswered): SIGKILL at once and a blocking wait.
    Kill,
};

inline constexpr int kReapWrapperPauseMs = 50;
inline constexpr int kReapRackPauseMs = 40;
// How long a wrapper waits for its host to end after SIGTERM before it sends SIGKILL. The host
// has already been asked to shut down (and given up to 2 s to answer) and had 50 ms to exit;
// one more second covers a slow teardown under load without hanging the DAW on a host that
// ignores SIGTERM.
inline constexpr int kReapTermWaitMs = 1000;

// Why a launch failed.
enum class HostLaunchFailure { None, NoHost, Region, SocketPair, Spawn, Init };

// The failure texts the plug-in sides show.
const char* hostLaunchFailureText(HostLaunchFailure failure);

struct HostLaunchParams {
    BridgeManifest manifest; // the bundle's manifest (hostAppPath is honoured)
    std::string bundlePath;  // the calling plug-in's bundle
    const char* shmPrefix = kVst3ShmPrefix;
    std::atomic<uint64_t>* shmCounter = &gShmCounter; // the calling image's counter
    std::string format;                               // "vst3", "vst2" or "au"
    std::string targetPath;                           // the Intel plug-in
    std::string classId;
    std::string pluginName;
    // The DAW's rate and largest block, handed to the host on its command line (not known: 0).
    HostStartSetup startSetup;
    bool sendInit = true; // send REQ_INIT as the last step
    int initTimeoutMs = kInitTimeoutMs;
    // How this host is stopped (after a failed REQ_INIT, by stop() and by the destructor).
    int shutdownTimeoutMs = kShutdownTimeoutMs;
    ReapStyle reapStyle = ReapStyle::Wrapper;
};

// The answer to REQ_INIT.
struct HostInitReply {
    bool answered = false; // sendRequest returned true
    int32_t status = -1;
    std::vector<uint8_t> payload;
};

// One owner thread (the plug-in's main thread) launches and stops the link; the callbacks run
// on the reader thread and must post to the main queue rather than stop the link themselves.
class HostLink {
public:
    HostLink() = default;
    ~HostLink() { stop(); }
    HostLink(const HostLink&) = delete;
    HostLink& operator=(const HostLink&) = delete;

    // Stops a host still linked, then launches a new one. onEvent and onClosed run on the
    // control channel's reader thread (the plug-in side installs no request handler). With
    // sendInit, REQ_INIT is sent and its answer stored in init (when given); an answer that is
    // missing or not status 0 stops the host again. On any failure nothing is left behind (no
    // descriptor, region or child), error (when given) receives the failure text and the
    // result is false.
    bool launch(const HostLaunchParams& params, ControlChannel::EventCallback onEvent,
                ControlChannel::ClosedCallback onClosed, HostInitReply* init = nullptr,
                std::string* error = nullptr);

    // Sends REQ_SHUTDOWN when the control channel is still connected and the host is not
    // hung (the given time-out), closes both channels and the region, and reaps the child in
    // the given style; a hung host, or one that leaves REQ_SHUTDOWN unanswered, is killed at
    // once (ReapStyle::Kill). Every wait ends. Must not run while another thread is inside a
    // block on this link's region.
    void stop(int shutdownTimeoutMs, ReapStyle style);
    // The same with the time-out and style of the last launch.
    void stop() { stop(shutdownTimeoutMs_, reapStyle_); }

    bool hasHost() const { return pid > 0; }

    // ---- A hung host (any thread) ----
    // The host is judged hung by its owner: from now on the link sends it nothing more and
    // stop() kills it at once. Only a flag: safe on the audio thread. (Blocks the host is late
    // for are silent until it answers again; only blocks left unanswered as long as
    // unansweredBlocksLoseHost says make it hung.)
    void markHung() { hung_.store(true); }
    // A request (or the blocks) to the running host went unanswered in its time: the host
    // counts as hung. It is killed now and the control channel ends as it does when a host
    // dies (waiting requests fail, later ones fail at once, the closed callback reports the
    // loss). Nothing when the channel has already ended.
    void abandonHungHost();
    bool isHung() const { return hung_.load(); }
    HostLaunchFailure lastFailure() const { return lastFailure_; }
    // The wait status of the host that the last stop reaped (as waitpid gives it); -1 when
    // that stop had no host or the child was not ours to wait for.
    int lastWaitStatus() const { return lastWaitStatus_; }

    ShmAudioRegion region;
    ControlChannel control;
    AudioSyncChannel audio;
    pid_t pid = -1;       // the host process, -1 when none
    std::string hostPath; // the executable of the running host

private:
    bool fail(HostLaunchFailure failure, std::string* error);

    int shutdownTimeoutMs_ = kShutdownTimeoutMs;
    ReapStyle reapStyle_ = ReapStyle::Wrapper;
    HostLaunchFailure lastFailure_ = HostLaunchFailure::None;
    int lastWaitStatus_ = -1;
    std::atomic<bool> hung_{false};
    // The host process; guarded by childMutex_, which is held only for a signal or a swap
    // (a hung host may be killed from any thread while the owner stops the link).
    std::mutex childMutex_;
    ChildExitWatch child_;
};

// Reaps a child in the given style; every wait ends (see ReapStyle). Returns the wait status,
// or -1 when the child was not ours to wait for.
int reapChild(pid_t pid, ReapStyle style);
int reapChild(ChildExitWatch& child, ReapStyle style);

} // namespace kelvarine
