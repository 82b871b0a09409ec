// HostSession: what the three hosting sessions (VST 3, VST 2, Audio Unit) share, under one set
// of names: the control channel, audio channel and region that main made (referenced, main
// keeps them until the session returns), the stopping and alive flags, the state lock, the
// audio thread, the editor window, and the session's run from start to end. A format's
// session derives from HostSession<its own type> and supplies what differs:
//
//   void processBlock();   audio thread, stateMutex held: one 'P' block; allocates nothing
//   void handleRequest(uint32_t msgId, uint32_t callId, const std::vector<uint8_t>& payload);
//                          main thread: answers one request with exactly one response
//   void closeEditor();    main thread, in the shutdown: the editor and its window
//   void releasePlugin();  main thread, in the shutdown once the channels and the audio
//                          thread are stopped: what the plug-in is told before the main loop
//                          stops
//   static constexpr LateRequests kLateRequests;
//                          whether a request that reaches the main queue once the session is
//                          stopping still runs
//
// Every wait of the main thread on the audio thread is bounded (state_lock.h,
// session_audio_thread.h): a plug-in stuck in its processing call holds up neither the
// requests nor the host's end.
//
// The formats' entry points from main ("--host": runVst3Host, runVst2Host, runAuHost) are
// declared here too.
#pragma once

#include "core/audio_sync_channel.h"
#include "core/control_channel.h"
#include "core/messages.h"
#include "core/shm_region.h"
#include "host/common/audio_thread_policy.h"
#include "host/common/host_event.h"
#include "host/common/host_window_controller.h"
#include "host/common/session_audio_thread.h"
#include "host/common/state_lock.h"
#include "platform/dispatch/main_queue.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kelvarine {

// Whether a request that reaches the main queue once the session is stopping still runs.
enum class LateRequests { Dropped, Handled };

// How often the host looks whether its parent process has ended.
inline constexpr std::chrono::milliseconds kParentWatchInterval{250};

// The plug-in side has gone without REQ_SHUTDOWN: its control channel closed or the process
// that started the host ended (any thread).
void markPluginSideGone();
bool pluginSideGone();

// The region this host opened (main, before the session starts; null to forget it).
void setSessionRegion(ShmAudioRegion* region);
// When the plug-in side has gone, nobody else removes the region's name: removes it, as long
// as it still names the region this host mapped (main thread, at the host's end).
void removeRegionOfGonePluginSide();

// The hosting sessions KelvarineHost's main hands over to in "--host" mode, one per plug-in
// format (the scanners are in each format's scanner.h): load the plug-in at targetPath, start
// the control channel (attached but not started by main) and the audio thread, run the
// application's main loop until REQ_SHUTDOWN or a closed control channel, and return 0; 2
// when the plug-in cannot be loaded, 3 when its class or component is not found or cannot be
// made, 4 when a VST 3 plug-in fails to initialise. main keeps the channels and the region
// until they return.
int runVst3Host(ControlChannel& control, AudioSyncChannel& audio, ShmAudioRegion& region,
                const std::string& targetPath, const std::string& classId,
                const std::string& pluginName);
int runVst2Host(ControlChannel& control, AudioSyncChannel& audio, ShmAudioRegion& region,
                const std::string& targetPath, const std::string& classId,
                const std::string& pluginName);
int runAuHost(ControlChannel& control, AudioSyncChannel& audio, ShmAudioRegion& region,
              const std::string& targetPath, const std::string& classId,
              const std::string& pluginName);

// Calls parentGone() on the main queue once the process that started the host has ended (the
// plug-in side's process may die without its sockets closing, when another process holds a
// copy of them). The watch ends when alive is cleared (main thread).
void watchParentProcess(std::shared_ptr<std::atomic<bool>> alive, std::function<void()> parentGone);

// Runs the application's main loop until stopHostMainLoop() (main thread).
void runHostMainLoop();
// Stops the application's main loop; an application-defined event at the front of the queue
// makes the loop notice at once (main thread).
void stopHostMainLoop();

template <class Session> class HostSession {
public:
    HostSession(ControlChannel& controlChannel, AudioSyncChannel& audioChannel,
                ShmAudioRegion& audioRegion, std::string name)
        : control(controlChannel), audio(audioChannel), region(audioRegion),
          pluginName(std::move(name)) {}
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    // ---- Main thread ----

    // Once the plug-in is loaded: starts the session, runs the main loop until the shutdown
    // stops it, then ends the session.
    void run() {
        start();
        runHostMainLoop();
        finish();
    }

    // Starts the audio thread and the control channel. Every request is posted to the main
    // queue for handleRequest (dropped once the session has ended, and once it is stopping
    // unless late requests are handled); a closed control channel, a control descriptor that
    // is no connected socket (no reader runs that could notice it) and the end of the parent
    // process post the closed-channel shutdown.
    void start() {
        audioThread.start([this] { audioLoop(); });
        Session* s = &self();
        std::shared_ptr<std::atomic<bool>> isAlive = alive;
        watchParentProcess(isAlive, [this] { postClosedChannelShutdown(); });
        control.start(
            [s, isAlive](uint32_t msgId, uint32_t callId, std::vector<uint8_t> payload) {
                dispatch::async([s, isAlive, msgId, callId, p = std::move(payload)] {
                    if (isAlive->load() &&
                        (Session::kLateRequests == LateRequests::Handled || !s->stopping.load())) {
                        s->handleRequest(msgId, callId, p);
                    }
                });
            },
            {}, [this] { postClosedChannelShutdown(); });
        if (!control.isConnected()) {
            postClosedChannelShutdown();
        }
    }

    // After the main loop: stopping set, the audio channel closed (which ends the audio
    // thread's wait), the audio thread joined (with its bound), the control channel closed.
    void finish() {
        stopping.store(true);
        audio.close();
        if (audioThread.joinable()) {
            audioThread.join();
        }
        control.close();
    }

    // REQ_SHUTDOWN (after its response) and a closed control channel: stopping set, the
    // control channel closed, the editor closed, the audio channel closed and the audio thread
    // joined (with its bound), the plug-in released, the main loop stopped. Runs once.
    void shutdownSequence() {
        if (stopping.exchange(true)) {
            return;
        }
        control.close();
        self().closeEditor();
        audio.close();
        if (audioThread.joinable()) {
            audioThread.join();
        }
        self().releasePlugin();
        stopHostMainLoop();
    }

    // ---- Audio thread ----

    // The audio thread's body: the real-time policy, then blocks until the channel fails, 'Q'
    // arrives or stopping is set; each block runs processBlock() under stateMutex, which is
    // released only once the block is acknowledged. Allocation-free.
    void audioLoop() {
        setRealTimeAudioThreadPolicy();
        serveAudioBlocks(audio, stopping, stateMutex, [this] { self().processBlock(); });
    }

    // Clears the first bytes of every output slot: the answer's audio for a block the plug-in
    // does not get.
    void clearOutputSlots(std::size_t bytes) const {
        for (int slot = 0; slot < kMaxChannels; ++slot) {
            std::memset(region.outputSlot<uint8_t>(slot), 0, bytes);
        }
    }

    // ---- Any thread ----

    // Sends a host event unless the session is stopping; a failed write is ignored. Allocates
    // nothing after the calling thread's first event.
    template <class Event> void sendEvent(const Event& event) const {
        if (!stopping.load()) {
            sendHostEvent(control, event);
        }
    }

    // ---- Members ----

    ControlChannel& control;
    AudioSyncChannel& audio;
    ShmAudioRegion& region;
    std::string pluginName; // the editor window's title
    HostWindowController window;
    // Held by the audio thread for each whole block, by the requests that reconfigure
    // processing (through StateLock) and by the teardown.
    SessionStateMutex stateMutex;
    std::atomic<bool> stopping{false};
    SessionAudioThread audioThread;
    // Cleared when the session ends: blocks still on the main queue then do nothing.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

protected:
    ~HostSession() = default;

    // The first step of a format's destructor, before it releases anything the audio thread
    // uses: alive cleared, stopping set, and an audio thread still running stopped and joined.
    void endAudioThread() {
        alive->store(false);
        stopping.store(true);
        if (audioThread.joinable()) {
            audio.close();
            audioThread.join();
        }
    }

private:
    Session& self() { return static_cast<Session&>(*this); }

    // The same shutdown as REQ_SHUTDOWN (its response has nowhere to go), posted to the main
    // queue; nothing once the session has ended or is stopping. The plug-in side is gone, so
    // the host removes the region's name at its end.
    void postClosedChannelShutdown() {
        markPluginSideGone();
        dispatch::async([s = &self(), isAlive = alive] {
            if (isAlive->load() && !s->stopping.load()) {
                s->handleRequest(REQ_SHUTDOWN, 0, {});
            }
        });
    }
};

} // namespace kelvarine
