// BridgeVst3Plugin: one object that is at once the VST 3 component, audio processor and edit
// controller of a bridged plug-in. It owns one KelvarineHost process (started in initialize),
// mirrors the hosted plug-in's buses and parameters from the host's answers, carries audio
// blocks through the shared memory, keeps what the DAW set so that "Restart Plugin" can replay
// it, and turns host events into calls on the DAW's component handler and editor frame.
//
// Threads: the DAW's main thread for everything but process(), which runs on its audio
// thread. Host events and the lost-host notice arrive on the control channel's reader thread
// and are posted to the main queue (PluginSession).
#pragma once

#include "core/host_client.h"
#include "core/ref_count.h"
#include "plugins/common/block_piece.h"
#include "plugins/common/param_change_table.h"
#include "plugins/common/plugin_session.h"
#include "plugins/vst3/param_cache.h"
#include "plugins/vst3/split_controller.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kelvarine {

class BridgeVst3PlugView;

// IComponent with its own pair of state entry points (IEditController declares setState and
// getState with the same signatures; each interface gets its own implementation).
class ComponentShim : public Steinberg::Vst::IComponent {
public:
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) override {
        return onComponentSetState(state);
    }
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) override {
        return onComponentGetState(state);
    }
    virtual Steinberg::tresult PLUGIN_API onComponentSetState(Steinberg::IBStream* state) = 0;
    virtual Steinberg::tresult PLUGIN_API onComponentGetState(Steinberg::IBStream* state) = 0;
};

class EditControllerShim : public Steinberg::Vst::IEditController {
public:
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) override {
        return onControllerSetState(state);
    }
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) override {
        return onControllerGetState(state);
    }
    virtual Steinberg::tresult PLUGIN_API onControllerSetState(Steinberg::IBStream* state) = 0;
    virtual Steinberg::tresult PLUGIN_API onControllerGetState(Steinberg::IBStream* state) = 0;
};

// One bus of the hosted plug-in.
struct CachedBusInfo {
    int32_t mediaType = 0;
    int32_t direction = 0;
    int32_t channelCount = 0;
    std::string name; // UTF-8
    int32_t busType = 0;
    uint32_t flags = 0;
    uint64_t arrangement = 0; // 0 for event buses
    bool active = false;      // the default-active flag, then the DAW's last activateBus
};

class BridgeVst3Plugin final : public ComponentShim,
                               public Steinberg::Vst::IAudioProcessor,
                               public EditControllerShim,
                               public Steinberg::Vst::IEditController2,
                               public Steinberg::Vst::IConnectionPoint,
                               public Steinberg::Vst::IProcessContextRequirements,
                               public IBridgeSplitLink,
                               public PluginSession<BridgeVst3Plugin> {
public:
    // Reference count 1; no host yet (initialize starts it).
    BridgeVst3Plugin(BridgeManifest manifest, std::string bundlePath, std::string classId);

    // ---- FUnknown (every face) ----
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;

    // ---- IPluginBase (component and controller faces) ----
    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    Steinberg::tresult PLUGIN_API terminate() override;

    // ---- IComponent ----
    Steinberg::tresult PLUGIN_API getControllerClassId(Steinberg::TUID classId) override;
    Steinberg::tresult PLUGIN_API setIoMode(Steinberg::Vst::IoMode mode) override;
    Steinberg::int32 PLUGIN_API getBusCount(Steinberg::Vst::MediaType type,
                                            Steinberg::Vst::BusDirection dir) override;
    Steinberg::tresult PLUGIN_API getBusInfo(Steinberg::Vst::MediaType type,
                                             Steinberg::Vst::BusDirection dir,
                                             Steinberg::int32 index,
                                             Steinberg::Vst::BusInfo& bus) override;
    Steinberg::tresult PLUGIN_API getRoutingInfo(Steinberg::Vst::RoutingInfo& inInfo,
                                                 Steinberg::Vst::RoutingInfo& outInfo) override;
    Steinberg::tresult PLUGIN_API activateBus(Steinberg::Vst::MediaType type,
                                              Steinberg::Vst::BusDirection dir,
                                              Steinberg::int32 index,
                                              Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API setActive(Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API onComponentSetState(Steinberg::IBStream* state) override;
    Steinberg::tresult PLUGIN_API onComponentGetState(Steinberg::IBStream* state) override;

    // ---- IAudioProcessor ----
    Steinberg::tresult PLUGIN_API setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs,
                                                     Steinberg::int32 numIns,
                                                     Steinberg::Vst::SpeakerArrangement* outputs,
                                                     Steinberg::int32 numOuts) override;
    Steinberg::tresult PLUGIN_API
    getBusArrangement(Steinberg::Vst::BusDirection dir, Steinberg::int32 index,
                      Steinberg::Vst::SpeakerArrangement& arr) override;
    Steinberg::tresult PLUGIN_API
    canProcessSampleSize(Steinberg::int32 symbolicSampleSize) override;
    Steinberg::uint32 PLUGIN_API getLatencySamples() override;
    Steinberg::tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) override;
    Steinberg::tresult PLUGIN_API setProcessing(Steinberg::TBool state) override;
    // Audio thread.
    Steinberg::tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) override;
    Steinberg::uint32 PLUGIN_API getTailSamples() override;

    // ---- IProcessContextRequirements ----
    Steinberg::uint32 PLUGIN_API getProcessContextRequirements() override;

    // ---- IEditController ----
    Steinberg::tresult PLUGIN_API setComponentState(Steinberg::IBStream* state) override;
    Steinberg::tresult PLUGIN_API onControllerSetState(Steinberg::IBStream* state) override;
    Steinberg::tresult PLUGIN_API onControllerGetState(Steinberg::IBStream* state) override;
    Steinberg::int32 PLUGIN_API getParameterCount() override;
    Steinberg::tresult PLUGIN_API getParameterInfo(Steinberg::int32 paramIndex,
                                                   Steinberg::Vst::ParameterInfo& info) override;
    Steinberg::tresult PLUGIN_API getParamStringByValue(Steinberg::Vst::ParamID id,
                                                        Steinberg::Vst::ParamValue valueNormalized,
                                                        Steinberg::Vst::String128 string) override;
    Steinberg::tresult PLUGIN_API
    getParamValueByString(Steinberg::Vst::ParamID id, Steinberg::Vst::TChar* string,
                          Steinberg::Vst::ParamValue& valueNormalized) override;
    Steinberg::Vst::ParamValue PLUGIN_API normalizedParamToPlain(
        Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue valueNormalized) override;
    Steinberg::Vst::ParamValue PLUGIN_API plainParamToNormalized(
        Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue plainValue) override;
    Steinberg::Vst::ParamValue PLUGIN_API getParamNormalized(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API setParamNormalized(Steinberg::Vst::ParamID id,
                                                     Steinberg::Vst::ParamValue value) override;
    Steinberg::tresult PLUGIN_API
    setComponentHandler(Steinberg::Vst::IComponentHandler* handler) override;
    Steinberg::IPlugView* PLUGIN_API createView(Steinberg::FIDString name) override;

    // ---- IEditController2 ----
    Steinberg::tresult PLUGIN_API setKnobMode(Steinberg::Vst::KnobMode mode) override;
    Steinberg::tresult PLUGIN_API openHelp(Steinberg::TBool onlyCheck) override;
    Steinberg::tresult PLUGIN_API openAboutBox(Steinberg::TBool onlyCheck) override;

    // ---- IConnectionPoint ----
    Steinberg::tresult PLUGIN_API connect(Steinberg::Vst::IConnectionPoint* other) override;
    Steinberg::tresult PLUGIN_API disconnect(Steinberg::Vst::IConnectionPoint* other) override;
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override;

    // ---- IBridgeSplitLink (kBridgeSplitLinkIID: a split controller shares its handler) ----
    void PLUGIN_API setSplitComponentHandler(Steinberg::Vst::IComponentHandler* handler) override {
        splitHandler_ = handler;
    }

    // ---- for the view and the tests ----
    // The dock view's "Restart Plugin": stops the host, starts a new one and replays what the
    // DAW set (main thread). False when the new host could not be started.
    bool restart();
    const std::string& shmName() const { return host_.region().name; }
    void setCurrentView(BridgeVst3PlugView* view) { currentView_ = view; }
    BridgeVst3PlugView* currentView() const { return currentView_; }
    // Any thread, the audio thread included (no lock, no allocation).
    void updateCachedParamValue(uint32_t id, double value) { paramCache_.setValue(id, value); }

    // The text shown for a lost host (control channel, audio channel).
    static constexpr const char* kHostExitedText = "Rosetta plugin host exited unexpectedly";
    static constexpr const char* kAudioStoppedText = "Bridged plugin audio process stopped";

private:
    ~BridgeVst3Plugin();

    // ---- session (host link, events, restart) ----
    // Main thread, with blockMutex_ held.
    bool launchHost();
    void shutdownHost();
    // What the DAW set, given to a restarted host (main thread, with blockMutex_ held): the
    // buses, set-up and states, then the parameter values set after the last state (kept);
    // the DAW hears of values that now differ from those it was shown. True when a state
    // was replayed.
    bool replayToHost(const ParamValuesReply& shown, const ParamValuesReply& kept);
    // The kept states to the new host, then its values into the cache; true when there was
    // one.
    bool replayKeptState();
    // Every kept value the new host does not have goes to its controller (REQ_SET_PARAM) and,
    // with the next block, to its processor, program changes first; the cache keeps the kept
    // values, marked as set after the last state again.
    void replayParamValues(const ParamValuesReply& kept);
    void applyInitReply(const Vst3InitReply& reply);
    void readParamList(const Vst3ParamList& list) { paramCache_.replace(list); }
    // After a load that can change parameter values (main thread): one REQ_GET_PARAM_VALUES
    // brings every value into the cache before the DAW's call returns; when one changed the
    // DAW hears restartComponent(kParamValuesChanged), as after a plug-in's own restart. A host
    // that does not know the request leaves the cache as it was.
    void refreshParamValues();
    // The same without telling the DAW; true when a cached value changed. With listWhenUnknown
    // a host that does not know the request is asked for its whole list instead.
    bool pullParamValues(bool listWhenUnknown = false);
    // Main thread: counts the pulls of values or of the whole list from the host.
    uint64_t valuePulls_ = 0;
    void applyArrangementsReply(const Vst3BusArrangementsReply& reply);
    // The latency a host's restart with kLatencyChanged carries becomes the cached latency,
    // before the DAW hears of the restart and reads it (a host that sends the flags alone
    // leaves it to the next block).
    void applyRestartLatency(const std::vector<uint8_t>& payload);
    void applySetupReply(const HostAnswerTo<Vst3SetupProcessingRequest>& answer);
    static Vst3SetupProcessingRequest setupRequest(const Steinberg::Vst::ProcessSetup& setup) {
        return {{setup.processMode, setup.symbolicSampleSize, setup.maxSamplesPerBlock,
                 setup.sampleRate}};
    }
    // ---- PluginSession (main thread) ----
    friend class PluginSession<BridgeVst3Plugin>;
    void onHostEvent(uint32_t id, const std::vector<uint8_t>& payload);
    void showHostLost(const char* text);
    std::mutex& blockLock() { return blockMutex_; }
    void stopHostForRestart() { shutdownHost(); }
    bool launchHostForRestart() { return launchHost(); }
    void reopenEditor();
    void clearParamMarks() { paramCache_.clearMarks(); }
    // The DAW's component handler: the one set on this object, else the one of a linked split
    // controller; none while the instance is not initialised.
    Steinberg::Vst::IComponentHandler* handler() const {
        if (!initialized_) {
            return nullptr;
        }
        return componentHandler_ != nullptr ? componentHandler_ : splitHandler_;
    }

    // ---- audio ----
    void outputSilence(Steinberg::Vst::ProcessData& data);
    BlockOutcome processPiece(Steinberg::Vst::ProcessData& data, int32_t start, int32_t frames);
    // The piece's header and inputs into the region, and its outputs back once answered.
    void writePiece(const ShmAudioRegion& region, Steinberg::Vst::ProcessData& data, int32_t start,
                    int32_t frames);
    void readPiece(const ShmAudioRegion& region, Steinberg::Vst::ProcessData& data, int32_t start,
                   int32_t frames);
    // The piece's input parameter points (after the points a restart replays, with the first
    // piece), each one also into the cache.
    void writeInputParamChanges(BridgeShmHeader& h, Steinberg::Vst::IParameterChanges* changes,
                                const BlockPiece& piece);
    // The host's output events of a piece into the DAW's list (on the plug-in's event buses).
    void readOutputEvents(const BridgeShmHeader& h, Steinberg::Vst::IEventList& events,
                          int32_t start, int32_t frames);
    // The sample rate a block carries: the set-up's, 44,100 when it has none.
    double blockRate() const { return setup_.sampleRate > 0 ? setup_.sampleRate : 44100.0; }

    // ---- parameters and state ----
    // REQ_PARAM_TO_PLAIN or REQ_PLAIN_TO_PARAM; the given value when not answered.
    template <class ConvertRequest>
    Steinberg::Vst::ParamValue convertParam(Steinberg::Vst::ParamID id,
                                            Steinberg::Vst::ParamValue value);
    // Sends a request that loads state or a program into the plug-in, then (with refresh)
    // refreshes the cached values (refreshParamValues). The status, kResultFalse when not
    // answered.
    template <class LoadRequest>
    Steinberg::tresult loadAndRefresh(const LoadRequest& request, bool refresh = true);
    // The manifest lists a controller class: the hosted plug-in's controller is an object of
    // its own.
    bool hostedControllerIsSeparate() const;
    // REQ_GET_STATE or REQ_GET_CONTROLLER_STATE into the DAW's stream (the session's save of
    // the kept state slot).
    template <class GetStateRequest>
    Steinberg::tresult writeState(Steinberg::IBStream* stream, size_t slot);
    // The session's slots of the three states the DAW loads.
    static constexpr size_t kComponentStateSlot = 0;
    static constexpr size_t kControllerComponentStateSlot = 1;
    static constexpr size_t kControllerStateSlot = 2;

    std::string classId_;
    RefCount refs_;

    // Held by process() (try-lock, never waiting) while it uses the region and the audio
    // channel, and by the main thread while it stops or starts the host, so a block never
    // runs on a region that is being replaced.
    std::mutex blockMutex_;
    // Parameter values a restart gives the new host's processor with the next blocks (filled
    // by the main thread and taken by process(), each with blockMutex_ held).
    ParamChangeTable replayPoints_;
    bool initialized_ = false;
    bool active_ = false;
    bool processing_ = false;
    bool haveSetup_ = false;
    Steinberg::Vst::ProcessSetup setup_{};
    std::vector<CachedBusInfo> audioInputs_, audioOutputs_, eventInputs_, eventOutputs_;
    bool canProcess32_ = true;
    bool canProcess64_ = false;
    uint32_t processContextRequirements_ = 0;
    std::atomic<uint32_t> latencySamples_{0};
    std::atomic<uint32_t> tailSamples_{0};
    Vst3ParamCache paramCache_;
    Steinberg::Vst::IComponentHandler* componentHandler_ = nullptr;
    // The handler of a split controller linked to this component (not held; the controller
    // clears it before it lets go).
    Steinberg::Vst::IComponentHandler* splitHandler_ = nullptr;
    BridgeVst3PlugView* currentView_ = nullptr;
    // What the DAW set on the buses, replayed by a restart: the last arrangements the host
    // accepted and every bus the DAW switched.
    bool haveArrangements_ = false;
    Vst3SetBusArrangementsRequest arrangements_;
    struct BusSwitch {
        int32_t type, dir, index;
        bool state;
    };
    std::vector<BusSwitch> busSwitches_;
};

} // namespace kelvarine
