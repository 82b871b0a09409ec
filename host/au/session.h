// The Audio Unit hosting session's state: the one hosted unit, its channels and region, the
// listeners and host callbacks given to it, the editor window with its Cocoa view, and the
// audio thread with its fixed buffers.
#pragma once

#include "core/audio_sync_channel.h"
#include "core/control_channel.h"
#include "core/records/catalogue.h"
#include "core/shm_region.h"
#include "host/common/host_event.h"
#include "host/common/host_window_controller.h"
#include "host/common/request_table.h"
#include "platform/appkit/ns_view.h"
#include "platform/audiounit/audio_toolbox.h"
#include "platform/corefoundation/cf_bundle.h"
#include "platform/objc/objc.h"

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

// The most elements per scope the host works with: element counts from the unit (and from
// request 53) are cut to this before anything loops over them.
inline constexpr UInt32 kMaxHostedElements = 256;
// The most parameters the host reads from a unit's parameter list.
inline constexpr UInt32 kMaxHostedParameters = 1u << 18;

// Every field is value-initialised (nothing is memset: the state holds objects).
struct AuHostState {
    AuHostState() = default;
    // Whatever the shutdown sequence did not release: the event listener, the unit (after
    // uninitialising it) and the bundle. The audio thread must have been joined.
    ~AuHostState();
    AuHostState(const AuHostState&) = delete;
    AuHostState& operator=(const AuHostState&) = delete;

    // ---- Callbacks given to the unit (refCon / user data = the state) ----

    // Render callback of every input element: copies the element's input slots from the
    // region (audio thread, inside AudioUnitRender).
    static OSStatus inputRenderCb(void* refCon, AudioUnitRenderActionFlags* ioActionFlags,
                                  const AudioTimeStamp* inTimeStamp, UInt32 inBusNumber,
                                  UInt32 inNumberFrames, AudioBufferList* ioData);
    // Host callbacks: answer from the block's transport context; -1 without one.
    static OSStatus hostGetBeatAndTempo(void* inHostUserData, Float64* outCurrentBeat,
                                        Float64* outCurrentTempo);
    static OSStatus hostGetMusicalTimeLocation(void* inHostUserData,
                                               UInt32* outDeltaSampleOffsetToNextBeat,
                                               Float32* outTimeSigNumerator,
                                               UInt32* outTimeSigDenominator,
                                               Float64* outCurrentMeasureDownBeat);
    static OSStatus hostGetTransportState(void* inHostUserData, Boolean* outIsPlaying,
                                          Boolean* outTransportStateChanged,
                                          Float64* outCurrentSampleInTimeLine,
                                          Boolean* outIsCycling, Float64* outCycleStartBeat,
                                          Float64* outCycleEndBeat);
    static OSStatus hostGetTransportState2(void* inHostUserData, Boolean* outIsPlaying,
                                           Boolean* outIsRecording,
                                           Boolean* outTransportStateChanged,
                                           Float64* outCurrentSampleInTimeLine,
                                           Boolean* outIsCycling, Float64* outCycleStartBeat,
                                           Float64* outCycleEndBeat);
    // Property listener (latency, tail, present preset, parameter list): sends
    // EVT_PROPERTY_CHANGED from the calling thread.
    static void propListenerCb(void* refCon, AudioUnit unit, AudioUnitPropertyID id,
                               AudioUnitScope scope, AudioUnitElement element);
    // The parameter event listener's block (main queue): edits as EVT_*_EDIT events.
    void onListenerEvent(const AudioUnitEvent* event, AudioUnitParameterValue value);

    // ---- Set-up ----

    // Installs the input render callback on input elements 0 ... count - 1 (count already
    // cut to kMaxHostedElements).
    void installInputCallbacks(UInt32 count);
    // Disposes of any earlier event listener, makes a new one on the main queue and
    // registers every parameter of the global list for value changes and gestures.
    void refreshEventListenerParams();

    // ---- Threads ----

    // The body of the audio thread.
    void audioLoop();
    // One 'P' block; stateMutex is held by the caller.
    void processBlock();
    // Answers one control request through the table of AuHostRequests (main thread); -1
    // without a unit for every request but REQ_SHUTDOWN, REQ_VIEW_DESTROY, REQ_VIEW_SYNC_RECT,
    // REQ_PING and REQ_AU_SET_STREAM_FORMAT. Exactly one response per request.
    void handleRequest(uint32_t msgId, uint32_t callId, const std::vector<uint8_t>& payload);
    // The handlers of AuHostRequests (main thread, requests.cpp). REQ_SHUTDOWN goes to
    // shutdownSequence() once answered.
    AnswerTo<AuInitRequest> handle(const Received<AuInitRequest>& in);
    AnswerTo<AuGetParamListRequest> handle(const Received<AuGetParamListRequest>& in);
    AnswerTo<SetParamRequest> handle(const Received<SetParamRequest>& in);
    AnswerTo<GetParamRequest> handle(const Received<GetParamRequest>& in);
    AnswerTo<ParamToStringRequest> handle(const Received<ParamToStringRequest>& in);
    AnswerTo<StringToParamRequest> handle(const Received<StringToParamRequest>& in);
    AnswerTo<PingRequest> handle(const Received<PingRequest>& in);
    AnswerTo<AuInitializeRequest> handle(const Received<AuInitializeRequest>& in);
    AnswerTo<AuUninitializeRequest> handle(const Received<AuUninitializeRequest>& in);
    AnswerTo<AuResetRequest> handle(const Received<AuResetRequest>& in);
    AnswerTo<AuSetStreamFormatRequest> handle(const Received<AuSetStreamFormatRequest>& in);
    AnswerTo<AuGetClassInfoRequest> handle(const Received<AuGetClassInfoRequest>& in);
    AnswerTo<AuSetClassInfoRequest> handle(const Received<AuSetClassInfoRequest>& in);
    AnswerTo<AuGetValueStringsRequest> handle(const Received<AuGetValueStringsRequest>& in);
    AnswerTo<AuGetFactoryPresetsRequest> handle(const Received<AuGetFactoryPresetsRequest>& in);
    AnswerTo<AuSetPresentPresetRequest> handle(const Received<AuSetPresentPresetRequest>& in);
    AnswerTo<AuSetBypassRequest> handle(const Received<AuSetBypassRequest>& in);
    AnswerTo<AuSetElementCountRequest> handle(const Received<AuSetElementCountRequest>& in);
    AnswerTo<ViewCreateRequest> handle(const Received<ViewCreateRequest>& in);
    AnswerTo<ViewAttachRequest> handle(const Received<ViewAttachRequest>& in);
    AnswerTo<ViewDestroyRequest> handle(const Received<ViewDestroyRequest>& in);
    AnswerTo<ViewSyncRectRequest> handle(const Received<ViewSyncRectRequest>& in);
    // The parameter list of requests 1 and 27.
    AuParamList parameterList() const;
    // Request 2 (after its response) and the closed channel: tears everything down and stops
    // the main loop (main thread).
    void shutdownSequence();
    // The event listener, the unit (uninitialised first) and the bundle; safe to repeat.
    void releaseUnit();

    // ---- Editor (requests 18, 19, 30) ----

    // The view's size {width, height, not resizable}, or none (the messages of a missing
    // factory or view go to standard error).
    std::optional<ViewSizeReply> createCocoaView();
    std::optional<ViewSizeReply> attachCocoaView();
    void destroyCocoaView();

    // Sends an event on ctrl unless stopping, from any thread; a failed write is ignored.
    template <class Event> void sendEvent(const Event& event) const {
        if (ctrl != nullptr && !stopping.load()) {
            sendHostEvent(*ctrl, event);
        }
    }
    // The region's header, null while it is not mapped.
    BridgeShmHeader* header() const { return shm != nullptr ? shm->header() : nullptr; }

    // ---- Fields ----

    ControlChannel* ctrl = nullptr;   // not owned
    AudioSyncChannel* sync = nullptr; // not owned
    ShmAudioRegion* shm = nullptr;    // not owned
    std::string pluginName;           // the editor window's title
    CFBundleRef bundle = nullptr;     // owned until the shutdown sequence
    AudioComponent component = nullptr;
    AudioUnit unit = nullptr; // owned until the shutdown sequence
    AUEventListenerRef eventListener = nullptr;
    HostWindowController window;
    objc::Ref<cocoa::NSView> cocoaView; // made by request 18
    objc::StrongId frameObserver;       // the view's frame-change observer token
    std::mutex stateMutex; // held by the audio thread per block and by requests 40-43 and 53
    std::atomic<bool> initialized{false};
    std::atomic<bool> stopping{false};
    std::thread audioThread;
    UInt32 inputElementCount = 0; // as last read or set, at most kMaxHostedElements
    UInt32 outputElementCount = 0;
    double sampleRate = 44100.0; // the last positive rate of request 40 or 43 (stateMutex)
    uint64_t sampleCounter = 0;  // sample time of blocks without transport (audio thread)
    // Output channels beyond the region's slots render into this (discarded).
    alignas(64) std::array<uint8_t, kShmSlotBytes> scratchOutput{};

    // Cleared when the session ends; blocks left on the main queue check it before use.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
};

} // namespace kelvarine
