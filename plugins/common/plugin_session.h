// PluginSession: what the DAW-facing plug-ins (the VST 3, VST 2 and Audio Unit wrappers and the
// rack slot) share about their one host process, the mirror of the host side's HostSession:
// the HostClient, the alive flag and the host generation, the launch from the manifest (the
// launch parameters filled here only), the host notices on the main queue, the reaction to a
// lost host (silence, then the dock's text), the one loss policy of the states the DAW saves
// and loads, the restart as stop, launch, replay and the editor reopened, the dock's attach and
// one send/ask. A front derives from PluginSession<its own type> and supplies what differs
// (PluginSession is a friend where these are private):
//
//   void onHostEvent(uint32_t id, const std::vector<uint8_t>& payload);
//                          main thread: one host event of the current host
//   void showHostLost(const char* text);
//                          main thread: the loss of the current host shown (the dock's text
//                          in red with "Restart Plugin", the dock attached again if need be)
//   std::mutex& blockLock();
//   void stopHostForRestart();  bool launchHostForRestart();  void reopenEditor();
//                          main thread, for restartHost only (a rack slot restarts by loading
//                          its target again): the lock the front's blocks take (never waiting
//                          for it), the front's stop and launch (called with that lock held),
//                          and its editor opened again on the new host
//
// The loss policy, the same in every front: a state the DAW loads is kept before it is
// forwarded (loaded, refused, interrupted by a loss or given while the host is lost) and is
// the state a restart replays; a load while the host is lost is kept and fails in the format's
// terms; a save while the host is lost (or lost during the save) answers the kept state, while
// a save from a host that lives but did not answer fails. Every storing of a state clears the
// front's marks of "set after the last state": a restart replays the kept state, then only the
// parameter values marked.
//
// Threads: launch, stop and restart on the DAW's main thread; send and ask from any thread
// but the audio thread; the lost-host reactions as each says.
#pragma once

#include "core/bridge_manifest.h"
#include "core/host_client.h"
#include "core/host_link.h"
#include "plugins/common/dock_view_controller.h"
#include "plugins/common/host_notices.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvarine {

// What a DAW-facing plug-in says about the hosts it launches.
struct PluginHostKind {
    const char* shmPrefix = kVst3ShmPrefix;
    std::atomic<uint64_t>* shmCounter = &gShmCounter; // the calling image's counter
    // The host events the front takes; others are dropped on the reader thread.
    uint32_t firstEvent = 0;
    uint32_t lastEvent = UINT32_MAX;
    RequestSender sender = RequestSender::Wrapper;
    int shutdownTimeoutMs = kShutdownTimeoutMs;
    ReapStyle reapStyle = ReapStyle::Wrapper;
};

// The plug-in one launch hosts.
struct HostedTarget {
    std::string format; // the host's mode: "vst3", "vst2" or "au"
    std::string targetPath;
    std::string classId;
    std::string pluginName;
    // The DAW's rate and largest block the plug-in hears from its creation on (0: not known).
    HostStartSetup startSetup;
};

// The launch parameters of target for a plug-in of this kind, manifest and bundle.
HostLaunchParams pluginLaunchParams(const PluginHostKind& kind, const BridgeManifest& manifest,
                                    const std::string& bundlePath, const HostedTarget& target);

template <class Front> class PluginSession {
public:
    PluginSession(const PluginSession&) = delete;
    PluginSession& operator=(const PluginSession&) = delete;

    // ---- Any thread ----

    bool hostConnected() const { return host_.isConnected(); }
    // The host process, -1 when none runs.
    pid_t hostPid() const { return host_.pid(); }
    const BridgeManifest& manifest() const { return manifest_; }

    // Sends one request record and waits for its answer: timeoutMs, or the sender's time-out
    // for the request when negative.
    template <class Request>
    HostAnswerTo<Request> send(const Request& request, int timeoutMs = -1) {
        return host_.send(request, timeoutMs);
    }
    // The same; true when answered with status 0.
    template <class Request> bool ask(const Request& request, int timeoutMs = -1) {
        return send(request, timeoutMs).ok();
    }

    // ---- Main thread ----

    // The dock in parentView with the host's process and the plug-in's name: its sync goes to
    // the host as REQ_VIEW_SYNC_RECT while the instance lives and the host is connected (one
    // request at a time: syncDock), and its "Restart Plugin" runs restart (from copies, while the
    // instance lives: the restart may re-attach the dock, which destroys the function that runs).
    void attachDock(DockViewController& dock, void* parentView, int width, int height,
                    DockViewController::RestartFunction restart) {
        std::shared_ptr<std::atomic<bool>> alive = alive_;
        auto sync = [this, alive](double x, double y, double w, double h, bool show, bool raise,
                                  int level) {
            if (!alive->load() || !host_.isConnected()) {
                return;
            }
            syncDock(ViewSyncRectRequest{x, y, w, h, show, raise, level});
        };
        auto restartFromCopies = [alive, restart = std::move(restart)] {
            // The restart may re-attach the dock, which destroys this function: run from
            // copies.
            std::shared_ptr<std::atomic<bool>> keep = alive;
            DockViewController::RestartFunction run = restart;
            if (keep->load() && run) {
                run();
            }
        };
        dock.attach(parentView, width, height, host_.pid(), manifest_.pluginName, std::move(sync),
                    std::move(restartFromCopies));
    }

protected:
    PluginSession(const PluginHostKind& kind, BridgeManifest manifest, std::string bundlePath)
        : kind_(kind), manifest_(std::move(manifest)), bundlePath_(std::move(bundlePath)),
          host_(kind.sender) {}
    // The front's destructor clears alive_ and stops the host first.
    ~PluginSession() = default;

    // ---- Main thread ----

    // The launch parameters of target from the manifest and the bundle.
    HostLaunchParams launchParams(const HostedTarget& target) const {
        return pluginLaunchParams(kind_, manifest_, bundlePath_, target);
    }
    // The target as the manifest names it, in the given mode and with the given class id.
    HostedTarget manifestTarget(const char* format, std::string classId) const {
        return {format, manifest_.targetPath, std::move(classId), manifest_.pluginName};
    }
    // Launches a host for target (stopping one still running) under a new host generation,
    // its events and loss posted to the main queue for onHostEvent and hostLost(lostText).
    // The front holds the lock its blocks take. False (nothing left running) when the host
    // did not start or its REQ_INIT failed; REQ_INIT's answer in init either way.
    template <class InitRequest>
    bool launchHostProcess(const HostedTarget& target, const char* lostText,
                           HostAnswerTo<InitRequest>& init, std::string* error = nullptr) {
        hostFailed_.store(false);
        restartLossShown_ = false;
        lostText_ = lostText;
        HostNoticeCallbacks notices = makeNotices(lostText);
        return host_.template launch<InitRequest>(launchParams(target), std::move(notices.onEvent),
                                                  std::move(notices.onClosed), &init, error);
    }
    // Stops the host (REQ_SHUTDOWN, close, reap; a hung host is killed at once). The front
    // holds the lock its blocks take.
    void stopHostProcess() { host_.stop(kind_.shutdownTimeoutMs, kind_.reapStyle); }

    // "Restart Plugin": the host stopped and a new one launched (the front's steps), then
    // replay() gives the new host what the DAW set (true when it gave it a kept state), all
    // with the blocks' lock held; then the editor opens again on the new host. A new host
    // lost during the replay is shown as such at once (the loss and "Restart Plugin", with
    // kDockStateLoadStoppedText when a state was replayed), whatever the editor showed before.
    // False, with nothing replayed, once the instance has ended, or when the new host did not
    // start (the loss and "Restart Plugin" shown again, to be pressed again).
    template <class Replay> bool restartHost(Replay&& replay) {
        if (!alive_->load()) {
            return false;
        }
        bool launched = false;
        bool stateReplayed = false;
        {
            // No block runs from the old host's stop until the new one has everything the DAW
            // set: none plays the plug-in before its state is back.
            std::lock_guard<std::mutex> blocks(self().blockLock());
            self().stopHostForRestart();
            launched = self().launchHostForRestart();
            if (launched) {
                stateReplayed = replay();
            }
        }
        if (!launched) {
            self().showHostLost(lostText_);
            return false;
        }
        if (!host_.isConnected()) {
            // The loss notice of this host may still be on the main queue: its text does not
            // replace this one.
            silenceHost();
            restartLossShown_ = true;
            self().showHostLost(stateReplayed ? kDockStateLoadStoppedText : lostText_);
            return true;
        }
        self().reopenEditor();
        return true;
    }

    // ---- The loss policy of the states (main thread) ----

    // The host is lost (or none runs): a save answers the kept state, a load is kept for the
    // replay and fails.
    bool hostLost() const { return !host_.isConnected(); }
    // After a save's request failed: the host was lost during it, so the save answers the
    // kept state. A host that lives but did not answer is hung, not lost: that save fails, so
    // that no project is saved with an outdated state unnoticed (the hung host is stopped and
    // its loss shown; later saves answer the kept state).
    bool lostDuringSave() const { return !host_.isConnected() && !host_.isHung(); }

    // ---- A lost host ----

    // Main thread: the current host is gone; blocks are silent from now on and the front
    // shows text.
    void hostLost(const char* text) {
        silenceHost();
        if (!restartLossShown_) {
            self().showHostLost(text);
        }
    }
    // Any thread, the audio thread included: blocks are silent from now on. Takes no lock and
    // allocates nothing.
    void silenceHost() {
        hostFailed_.store(true);
        host_.closeAudio();
    }
    // Any thread, the audio thread included: silenceHost(), then text shown from the main
    // queue while the instance lives and this host is still the current one. Posting
    // allocates: once, when the host is found gone.
    void audioLost(const char* text) {
        silenceHost();
        postForCurrentHost(alive_, hostGeneration_, [this, text] {
            if (!restartLossShown_) {
                self().showHostLost(text);
            }
        });
    }
    // The audio thread, when a block finds the host hung (BlockOutcome::HostHung: blocks left
    // unanswered as long as a request may wait): silenceHost(), nothing more is asked of it,
    // and from the main queue it is stopped as a host that leaves a request unanswered is
    // (killed, its control channel ended), whose loss shows as that one's does. Takes no
    // lock; posting allocates: once, as later blocks are silent without asking the host.
    void audioHung() {
        host_.link.markHung();
        silenceHost();
        postForCurrentHost(alive_, hostGeneration_, [this] { host_.link.abandonHungHost(); });
    }

    const PluginHostKind kind_;
    BridgeManifest manifest_;
    std::string bundlePath_;
    // Cleared when the instance ends: notices still on the main queue then do nothing.
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
    HostClient host_;
    std::atomic<bool> hostFailed_{false};
    // Counts launches: a notice posted for one host is dropped once another replaced it.
    std::atomic<uint64_t> hostGeneration_{0};
    // Main thread: the text of the current host's loss, and whether a restart already showed
    // that the host was lost during its replay.
    const char* lostText_ = "";
    bool restartLossShown_ = false;

private:
    Front& self() { return static_cast<Front&>(*this); }

    // Main thread: the dock's placement to the host as REQ_VIEW_SYNC_RECT, one request at a
    // time. One the host leaves unanswered in its time-out (a host busy for seconds, as in a
    // slow preset load) stays awaited; placements made meanwhile return at once, and only the
    // latest (raised if any of them asked to be) goes to the host once it has answered, from
    // the main queue.
    void syncDock(const ViewSyncRectRequest& rect) {
        const uint64_t generation = hostGeneration_.load();
        if (dockSync_.awaitedHost == generation) {
            const bool raise = rect.raise || (dockSync_.latest && dockSync_.latest->raise);
            dockSync_.latest = rect;
            dockSync_.latest->raise = raise;
            return;
        }
        dockSync_.latest.reset();
        std::weak_ptr<std::atomic<bool>> alive = alive_;
        auto answered = [this, alive, generation] {
            const std::shared_ptr<std::atomic<bool>> live = alive.lock();
            if (live && live->load()) {
                postForCurrentHost(alive, hostGeneration_,
                                   [this, generation] { dockSyncAnswered(generation); });
            }
        };
        bool awaited = false;
        host_.sendAwaitingLate(rect, std::move(answered), awaited);
        if (awaited) {
            dockSync_.awaitedHost = generation;
        }
    }
    // Main thread: the host of generation answered the awaited placement (or ended).
    void dockSyncAnswered(uint64_t generation) {
        if (dockSync_.awaitedHost != generation) {
            return;
        }
        dockSync_.awaitedHost = 0;
        if (!dockSync_.latest) {
            return;
        }
        const ViewSyncRectRequest latest = *dockSync_.latest;
        dockSync_.latest.reset();
        if (alive_->load() && host_.isConnected()) {
            syncDock(latest);
        }
    }

    // Main thread: the dock's syncs (syncDock): the generation of the host whose view request
    // is awaited (0: none; a launch makes the generation 1 or more), and the placement waiting
    // for its answer.
    struct DockSync {
        uint64_t awaitedHost = 0;
        std::optional<ViewSyncRectRequest> latest;
    };
    DockSync dockSync_;

    HostNoticeCallbacks makeNotices(const char* lostText) {
        return postHostNotices(
            alive_, hostGeneration_,
            [this](uint32_t id, const std::vector<uint8_t>& payload) {
                self().onHostEvent(id, payload);
            },
            [this, lostText] { hostLost(lostText); }, kind_.firstEvent, kind_.lastEvent);
    }
};

} // namespace kelvarine
