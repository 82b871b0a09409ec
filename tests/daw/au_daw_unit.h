// The stand-in DAW's Audio Unit side: registers a component bundle as the system does for
// installed ones, opens a component of it, sets its formats, host callbacks and input up as a
// DAW does, renders blocks over buffers of its own, sends MIDI, moves the class info and shows
// the unit's Cocoa view in a DAW window; records the property notifications it hears.
#pragma once

#include "platform/audiounit/audio_toolbox.h"
#include "platform/corefoundation/cf_ref.h"
#include "tests/daw/daw_window.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kelvarine::daw {

struct AuPropertyNote {
    AudioUnitPropertyID property = 0;
    AudioUnitScope scope = 0;
    AudioUnitElement element = 0;
    bool mainThread = false;
};

// One parameter event the DAW's event listener heard (on the main queue).
struct AuParameterNote {
    AudioUnitEventType type = 0;
    AudioUnitParameterID parameter = 0;
    AudioUnitParameterValue value = 0;
};

// Render notifications, counted without allocating (they come on the audio thread).
struct AuRenderNotes {
    std::atomic<int> preRender{0};
    std::atomic<int> postRender{0};
    std::atomic<int> unmarked{0}; // neither the pre- nor the post-render bit
};

class AuDawUnit {
public:
    // The first component of the bundle matching desc (zero fields match anything). Null
    // (with errorText) when none can be opened.
    static std::unique_ptr<AuDawUnit> open(const std::string& bundlePath,
                                           const AudioComponentDescription& desc,
                                           std::string& errorText);
    // Uninitialize and dispose.
    ~AuDawUnit();
    AuDawUnit(const AuDawUnit&) = delete;
    AuDawUnit& operator=(const AuDawUnit&) = delete;

    AudioUnit unit() const { return unit_; }
    bool hasInputBus();

    // What a DAW does before playing: the stream formats of the buses it uses (32-bit float,
    // non-interleaved), the largest slice, its host callbacks and the input render callback.
    OSStatus setUp(double sampleRate, UInt32 maxFrames, UInt32 inputChannels,
                   UInt32 outputChannels);
    OSStatus initialize();
    OSStatus uninitialize();

    // ---- audio (the caller's audio thread) ----
    void layOutBuffers(UInt32 frames, UInt32 inputChannels, UInt32 outputChannels);
    std::vector<std::vector<float>> inputs;  // what the render callback hands the unit
    std::vector<std::vector<float>> outputs; // where the unit renders
    // A render of bus 0 at the sample time; null buffers in the list when nullBuffers.
    OSStatus render(UInt32 frames, Float64 sampleTime, bool nullBuffers = false);
    // A render of any output bus into the given buffers, as a DAW renders each bus of a
    // block; the action flags start as renderFlags.
    OSStatus renderBus(UInt32 bus, UInt32 frames, Float64 sampleTime,
                       std::vector<std::vector<float>>& into, bool nullBuffers = false);
    AudioUnitRenderActionFlags renderFlags = 0;
    // The action flags and the buffer list as the last render left them.
    AudioUnitRenderActionFlags lastFlags() const { return lastFlags_; }
    const AudioBufferList* lastBufferList() const {
        return reinterpret_cast<const AudioBufferList*>(listStorage_.data());
    }
    OSStatus midi(UInt32 status, UInt32 data1, UInt32 data2, UInt32 offset = 0);
    size_t inputPulls() const { return pulls_; }

    // ---- properties ----
    template <class T>
    OSStatus get(AudioUnitPropertyID id, T& out, AudioUnitScope scope = kAudioUnitScope_Global,
                 AudioUnitElement element = 0) {
        UInt32 size = sizeof(T);
        return AudioUnitGetProperty(unit_, id, scope, element, &out, &size);
    }
    template <class T>
    OSStatus set(AudioUnitPropertyID id, const T& value,
                 AudioUnitScope scope = kAudioUnitScope_Global, AudioUnitElement element = 0) {
        return AudioUnitSetProperty(unit_, id, scope, element, &value, sizeof(T));
    }
    // The class info as the DAW stores it in a project (a property list), and its restore.
    cf::CFRef<CFPropertyListRef> classInfo(OSStatus* status = nullptr);
    OSStatus setClassInfo(CFPropertyListRef plist);
    // Listens to these properties (global scope notifications and any other).
    void listen(const std::vector<AudioUnitPropertyID>& properties);
    std::vector<AuPropertyNote> notes() const;
    size_t noteCount(AudioUnitPropertyID property) const;
    // An event listener on the main queue for value changes and gestures of every parameter
    // in the list now.
    OSStatus listenToParameters();
    std::vector<AuParameterNote> parameterNotes() const;
    void clearNotes();
    AuRenderNotes renderNotes;
    OSStatus addRenderNotify();

    // ---- editor (main thread) ----
    // CocoaUI, the factory class by name, uiViewForAudioUnit:withSize:, the view added to the
    // window's editor area, which then follows the view's size as a DAW's window does. False
    // when the unit offers no view.
    bool openEditor(DawWindow& window);
    void closeEditor();
    cocoa::NSView* editorView() const { return view_.get(); }

    // Host callback answers; setUp hands them over unless hostCallbacks is off.
    bool hostCallbacks = true;
    Float64 beat = 0;
    Float64 tempo = 120;
    UInt32 deltaToNextBeat = 0;
    Float32 timeSigNumerator = 4;
    UInt32 timeSigDenominator = 4;
    Float64 downBeat = 0;
    bool playing = false;
    bool recording = false;
    bool transportChanged = false;
    bool cycling = false;
    Float64 cycleStart = 0;
    Float64 cycleEnd = 0;

private:
    AuDawUnit() = default;
    static OSStatus inputCallback(void* refCon, AudioUnitRenderActionFlags* flags,
                                  const AudioTimeStamp* time, UInt32 bus, UInt32 frames,
                                  AudioBufferList* data);
    static void propertyListener(void* refCon, AudioUnit unit, AudioUnitPropertyID id,
                                 AudioUnitScope scope, AudioUnitElement element);
    static OSStatus beatAndTempo(void* user, Float64* beat, Float64* tempo);
    static OSStatus musicalTimeLocation(void* user, UInt32* delta, Float32* numerator,
                                        UInt32* denominator, Float64* downBeat);
    static OSStatus renderNotify(void* refCon, AudioUnitRenderActionFlags* flags,
                                 const AudioTimeStamp* time, UInt32 bus, UInt32 frames,
                                 AudioBufferList* data);
    static OSStatus transportState2(void* user, Boolean* playing, Boolean* recording,
                                    Boolean* changed, Float64* sample, Boolean* cycling,
                                    Float64* cycleStart, Float64* cycleEnd);

    AudioUnit unit_ = nullptr;
    bool initialized_ = false;
    size_t pulls_ = 0;
    Float64 sampleTime_ = 0;
    std::vector<uint8_t> listStorage_;
    mutable std::mutex notesMtx_;
    std::vector<AuPropertyNote> notes_;
    std::vector<AudioUnitPropertyID> listened_;
    std::shared_ptr<std::vector<AuParameterNote>> parameterNotes_ =
        std::make_shared<std::vector<AuParameterNote>>();
    AUEventListenerRef eventListener_ = nullptr;
    bool renderNotifyAdded_ = false;
    AudioUnitRenderActionFlags lastFlags_ = 0;
    objc::Ref<cocoa::NSView> view_;
    objc::StrongId viewObserver_;
};

} // namespace kelvarine::daw
