// Vst3Session: the VST 3 hosting session (one per host process) on the shared session base:
// the hosted plug-in's parts, its editor view, and the audio path's fixed pools.
#pragma once

#include "core/audio_sync_channel.h"
#include "core/control_channel.h"
#include "core/records/catalogue.h"
#include "core/shm_region.h"
#include "host/common/host_session.h"
#include "host/common/request_table.h"
#include "host/vst3/component_handler.h"
#include "host/vst3/host_app.h"
#include "host/vst3/hosting/event_list.h"
#include "host/vst3/hosting/module.h"
#include "host/vst3/hosting/parameter_changes.h"
#include "host/vst3/hosting/plugin_provider.h"
#include "host/vst3/hosting/process_data.h"
#include "host/vst3/output_param_relay.h"
#include "host/vst3/plug_frame.h"
#include "platform/dispatch/main_queue.h"
#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelvarine {

// The category of the classes a session picks when no class id is given.
inline constexpr const char* kVst3AudioClassCategory = "Audio Module Class";
// Parameter queues per direction beyond the parameters the plug-in reports (room for
// parameters it adds while it stays active).
inline constexpr int32_t kVst3ParameterQueueHeadroom = 64;
// How often the main thread hands the blocks' output parameter changes to the controller while
// no request comes (each request hands them over first).
inline constexpr std::chrono::milliseconds kVst3OutputChangesInterval{10};

// Scratch memory of the audio path (0x30000 bytes, zeroed when made): the bytes of up to
// kMaxEvents incoming data events (kMaxEventData each), one block of silence for input
// channels that no slot carries, and one block that output channels without a slot write into.
struct Vst3Scratch {
    alignas(64) std::array<uint8_t, std::size_t(kMaxEvents) * kMaxEventData> eventData{};
    alignas(64) std::array<uint8_t, kShmSlotBytes> silentInput{};
    alignas(64) std::array<uint8_t, kShmSlotBytes> scratchOutput{};
};
static_assert(sizeof(Vst3Scratch) == 0x30000);

// Every member is value-initialised (nothing is memset: the session holds objects). Members
// are released in reverse order; the destructor first releases the plug-in as the shutdown
// does.
struct Vst3Session final : HostSession<Vst3Session> {
    // Requests still run while the session stops (their responses go nowhere then).
    static constexpr LateRequests kLateRequests = LateRequests::Handled;
    // Statuses of the VST 3 host (the VST 3 result codes; -1 without a plug-in).
    static constexpr int32_t kStatusOk = Steinberg::kResultOk;
    static constexpr int32_t kStatusFalse = Steinberg::kResultFalse;
    static constexpr int32_t kStatusInvalid = Steinberg::kInvalidArgument;
    static constexpr int32_t kStatusNoPlugin = -1;

    Vst3Session(ControlChannel& control, AudioSyncChannel& audio, ShmAudioRegion& region,
                std::string pluginName);
    // Stops the audio thread if it still runs, releases editor and plug-in (as the shutdown
    // does), then uninstalls the host context before it goes.
    ~Vst3Session();

    // ---- Session (main thread) ----

    // Loads the module, picks the class (exactly 32 hex digits: the class with that id;
    // anything else: the first class of kVst3AudioClassCategory), creates and initialises the
    // plug-in, gives the controller the component handler and reads the bus channel counts.
    // 0, or the exit status after one "KelvarineHost: ..." line on standard error: 2 module
    // not loadable, 3 class not found, 4 initialisation failed.
    int load(const std::string& targetPath, const std::string& classId);

    // Clears and re-reads the channel counts of the component's audio buses (negative counts
    // become 0).
    void refreshBusChannelCounts();

    // ---- Audio thread ----

    // One 'P' block, with stateMutex held: the region's header to the plug-in's process call
    // and back. Allocates nothing.
    void processBlock();
    // Its steps: the header's transport for the plug-in (none when the header has none), the
    // plug-in's process call on the prepared data (its output lists emptied first), and its
    // results into the header (output silence, events and parameter points, latency, and the
    // tail in seconds at the block's rate when it has one; the points also noted for the
    // controller).
    void readTransport(const BridgeShmHeader& header);
    void runBlock(const BridgeShmHeader& header, int32_t frames);
    void writeResults(BridgeShmHeader& header, int32_t frames, double rate);
    // The answer for a block the plug-in does not get: silent output slots for the block's
    // frames, every output silence bit set, no output events or parameter changes.
    void answerSilence(BridgeShmHeader& header, int32_t frames);
    // The last value of every parameter the block changed, noted for the controller.
    void noteOutputChangesForController();

    // ---- Requests (main thread) ----

    // Answers one control request through the table of Vst3HostRequests; exactly one response
    // (which goes nowhere once the control channel is closed). The output changes of the
    // blocks answered before go to the controller first.
    void handleRequest(uint32_t msgId, uint32_t callId, const std::vector<uint8_t>& payload);
    // Hands the output parameter changes noted since the last time to the controller (its
    // setParamNormalized), as the plug-in's host must.
    void handOutputChangesToController();
    // The shutdown's editor step: the view released, the window destroyed.
    void closeEditor();
    // Editor, plug-in, in the shutdown's order (under stateMutex for the processing parts).
    // Safe to repeat.
    void releasePlugin();

    // The handlers of Vst3HostRequests (main thread): REQ_INIT and REQ_PING in requests.cpp,
    // set-up and buses in setup.cpp, state in state.cpp, parameters in parameters.cpp, the
    // editor in editor.cpp. REQ_SHUTDOWN goes to
    // shutdownSequence() once answered.
    AnswerTo<Vst3InitRequest> handle(const Received<Vst3InitRequest>& in);
    AnswerTo<Vst3SetupProcessingRequest> handle(const Received<Vst3SetupProcessingRequest>& in);
    AnswerTo<Vst3SetBusArrangementsRequest>
    handle(const Received<Vst3SetBusArrangementsRequest>& in);
    AnswerTo<Vst3ActivateBusRequest> handle(const Received<Vst3ActivateBusRequest>& in);
    AnswerTo<SetActiveRequest> handle(const Received<SetActiveRequest>& in);
    AnswerTo<SetProcessingRequest> handle(const Received<SetProcessingRequest>& in);
    AnswerTo<Vst3GetStateRequest> handle(const Received<Vst3GetStateRequest>& in);
    AnswerTo<Vst3SetStateRequest> handle(const Received<Vst3SetStateRequest>& in);
    AnswerTo<Vst3GetControllerStateRequest>
    handle(const Received<Vst3GetControllerStateRequest>& in);
    AnswerTo<Vst3SetControllerStateRequest>
    handle(const Received<Vst3SetControllerStateRequest>& in);
    AnswerTo<SetParamRequest> handle(const Received<SetParamRequest>& in);
    AnswerTo<GetParamRequest> handle(const Received<GetParamRequest>& in);
    AnswerTo<ParamToStringRequest> handle(const Received<ParamToStringRequest>& in);
    AnswerTo<StringToParamRequest> handle(const Received<StringToParamRequest>& in);
    AnswerTo<Vst3ParamToPlainRequest> handle(const Received<Vst3ParamToPlainRequest>& in);
    AnswerTo<Vst3PlainToParamRequest> handle(const Received<Vst3PlainToParamRequest>& in);
    AnswerTo<Vst3GetParamListRequest> handle(const Received<Vst3GetParamListRequest>& in);
    AnswerTo<GetParamValuesRequest> handle(const Received<GetParamValuesRequest>& in);
    AnswerTo<PingRequest> handle(const Received<PingRequest>& in);
    AnswerTo<ViewCreateRequest> handle(const Received<ViewCreateRequest>& in);
    AnswerTo<ViewDestroyRequest> handle(const Received<ViewDestroyRequest>& in);
    AnswerTo<ViewSyncRectRequest> handle(const Received<ViewSyncRectRequest>& in);
    AnswerTo<Vst3ViewSetSizeRequest> handle(const Received<Vst3ViewSetSizeRequest>& in);
    AnswerTo<Vst3ViewGetSizeRequest> handle(const Received<Vst3ViewGetSizeRequest>& in);
    AnswerTo<ViewAttachRequest> handle(const Received<ViewAttachRequest>& in);
    // Tells the view it is removed (when attached), takes its frame and releases it.
    void releaseView();
    // Lays the process data out again for the component's buses and the remembered sample
    // size, with the audio path's pools made (stateMutex held); without a component, for an
    // unknown size or without pools, it is left unprepared and blocks are answered with
    // silence.
    void prepareProcessData();
    // Makes the audio path's pools for the plug-in as it is now, or keeps them when they fit
    // already (stateMutex held, so no block is being processed); false when they cannot be
    // made.
    bool prepareAudioPools();
    // Starts the timer that hands output changes to the controller, once.
    void startOutputRelay();
    // Parameter queues per direction: one per parameter the controller reports and
    // kVst3ParameterQueueHeadroom more, at most vst3::kParameterQueueCapacity; all of them
    // for a plug-in without a controller.
    int32_t parameterQueueCount() const;

    // ---- Members ----

    std::shared_ptr<vst3::Module> module;
    std::unique_ptr<BridgeHostApp> hostApp;
    std::unique_ptr<vst3::PlugProvider> provider; // deleting it terminates the plug-in
    Steinberg::IPtr<Steinberg::Vst::IComponent> component;
    Steinberg::IPtr<Steinberg::Vst::IAudioProcessor> processor;  // may be absent
    Steinberg::IPtr<Steinberg::Vst::IEditController> controller; // may be absent
    Steinberg::IPtr<BridgeComponentHandler> componentHandler;
    Steinberg::IPtr<BridgePlugFrame> plugFrame; // made by the first REQ_VIEW_CREATE
    Steinberg::IPtr<Steinberg::IPlugView> view;
    bool viewAttached = false;

    // The audio path's pools: empty until the plug-in is first prepared for processing (on
    // the main thread, by prepareProcessData), then reused block after block. A session that
    // ends without processing (a scan's instance) never makes them.
    vst3::HostProcessData processData;
    bool processDataPrepared = false;
    vst3::EventList inputEvents{0};
    vst3::EventList outputEvents{0};
    vst3::ParameterChanges inputParamChanges{0, 0};
    vst3::ParameterChanges outputParamChanges{0, 0};
    std::unique_ptr<Vst3Scratch> scratch; // made with the other pools
    // The blocks' output parameter changes on their way to the controller (made with the
    // pools), and the timer that hands them over while no request comes (started with them).
    OutputParamRelay outputRelay;
    dispatch::TimerRef outputRelayTimer;
    Steinberg::Vst::ProcessContext processContext{};

    // stateMutex is held by the requests that reconfigure processing (REQ_SETUP_PROCESSING,
    // REQ_SET_BUS_ARRANGEMENTS, REQ_SET_ACTIVE, REQ_SET_PROCESSING).
    std::atomic<bool> active{false};
    std::atomic<bool> processing{false};

    int32_t audioInputBusCount = 0;
    int32_t audioOutputBusCount = 0;
    std::vector<int32_t> inputBusChannels;  // per audio input bus, never negative
    std::vector<int32_t> outputBusChannels; // per audio output bus
    // The symbolic sample size of the last REQ_SETUP_PROCESSING (32-bit until then).
    int32_t sampleSize = Steinberg::Vst::kSample32;

    // The parameter ids REQ_GET_PARAM_VALUES answers for (main thread), read from the controller
    // when first asked and again after the component handler heard of a changed list.
    std::vector<Steinberg::Vst::ParamID> valueIds;
    uint64_t valueIdsRestarts = 0;
    bool valueIdsKnown = false;
};

} // namespace kelvarine
