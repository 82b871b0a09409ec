// BridgeAUInstance: one Audio Unit v2 component instance of the wrapper. The platform calls it
// through its component plug-in interface (Open, Close, Lookup); it starts one KelvarineHost
// process in "au" mode on Open, answers properties and parameters from its cache of the host's
// description or by control requests, renders each output bus through the shared memory, keeps
// what the DAW set so that "Restart Plugin" can replay it, and turns host events into listener
// notifications.
//
// Threads: the DAW's main thread for Open, Close, properties and initialisation; Render on its
// audio thread; parameters, scheduling and MIDI from any thread. Host events and the lost-host
// notice are posted to the main queue (PluginSession).
#pragma once

#include "core/bridge_manifest.h"
#include "core/host_client.h"
#include "core/shm_layout.h"
#include "platform/audiounit/audio_component.h"
#include "platform/audiounit/audio_unit.h"
#include "platform/audiounit/audio_unit_properties.h"
#include "platform/corefoundation/cf_ref.h"
#include "platform/objc/ref.h"
#include "plugins/common/au_component_entries.h"
#include "plugins/common/au_input_bus.h"
#include "plugins/common/au_listener_lists.h"
#include "plugins/common/block_event_queue.h"
#include "plugins/common/dock_view_controller.h"
#include "plugins/common/host_notices.h"
#include "plugins/common/param_change_table.h"
#include "plugins/common/plugin_session.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace kelvarine {

// The private property through which the wrapper's own view factory reaches the instance.
inline constexpr AudioUnitPropertyID kBridgePrivateInstanceProp = 0x6B6C4155; // 'klAU'

// The texts of a lost host.
inline constexpr char kAuHostExitedText[] = "Rosetta AU host exited unexpectedly";
inline constexpr char kAuAudioStoppedText[] = "Rosetta AU audio process stopped";

struct AuOutputBusState {
    AudioStreamBasicDescription format{};
};

struct CachedAuParam {
    uint32_t id = 0;
    std::string name;
    std::string unitName;
    uint32_t clumpId = 0;
    uint32_t unit = 0;
    float minValue = 0;
    float maxValue = 0;
    float defaultValue = 0;
    uint32_t flags = 0;
    float value = 0;
    // Set after the last class info was stored (the DAW set it, or was told of it).
    bool setSinceState = false;
};

// The component interface is the first base: the platform's interface pointer converts to the
// instance through it (AuComponentEntries).
class BridgeAUInstance final : public AuComponentInterface<BridgeAUInstance>,
                               public PluginSession<BridgeAUInstance> {
public:
    // The limits of what one instance keeps.
    static constexpr size_t kScratchSamples = 262144; // input channels beyond the 32 slots
    static constexpr uint32_t kMaxBusesKept = 64;     // buses per scope the DAW may ask for

    BridgeAUInstance(BridgeManifest manifest, std::string bundlePath,
                     const AudioComponentDescription* description);
    ~BridgeAUInstance();
    BridgeAUInstance(const BridgeAUInstance&) = delete;
    BridgeAUInstance& operator=(const BridgeAUInstance&) = delete;

    // ---- the component's Open (session.cpp; main thread): the host started ----
    OSStatus open(AudioComponentInstance instance);

    // ---- host link (session.cpp; main thread) ----
    bool launchHost();
    void shutdownHost();
    void notifyPropertyListeners(AudioUnitPropertyID property, AudioUnitScope scope,
                                 AudioUnitElement element);
    // "Restart Plugin" (main thread): a new host given the formats, the initialisation, the
    // class info, the present preset the DAW set after it and the values marked, then the
    // editor attached again. False when the new host did not start.
    bool restart();

    // ---- editor (editor.cpp; main thread) ----
    void attachUIToContainer(objc::id container);
    void detachUI();
    // Removes every container of this instance from the container map.
    void forgetContainers();
    static void resizeContainer(objc::id container, int32_t width, int32_t height);
    bool requestViewSize(int32_t& width, int32_t& height);

    // ---- properties (session.cpp: the rules and the dispatch to the role that keeps each
    // one; main thread) and listeners (any thread) ----
    OSStatus getPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                             UInt32* size, Boolean* writable);
    OSStatus getProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                         void* data, UInt32* size);
    OSStatus setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                         const void* data, UInt32 size);
    AuListenerLists& auListeners() { return listeners_; }

    // ---- parameters (parameters.cpp; any thread) ----
    OSStatus getParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                          AudioUnitParameterValue* value);
    OSStatus setParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                          AudioUnitParameterValue value, UInt32 offset);
    OSStatus scheduleParameters(const AudioUnitParameterEvent* events, UInt32 count);
    // Audio thread, with a block's answer: the values the unit holds after the changes the
    // block carried go into the cache (never waiting for its lock).
    void takeHeldParamValues(const BridgeShmHeader* h);

    // ---- set-up (setup.cpp; main thread) ----
    OSStatus initialize();
    OSStatus uninitialize();
    OSStatus reset(AudioUnitScope scope, AudioUnitElement element);

    // ---- MIDI (audio.cpp; any thread): queued for the next block ----
    OSStatus midiEvent(UInt32 status, UInt32 data1, UInt32 data2, UInt32 offset);
    OSStatus sysEx(const UInt8* data, UInt32 length);

    // ---- render (audio.cpp; audio thread) ----
    OSStatus render(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* time, UInt32 bus,
                    UInt32 frames, AudioBufferList* data);

    std::string viewFactoryClassName() const;

private:
    // What a role's property handler answers for a property it does not keep (never a status
    // the platform uses).
    static constexpr OSStatus kNotThisRole = 1;
    // The property handlers of each role: kNotThisRole for a property of another role.
    OSStatus getSetupProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                              AudioUnitElement element, void* data, UInt32* size);
    OSStatus setSetupProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                              AudioUnitElement element, const void* data, UInt32 size);
    OSStatus getParameterProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                                  AudioUnitElement element, void* data, UInt32* size);
    OSStatus getStateProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                              AudioUnitElement element, void* data, UInt32* size);
    OSStatus setStateProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                              AudioUnitElement element, const void* data, UInt32 size);
    OSStatus getEditorProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                               AudioUnitElement element, void* data, UInt32* size);

    // The status a request gives the DAW: the host's, 0 when the host did not answer.
    template <class Reply> static OSStatus statusOf(const HostAnswer<Reply>& answer) {
        return answer.answered ? answer.status : 0;
    }
    void applyInitReply(const AuInitReply& reply);
    void readParameterList(const AuParamList& list);
    // After a load that can change parameter values (main thread): one REQ_GET_PARAM_VALUES
    // brings every value into the cache before the DAW's call returns; when one changed the
    // parameter listeners hear it (any parameter of the unit). A host that does not know the
    // request leaves the cache as it was.
    void refreshParamValues();
    // "Restart Plugin" (main thread): the cache's values set after the last class info (what
    // the DAW set and what the host reported since), kept before the old host stops.
    std::vector<ParamIdValue> keptParamValues();
    // Main thread: a class info was stored; no value (and no present preset) is marked as set
    // after it any more.
    void clearParamMarks();
    // Main thread, as the DAW loads a class info: the changes still waiting for a block were
    // set before it, and the state replaces them (none reaches the unit after it).
    void dropWaitingParamChanges();
    // After the new host's set-up and state (main thread): each kept value that the new host
    // still lists and no longer has reaches it as the DAW's change would (with the next block
    // while initialised, else REQ_SET_PARAM now; a host gone ends the replay), and stays the
    // cache's value, marked again. The new host reports its state's values later (its listeners run
    // on its own queue): the first report of each such parameter that still carries the value the
    // DAW's replaced is dropped.
    void replayParamValues(const std::vector<ParamIdValue>& kept);
    // Main thread, for a value the host reports: true when it is the late report of a value a
    // restart replaced (it is then forgotten).
    bool dropStaleReport(uint32_t id, float value);
    // Any thread but the audio thread: the value the unit holds after the DAW set sent goes
    // into the cache, unless the DAW set another one meanwhile (or held is no value).
    void takeHeldValue(AudioUnitParameterID id, float sent, double held);
    // ---- PluginSession (main thread) ----
    friend class PluginSession<BridgeAUInstance>;
    void onHostEvent(uint32_t id, const std::vector<uint8_t>& payload);
    void showHostLost(const char* text);
    std::mutex& blockLock() { return blockMutex_; }
    void stopHostForRestart();
    bool launchHostForRestart();
    void reopenEditor();
    bool replayKeptState();
    // The session's slot of the class info.
    static constexpr size_t kClassInfoSlot = 0;
    // launchHost with blockMutex_ held.
    bool launchHostLocked();
    // The hosted unit's class id: the component description's codes, else the manifest's.
    std::string hostedClassId() const;
    // The rate and slice size a new host opens the unit with (setup.cpp): the stream format
    // rate of output bus 0 (else input bus 0) and MaximumFramesPerSlice, as the DAW set them or
    // last saw them. None before the first host described the buses (Open): the unit keeps its
    // own defaults, which are what the DAW sees first.
    HostStartSetup startSetup() const;
    OSStatus setStreamFormat(AudioUnitScope scope, AudioUnitElement element,
                             const AudioStreamBasicDescription& format);
    void releasePresetNames();
    // A class info's bytes as the property list the DAW gets (it owns it).
    static OSStatus writeClassInfo(const std::vector<uint8_t>& bytes, void* data, UInt32* size);
    OSStatus inputBusRule(AudioUnitScope scope, AudioUnitElement element, const void* data,
                          UInt32 size, size_t needed) const;
    void writeTransport(BridgeShmHeader* h, const AudioTimeStamp* time);
    // audio.cpp, with the block lock held.
    bool exchangeBlock(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* time, UInt32 bus,
                       UInt32 frames, AudioBufferList* data);
    void copyBusOutputs(AudioUnitRenderActionFlags* flags, UInt32 bus, UInt32 frames,
                        AudioBufferList* data);
    void writeInputs(const ShmAudioRegion& region, const AudioUnitRenderActionFlags* flags,
                     const AudioTimeStamp* time, UInt32 bus, UInt32 frames);

    AudioComponentInstance componentInstance_ = nullptr;
    // Held by render (try-lock, never waiting) while it reads the bus lists, the region and
    // the audio channel; by the main thread while it replaces any of them.
    std::mutex blockMutex_;
    // One render cycle: the output buses the DAW renders for one time stamp and slice size,
    // each in a call of its own, all come from the one host block the first of them ran. Under
    // blockMutex_ (render).
    struct RenderCycle {
        bool valid = false;
        bool answered = false; // the block ran: its outputs are in the region
        Float64 sampleTime = 0;
        UInt32 frames = 0;
        uint64_t busesTaken = 0; // buses already rendered from the block
        uint64_t epoch = 0;
    };
    RenderCycle cycle_;
    // Moves on whenever the host, the initialisation or the buses change: a cycle of an
    // earlier epoch is over.
    std::atomic<uint64_t> renderEpoch_{0};

    std::atomic<bool> initialized_{false};
    std::atomic<uint32_t> maxFramesPerSlice_{4096};
    std::atomic<uint32_t> offlineRender_{0};
    uint32_t bypass_ = 0;
    uint32_t inPlaceProcessing_ = 0;
    std::atomic<double> latencySeconds_{0};
    std::atomic<double> tailSeconds_{0};
    int32_t lastRenderError_ = 0;
    bool hasCocoaUI_ = false;
    std::vector<AuInputBus> inputBuses_;
    std::vector<AuOutputBusState> outputBuses_;
    std::vector<AUChannelInfo> channelInfos_;
    HostCallbackInfo hostCallbacks_{};
    bool hostCallbacksSet_ = false;

    std::mutex paramMutex_;
    std::vector<CachedAuParam> params_;
    std::unordered_map<uint32_t, size_t> paramIndexById_;
    // Changes made while initialised, sent with the next block (in order while they fit
    // one block, else the newest value of each parameter); indexed like params_.
    ParamChangeTable pendingParams_;
    // Main thread: the parameters a restart gave back the DAW's values, with the new host's
    // value each replaced, until the host's next report of it or the next restart (at most
    // one list's parameters).
    std::vector<ParamIdValue> replacedParamValues_;

    BlockEventQueue midiQueue_;

    AuListenerLists listeners_;

    struct AuPresetEntry {
        int32_t number;
        std::string name;
    };
    std::vector<AuPresetEntry> factoryPresets_;
    // The records handed to the DAW and their name strings; every set read stays valid until
    // Close (the DAW may still hold an array from an earlier read).
    std::vector<std::unique_ptr<std::vector<AUPreset>>> factoryPresetRecords_;
    int32_t presentPresetNumber_ = -1;
    CFStringRef presentPresetName_ = nullptr;
    // The DAW set the present preset after the last class info was stored: a restart gives it
    // to the new host after that class info. Cleared by any thread that stores a state (a save
    // may come from a DAW's worker thread).
    std::atomic<bool> presetSinceState_{false};

    // Room for 32 mono buffers, to pull the DAW's inputs into the region.
    std::vector<uint8_t> inputBufferListStorage_;
    std::vector<float> scratch_;
    // Where a DAW buffer without memory is rendered into.
    std::vector<float> outputScratch_;

    DockViewController dock_;
    objc::WeakRef<objc::objc_object> containerView_;

    AudioComponentDescription componentDescription_{};
};

} // namespace kelvarine
