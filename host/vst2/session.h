// Vst2Session: the VST 2 hosting session on the shared session base: the one hosted plug-in,
// the editor's idle timer, the audio path's fixed buffers, and the MIDI output window of a
// block. One per host process, found by the host callback through a global.
#pragma once

#include "core/audio_sync_channel.h"
#include "core/control_channel.h"
#include "core/records/catalogue.h"
#include "core/shm_region.h"
#include "host/common/host_session.h"
#include "host/common/request_table.h"
#include "host/vst2/midi_output.h"
#include "platform/corefoundation/cf_bundle.h"
#include "platform/dispatch/main_queue.h"
#include "platform/vst2/aeffect.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kelvarine {

// Every field is value-initialised (nothing is memset: the session holds objects).
struct Vst2Session final : HostSession<Vst2Session> {
    // A request that reaches the main queue once the session is stopping is dropped.
    static constexpr LateRequests kLateRequests = LateRequests::Dropped;
    // Statuses of the VST 2 host's requests.
    static constexpr int32_t kOk = 0;
    static constexpr int32_t kRefused = -1;

    using HostSession::HostSession;
    // Stops the audio thread if it still runs, closes the editor window, then the plug-in
    // (effClose), then unloads and releases the bundle.
    ~Vst2Session();

    // ---- The host callback, the audio thread and the request handler ----

    // The audioMaster callback given to the plug-in's entry point (any thread).
    static VstIntPtr audioMasterCb(AEffect* effect, VstInt32 opcode, VstInt32 index,
                                   VstIntPtr value, void* ptr, float opt);
    // One 'P' block under stateMutex (everything between the header read and the answer).
    void processBlock();
    // Answers one control request through the table of Vst2HostRequests (main thread only).
    // Exactly one response per request.
    void handleRequest(uint32_t msgId, uint32_t callId, const std::vector<uint8_t>& payload);
    // The handlers of Vst2HostRequests (main thread): REQ_INIT and REQ_PING in requests.cpp,
    // set-up in setup.cpp, parameters in parameters.cpp, state and programs in state.cpp, the
    // editor in editor.cpp. REQ_SHUTDOWN goes to
    // shutdownSequence() once answered.
    AnswerTo<Vst2InitRequest> handle(const Received<Vst2InitRequest>& in);
    AnswerTo<Vst2SetupProcessingRequest> handle(const Received<Vst2SetupProcessingRequest>& in);
    AnswerTo<SetActiveRequest> handle(const Received<SetActiveRequest>& in);
    AnswerTo<SetProcessingRequest> handle(const Received<SetProcessingRequest>& in);
    AnswerTo<Vst2GetStateRequest> handle(const Received<Vst2GetStateRequest>& in);
    AnswerTo<Vst2SetStateRequest> handle(const Received<Vst2SetStateRequest>& in);
    AnswerTo<Vst2SetParamRequest> handle(const Received<Vst2SetParamRequest>& in);
    AnswerTo<Vst2GetParamRequest> handle(const Received<Vst2GetParamRequest>& in);
    AnswerTo<GetParamValuesRequest> handle(const Received<GetParamValuesRequest>& in);
    AnswerTo<Vst2ParamToStringRequest> handle(const Received<Vst2ParamToStringRequest>& in);
    AnswerTo<Vst2StringToParamRequest> handle(const Received<Vst2StringToParamRequest>& in);
    AnswerTo<Vst2SetProgramRequest> handle(const Received<Vst2SetProgramRequest>& in);
    AnswerTo<Vst2GetProgramRequest> handle(const Received<Vst2GetProgramRequest>& in);
    AnswerTo<Vst2GetProgramNameRequest> handle(const Received<Vst2GetProgramNameRequest>& in);
    AnswerTo<Vst2SetProgramNameRequest> handle(const Received<Vst2SetProgramNameRequest>& in);
    AnswerTo<PingRequest> handle(const Received<PingRequest>& in);
    AnswerTo<ViewCreateRequest> handle(const Received<ViewCreateRequest>& in);
    AnswerTo<ViewDestroyRequest> handle(const Received<ViewDestroyRequest>& in);
    AnswerTo<ViewSyncRectRequest> handle(const Received<ViewSyncRectRequest>& in);
    AnswerTo<ViewAttachRequest> handle(const Received<ViewAttachRequest>& in);
    // The shutdown's last step before the main loop stops (REQ_SHUTDOWN and the closed
    // channel, main thread): mains off and processing stopped under stateMutex. effClose and
    // the bundle's unload wait for the destructor.
    void releasePlugin();

    // The editor (REQ_VIEW_CREATE, REQ_VIEW_DESTROY and REQ_VIEW_ATTACH). editorSize: the editor's
    // size (at least 100 x 80, 600 x 400 when the plug-in gives no rectangle); nothing without a
    // plug-in or an editor.
    std::optional<ViewSizeReply> editorSize();
    // Opens the editor in a new window and starts the idle timer; the size it ended up with.
    std::optional<ViewSizeReply> openEditor();
    // Stops the idle timer, closes the editor and destroys the window.
    void closeEditor();

    // dispatcher(op, ...) of the plug-in; 0 without a plug-in or dispatcher.
    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0,
                       void* ptr = nullptr, float opt = 0.0f) const;
    // A parameter or program index the plug-in has (false without a plug-in).
    bool validParam(int64_t index) const {
        return effect != nullptr && index >= 0 && index < int64_t(effect->numParams);
    }
    bool validProgram(int64_t index) const {
        return effect != nullptr && index >= 0 && index < int64_t(effect->numPrograms);
    }
    // Copies the plug-in's initialDelay into latencySamples (the thread the plug-in changes it
    // on: main, or the one that announces its I/O change).
    void refreshLatency() {
        latencySamples.store(effect != nullptr ? int32_t(effect->initialDelay) : 0,
                             std::memory_order_relaxed);
    }
    // getParameter(index) of the plug-in (which is loaded); 0 without the entry.
    double paramValue(VstInt32 index) const {
        return effect->getParameter != nullptr ? double(effect->getParameter(effect, index)) : 0.0;
    }
    // The process's state, set before the plug-in's entry point runs; the callback uses it
    // and nothing else. Cleared only once the plug-in is closed.
    static inline std::atomic<Vst2Session*> gActiveSession{nullptr};

    // ---- Fields ----

    CFBundleRef bundle = nullptr; // owned: unloaded and released by the destructor
    AEffect* effect = nullptr;
    ::kelvarine::dispatch::TimerRef idleTimer;
    bool editorOpen = false;
    // stateMutex is held by REQ_SETUP_PROCESSING, REQ_SET_ACTIVE and REQ_SET_PROCESSING.
    std::atomic<bool> active{false};
    // The DAW's as the launch gave them (launch_setup.h), then as REQ_SETUP_PROCESSING sets them.
    std::atomic<double> sampleRate{44100.0};
    std::atomic<int32_t> blockSize{512};
    // The plug-in's initialDelay as last read where the plug-in may change it (loaded, set-up,
    // activation, its I/O change): the audio thread reads this copy, never the plug-in's field.
    std::atomic<int32_t> latencySamples{0};
    VstTimeInfo timeInfo{}; // rebuilt for every block; audioMasterGetTime returns its address
    int32_t shellId = 0;    // the class id; the answer to audioMasterCurrentId

    // Channel pointers handed to the process entries (up to kMaxChannels each).
    std::array<float*, kMaxChannels> inputs32{};
    std::array<float*, kMaxChannels> outputs32{};
    std::array<double*, kMaxChannels> inputs64{};
    std::array<double*, kMaxChannels> outputs64{};
    // Channels beyond the region's slots read silence from scratchInput and write into
    // scratchOutput (discarded). Room for the largest block in 64-bit samples.
    alignas(64) std::array<uint8_t, kShmSlotBytes> scratchInput{};
    alignas(64) std::array<uint8_t, kShmSlotBytes> scratchOutput{};
    // Pointer arrays for plug-ins with more than kMaxChannels inputs or outputs; grown on the
    // audio thread only when such a plug-in's counts grow.
    std::vector<float*> wideInputs32;
    std::vector<float*> wideOutputs32;
    std::vector<double*> wideInputs64;
    std::vector<double*> wideOutputs64;

    // MIDI for the plug-in, one block's worth.
    VstEventsBlock<kMaxEvents> midiEvents{};
    std::array<VstMidiEvent, kMaxEvents> midiEventStorage{};
    // MIDI from the plug-in: appended only inside a block's window.
    Vst2MidiOutput midiOutput;
};

// Parses a class id as the host's command line gives it: automatic base ("0x" hexadecimal, a
// leading "0" octal, else decimal), stopping at the first character that does not fit; the
// low 32 bits of the number. Empty, or starting with a letter: 0.
int32_t parseShellId(const std::string& classId);

} // namespace kelvarine
