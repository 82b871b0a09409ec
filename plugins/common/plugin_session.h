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
//   void clearParamMarks();
//                          any thread but the audio thread, with the kept states' lock held:
//                          no parameter value is marked as set after the last state any more
//   bool replayKeptState();
//                          main thread, for restartHost only, with the blocks' lock held: the
//                          kept states (keptState) given to the new host and its values read
//                          back; true when there was one
//
// The loss policy, the same in every front and written here only (keepLoadedState, saveState,
// keptState, restartHost): a state the DAW loads is kept before it is forwarded (loaded,
// refused, interrupted by a loss or given while the host is lost) and is the state a restart
// replays; a load while the host is lost is kept and fails in the format's terms; a save while
// the host is lost (or lost during the save) answers the kept state, while a save from a host
// that lives but did not answer fails. Every storing of a state the DAW loads clears the
// front's marks of "set after the last state": a restart replays the kept state, then only the
// parameter values marked. A save or load may come from any DAW thread (DAWs save from worker
// threads) while "Restart Plugin" runs on the main thread: until the restart's replay is done
// the new host's state is not the plug-in's, so a save then answers the kept state and stores
// nothing, and a load is kept, fails as while the host is lost, and reaches the new host after
// the replay.
//
// Threads: launch, stop and restart on the DAW's main thread; send, ask, the loads and saves
// from any thread but the audio thread; the lost-host reactions as each says.
#pragma once

#include "core/bridge_manifest.h"
#include "core/host_client.h"
#include "core/host_link.h"
#include "plugins/common/dock_view_controller.h"
#include "plugins/common/host_notices.h"

#include <array>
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

// One state the DAW loads and saves, as a session keeps it: the bytes of the format's state
// request and, for a VST 2 chunk, whether it is a preset's rather than the bank's.
struct KeptState {
    bool have = false;
    bool preset = false;
    std::vector<uint8_t> bytes;
};

// What a save gives the DAW.
struct SavedState {
    enum class From {
        Host, // the plug-in's state, read from the host (and kept unless empty)
        Kept, // the kept state: the host is lost, or a restart runs
        None, // nothing: the host refused or did not answer, or nothing of the kind is kept
    };
    From from = From::None;
    std::vector<uint8_t> bytes;
    int32_t status = 0; // None: the host's refusal, 0 when it gave none
    bool answered() const { return from != From::None; }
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
    // its events and loss posted to the main queue for onHostEvent and onHostLost(lostText).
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

    // "Restart Plugin": prepare() takes what the replay needs of the front (with the kept
    // states' lock held, once loads and saves count the restart as running), the host is
    // stopped and a new one launched (the front's steps), then replay() gives the new host what
    // the DAW set (true when it gave it a kept state), and a state loaded meanwhile follows it;
    // all with the blocks' lock held. Then the editor opens again on the new host. A new host
    // lost during the replay is shown as such at once (the loss and "Restart Plugin", with
    // kDockStateLoadStoppedText when a state was replayed), whatever the editor showed before.
    // False, with nothing replayed, once the instance has ended, or when the new host did not
    // start (the loss and "Restart Plugin" shown again, to be pressed again).
    template <class Prepare, class Replay> bool restartHost(Prepare&& prepare, Replay&& replay) {
        if (!alive_->load()) {
            return false;
        }
        bool launched = false;
        bool stateReplayed = false;
        {
            // No block runs from the old host's stop until the new one has everything the DAW
            // set: none plays the plug-in before its state is back.
            std::lock_guard<std::mutex> blocks(self().blockLock());
            RestartRunning running(*this, prepare);
            self().stopHostForRestart();
            launched = self().launchHostForRestart();
            if (launched) {
                stateReplayed = replay();
                stateReplayed = replayLoadsDuringRestart() || stateReplayed;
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

    // ---- The loss policy of the states (any thread but the audio thread) ----

    // The question: the host is lost (or none runs).
    bool isHostLost() const { return !host_.isConnected(); }

    // A state the DAW loads into slot (of kKeptStateSlots): kept (the state a restart replays
    // and a save while the host is lost answers) and no value is marked as set after the last
    // state any more. True when the load goes on to the host; false when it fails as a load
    // while the host is lost does: the host is lost, or a restart runs (which gives it to its
    // new host after the replay).
    bool keepLoadedState(size_t slot, std::vector<uint8_t> bytes, bool preset = false) {
        std::lock_guard<std::mutex> lock(keptMutex_);
        keptStates_[slot] = {true, preset, std::move(bytes)};
        ++loads_;
        self().clearParamMarks();
        if (restartRunning_) {
            loadedDuringRestart_ = true;
            return false;
        }
        return !isHostLost();
    }

    // A save of slot (the kind `preset`): while the host lives and no restart runs, request
    // goes to the host and take(reply) makes the state of a complete reply (none: the reply
    // holds no state), which is answered and, unless empty, kept from now on. The kept state
    // of that kind (when there is one) is answered while the host is lost, when it was lost
    // during the save, and while a restart runs or ran during the save. A host that lives but
    // did not answer is hung, not lost: that save fails, so that no project is saved with an
    // outdated state unnoticed (the hung host is stopped and its loss shown; later saves answer
    // the kept state).
    template <class Request, class Take>
    SavedState saveState(size_t slot, bool preset, const Request& request, Take&& take) {
        uint64_t restarts = 0;
        uint64_t loads = 0;
        {
            std::lock_guard<std::mutex> lock(keptMutex_);
            if (restartRunning_ || isHostLost()) {
                return keptAnswerLocked(slot, preset);
            }
            restarts = restarts_;
            loads = loads_;
        }
        auto answer = send(request);
        std::lock_guard<std::mutex> lock(keptMutex_);
        // The request may have reached a new host before its state was back.
        if (restartRunning_ || restarts_ != restarts) {
            return keptAnswerLocked(slot, preset);
        }
        if (!answer.ok()) {
            if (isHostLost() && !host_.isHung()) {
                return keptAnswerLocked(slot, preset);
            }
            SavedState failed;
            failed.status = answer.answered ? answer.status : 0;
            return failed;
        }
        if (!answer.complete) {
            return {};
        }
        std::optional<std::vector<uint8_t>> bytes = take(std::move(answer.reply));
        if (!bytes) {
            return {};
        }
        // An empty state is nothing to load, and one loaded during the save is newer.
        if (!bytes->empty() && loads_ == loads) {
            keptStates_[slot] = {true, preset, *bytes};
        }
        return {SavedState::From::Host, std::move(*bytes), 0};
    }

    // A copy of the kept state of slot, for the replay.
    KeptState keptState(size_t slot) const {
        std::lock_guard<std::mutex> lock(keptMutex_);
        return keptStates_[slot];
    }

    static constexpr size_t kKeptStateSlots = 3;

    // ---- A lost host ----

    // The event, main thread: the current host is gone; blocks are silent from now on and the
    // front shows text.
    void onHostLost(const char* text) {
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

    // A restart running, for the loads and saves of other threads, from the prepare step to
    // the end of the replay (its steps may throw nothing, but end early).
    class RestartRunning {
    public:
        template <class Prepare>
        RestartRunning(PluginSession& session, Prepare& prepare) : session_(session) {
            std::lock_guard<std::mutex> lock(session_.keptMutex_);
            session_.restartRunning_ = true;
            session_.loadedDuringRestart_ = false;
            ++session_.restarts_;
            prepare();
        }
        ~RestartRunning() {
            std::lock_guard<std::mutex> lock(session_.keptMutex_);
            session_.restartRunning_ = false;
            session_.loadedDuringRestart_ = false;
        }
        RestartRunning(const RestartRunning&) = delete;
        RestartRunning& operator=(const RestartRunning&) = delete;

    private:
        PluginSession& session_;
    };

    // After the replay, with the blocks' lock held: a state the DAW loaded meanwhile is the
    // newest thing it set; the new host gets it (again, while loads keep coming), without the
    // values marked before it. True when a state was given.
    bool replayLoadsDuringRestart() {
        bool replayed = false;
        while (host_.isConnected()) {
            {
                std::lock_guard<std::mutex> lock(keptMutex_);
                if (!loadedDuringRestart_) {
                    break;
                }
                loadedDuringRestart_ = false;
                self().clearParamMarks();
            }
            replayed = self().replayKeptState() || replayed;
        }
        return replayed;
    }

    // With keptMutex_ held: the kept state of slot when it is of the kind asked for.
    SavedState keptAnswerLocked(size_t slot, bool preset) const {
        const KeptState& kept = keptStates_[slot];
        if (!kept.have || kept.preset != preset) {
            return {};
        }
        return {SavedState::From::Kept, kept.bytes, 0};
    }

    // The kept states and what loads and saves know of a restart (under keptMutex_): whether
    // one runs, whether a state was loaded while it ran, how many restarts began and how many
    // loads were kept.
    mutable std::mutex keptMutex_;
    std::array<KeptState, kKeptStateSlots> keptStates_;
    bool restartRunning_ = false;
    bool loadedDuringRestart_ = false;
    uint64_t restarts_ = 0;
    uint64_t loads_ = 0;

    HostNoticeCallbacks makeNotices(const char* lostText) {
        return postHostNotices(
            alive_, hostGeneration_,
            [this](uint32_t id, const std::vector<uint8_t>& payload) {
                self().onHostEvent(id, payload);
            },
            [this, lostText] { onHostLost(lostText); }, kind_.firstEvent, kind_.lastEvent);
    }
};

} // namespace kelvarine
