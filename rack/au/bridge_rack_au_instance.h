// The Audio Unit rack: one Audio Unit v2 component instance (instrument 'aumu' or effect)
// whose processing, state and editor are those of its rack session and rack view. No
// parameters of its own; the project state is the rack envelope in the class-info property.
// Its members live by role: session.cpp (life, entries, property rules and dispatch),
// setup.cpp, audio.cpp, state.cpp, parameters.cpp, editor.cpp and module.cpp (the factory).
#pragma once

#include "core/shm_layout.h"
#include "platform/audiounit/audio_toolbox.h"
#include "platform/corefoundation/cf_ref.h"
#include "plugins/common/au_component_entries.h"
#include "plugins/common/au_input_bus.h"
#include "plugins/common/au_listener_lists.h"
#include "plugins/common/block_event_queue.h"
#include "rack/common/rack_session.h"
#include "rack/common/rack_ui_controller.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kelvarine {

// The instance's address, for the view factory (global scope, 8 bytes).
inline constexpr AudioUnitPropertyID kRackInstanceProperty = 0x6B6C524B; // 'klRK'
// The view factory class compiled into the bundle.
inline constexpr char kRackAUFactoryClassName[] = "KLRackAUFactory_0000000000000000";
// The component description of an instance opened without one.
inline constexpr OSType kRackInstrumentSubtype = 0x4B4C7249; // 'KLrI'
inline constexpr OSType kRackManufacturer = 0x4B4C7267;      // 'KLrg'

// The component interface is the first base: the platform's interface pointer converts to the
// instance through it (AuComponentEntries).
class BridgeRackAUInstance final : public AuComponentInterface<BridgeRackAUInstance> {
public:
    // What the factory makes for a description (null: the instrument).
    BridgeRackAUInstance(const AudioComponentDescription* desc, std::string bundlePath);
    ~BridgeRackAUInstance();
    BridgeRackAUInstance(const BridgeRackAUInstance&) = delete;
    BridgeRackAUInstance& operator=(const BridgeRackAUInstance&) = delete;

    RackUIController* viewController() { return view_.get(); }
    RackSession& session() { return session_; }

    // Calls every listener of the property (after the listener lock is released).
    void notifyPropertyListeners(AudioUnitPropertyID id, AudioUnitScope scope,
                                 AudioUnitElement element);

private:
    friend struct AuComponentEntries<BridgeRackAUInstance>;

    // ---- the component's entries (main thread unless said; render on the audio thread,
    // MIDI and system exclusive from any thread) ----
    OSStatus open(AudioComponentInstance instance);
    OSStatus initialize();
    OSStatus uninitialize();
    OSStatus reset(AudioUnitScope scope, AudioUnitElement elem);
    OSStatus getPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement elem,
                             UInt32* size, Boolean* writable);
    // The rack has no parameters of its own (any thread).
    OSStatus getParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement elem,
                          AudioUnitParameterValue* value);
    OSStatus setParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement elem,
                          AudioUnitParameterValue value, UInt32 offset);
    OSStatus scheduleParameters(const AudioUnitParameterEvent* events, UInt32 count);
    AuListenerLists& auListeners() { return listeners_; }

    OSStatus propertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement elem,
                          UInt32* size, Boolean* writable);
    // What a role's property handler answers for a property it does not keep (never a status
    // the platform uses).
    static constexpr OSStatus kNotThisRole = 1;
    // The property handlers of each role (main thread): kNotThisRole for another role's.
    OSStatus getSetupProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement elem,
                              void* data, UInt32* size);
    OSStatus setSetupProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement elem,
                              const void* data, UInt32 size);
    OSStatus getParameterProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                                  AudioUnitElement elem, void* data, UInt32* size);
    OSStatus getStateProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement elem,
                              void* data, UInt32* size);
    OSStatus setStateProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement elem,
                              const void* data, UInt32 size);
    OSStatus getEditorProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement elem,
                               void* data, UInt32* size);
    OSStatus getProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement elem,
                         void* data, UInt32* size);
    OSStatus setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement elem,
                         const void* data, UInt32 size);
    OSStatus getClassInfo(void* data, UInt32* size);
    OSStatus setClassInfo(const void* data, UInt32 size);
    OSStatus setStreamFormat(AudioUnitScope scope, AudioUnitElement elem,
                             const AudioStreamBasicDescription& format);
    OSStatus setSampleRate(AudioUnitScope scope, AudioUnitElement elem, Float64 rate);
    OSStatus midiEvent(UInt32 status, UInt32 data1, UInt32 data2, UInt32 offset);
    OSStatus sysEx(const UInt8* data, UInt32 length);
    OSStatus render(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* time, UInt32 bus,
                    UInt32 frames, AudioBufferList* data);
    // Render's block with blockMutex_ held: the input pulled, the rack session's block.
    void renderBlock(const AudioTimeStamp* time, UInt32 bus, UInt32 frames, AudioBufferList* data);
    bool channelConfigAllows(int32_t inputs, int32_t outputs) const;
    Float64 outputRate() const;
    std::string presetNameText() const;

    AudioComponentInstance handle_ = nullptr;
    std::string bundlePath_;
    AudioComponentDescription desc_{};
    bool isInstrument_ = true;
    // Written on the main thread, read by render.
    std::atomic<bool> initialized_{false};
    std::atomic<UInt32> maxFramesPerSlice_{4096};
    UInt32 offlineRender_ = 0;
    UInt32 bypass_ = 0;
    UInt32 renderQuality_ = 0;
    UInt32 inPlaceProcessing_ = 0;
    SInt32 lastRenderError_ = 0;
    // Held by render (a try-lock, never waiting: a block that cannot take it is silent) while
    // it reads the buses' formats and sources and the host callbacks; by the main thread while
    // it changes any of them. The bus lists keep their lengths from construction on.
    std::mutex blockMutex_;
    std::vector<AuInputBus> inputs_;
    std::vector<AudioStreamBasicDescription> outputs_;
    std::vector<AUChannelInfo> channelConfigs_;
    HostCallbackInfo hostCallbacks_{};
    bool hostCallbacksSet_ = false;
    AuListenerLists listeners_;
    BlockEventQueue midiQueue_; // MIDI and system exclusive waiting for the next render
    // The pulled input: an AudioBufferList with room for 32 buffers, and the scratch channels.
    std::vector<uint8_t> inputListStorage_;
    std::vector<std::vector<float>> scratchIn_;
    std::vector<std::vector<float>> scratchOut_;
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
    RackSession session_;
    std::unique_ptr<RackUIController> view_;
    SInt32 presetNumber_ = 0;
    cf::CFRef<CFStringRef> presetName_;
};

// The factory named by the bundle's component entries.
extern "C" __attribute__((visibility("default"))) AudioComponentPlugInInterface*
BridgeRackAUFactory(const AudioComponentDescription* desc);

// The run-time name of the bundle's Cocoa view factory class.
const char* rackAuFactoryClassName();

} // namespace kelvarine
