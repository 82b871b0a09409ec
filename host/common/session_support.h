// Plumbing the three hosting sessions share: the control channel's callbacks that post to the
// main queue, the audio thread's block loop and silent answer, stopping the main loop and
// ending a session.
#pragma once

#include "core/audio_sync_channel.h"
#include "core/control_channel.h"
#include "core/messages.h"
#include "core/shm_region.h"
#include "host/common/audio_thread_policy.h"
#include "platform/dispatch/main_queue.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvarine {

// A session state S has: std::shared_ptr<std::atomic<bool>> alive (cleared when the state
// ends), std::atomic<bool> stopping, and
// void handleRequest(uint32_t msgId, uint32_t callId, const std::vector<uint8_t>& payload).

// Whether a request that reaches the main queue once the session is stopping still runs.
enum class LateRequests { Dropped, Handled };

// What a closed control channel does: the same shutdown as REQ_SHUTDOWN (its response has
// nowhere to go), posted to the main queue; nothing once the state has ended or is stopping.
template <class State> void postClosedChannelShutdown(State& state) {
    dispatch::async([s = &state, alive = state.alive] {
        if (alive->load() && !s->stopping.load()) {
            s->handleRequest(REQ_SHUTDOWN, 0, {});
        }
    });
}

// Starts the control channel: every request is posted to the main queue for the state's
// handleRequest (dropped once the state has ended, and once it is stopping unless late
// requests are handled); the closed notice posts the closed-channel shutdown.
template <class State>
void startSessionControl(ControlChannel& control, State& state, LateRequests late) {
    State* s = &state;
    std::shared_ptr<std::atomic<bool>> alive = state.alive;
    control.start(
        [s, alive, late](uint32_t msgId, uint32_t callId, std::vector<uint8_t> payload) {
            dispatch::async([s, alive, late, msgId, callId, p = std::move(payload)] {
                if (alive->load() && (late == LateRequests::Handled || !s->stopping.load())) {
                    s->handleRequest(msgId, callId, p);
                }
            });
        },
        {}, [s] { postClosedChannelShutdown(*s); });
}

// The body of a session's audio thread: the real-time policy, then blocks until the channel
// fails, 'Q' arrives or stopping is set; each block runs processBlock() under stateMutex,
// which is released only once the block is acknowledged. Allocation-free.
template <class ProcessFn>
void serveSessionAudio(AudioSyncChannel& audio, const std::atomic<bool>& stopping,
                       std::mutex& stateMutex, ProcessFn&& processBlock) {
    setRealTimeAudioThreadPolicy();
    serveAudioBlocks(audio, stopping, stateMutex, processBlock);
}

// Clears the first bytes of every output slot: the answer's audio for a block the plug-in does
// not get.
inline void clearOutputSlots(const ShmAudioRegion& region, std::size_t bytes) {
    for (int slot = 0; slot < kMaxChannels; ++slot) {
        std::memset(region.outputSlot<uint8_t>(slot), 0, bytes);
    }
}

// The first steps of a session's shutdown (main thread): stopping set, the control channel
// closed, the editor torn down by closeEditor(), then the audio channel closed and the audio
// thread joined. The plug-in is still loaded. A null channel is skipped.
template <class CloseEditorFn>
void stopSessionChannels(std::atomic<bool>& stopping, ControlChannel* control,
                         CloseEditorFn&& closeEditor, AudioSyncChannel* audio,
                         std::thread& audioThread) {
    stopping.store(true);
    if (control != nullptr) {
        control->close();
    }
    closeEditor();
    if (audio != nullptr) {
        audio->close();
    }
    if (audioThread.joinable()) {
        audioThread.join();
    }
}

// Stops the application's main loop; an application-defined event at the front of the queue
// makes the loop notice at once (main thread).
void stopHostMainLoop();

// The end of a session once its main loop has returned: stopping set, the audio channel closed
// (which ends the audio thread's wait), the audio thread joined, the control channel closed.
void endSession(std::atomic<bool>& stopping, AudioSyncChannel& audio, std::thread& audioThread,
                ControlChannel& control);

} // namespace kelvarine
