// The stand-in DAW's VST 2 side: loads a VST 2 bundle by path as a DAW does (the bundle's
// executable, VSTPluginMain or main_macho), answers the host callback (time information, window
// sizes, I/O changes, the usual queries) and records what the plug-in asked, drives the
// dispatcher, hands over MIDI, runs blocks over buffers of its own and opens the editor in a
// DAW window.
#pragma once

#include "platform/vst2/aeffect.h"
#include "tests/daw/daw_window.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelvarine::daw {

struct Vst2HostCall {
    VstInt32 opcode = 0;
    VstInt32 index = 0;
    VstIntPtr value = 0;
    float opt = 0;
    std::thread::id thread;
    bool mainThread = false;
    std::string text;          // audioMasterCanDo: the capability asked
    VstInt32 initialDelay = 0; // the record's initialDelay at the call (I/O changed)
};

// MIDI a plug-in sent with one audioMasterProcessEvents call.
struct Vst2MidiOutput {
    std::vector<VstMidiEvent> events;
    std::thread::id thread;
};

// The capabilities the DAW answers 1 to in audioMasterCanDo.
inline constexpr const char* kVst2DawCanDo[] = {
    "sendVstEvents",    "sendVstMidiEvent",    "sendVstTimeInfo",
    "receiveVstEvents", "receiveVstMidiEvent", "sizeWindow",
    "acceptIOChanges",  "startStopProcess",    "supplyIdle"};

class Vst2DawPlugin {
public:
    // dlopen of the bundle's executable (RTLD_NOW | RTLD_LOCAL, never closed), then the entry
    // point with this DAW's host callback, which answers the given rate and block size from
    // then on. Null (with errorText) on failure.
    static std::unique_ptr<Vst2DawPlugin> load(const std::string& bundlePath,
                                               std::string& errorText, double sampleRate = 44100,
                                               VstInt32 blockSize = 512);
    // effClose when the plug-in is still open.
    ~Vst2DawPlugin();
    Vst2DawPlugin(const Vst2DawPlugin&) = delete;
    Vst2DawPlugin& operator=(const Vst2DawPlugin&) = delete;

    AEffect* effect() const { return effect_; }
    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0,
                       void* ptr = nullptr, float opt = 0);
    // A string opcode into a zeroed buffer of `room` bytes (the interface's size for it).
    std::string text(VstInt32 opcode, size_t room, VstInt32 index = 0);

    // What a DAW does on insertion: effOpen, sample rate, block size, effMainsChanged(1),
    // effStartProcess.
    void open(double sampleRate = 44100, VstInt32 blockSize = 512);
    // effStopProcess, effMainsChanged(0), effClose (the plug-in is gone afterwards).
    void close();

    // ---- state ----
    std::vector<uint8_t> getChunk(bool preset = false);
    VstIntPtr setChunk(const std::vector<uint8_t>& bytes, bool preset = false);

    // ---- audio (the caller's audio thread) ----
    // Buffers of the plug-in's channel counts (at least `outputs` outputs), `frames` long.
    void layOutBuffers(VstInt32 frames, VstInt32 extraOutputs = 0);
    std::vector<std::vector<float>> inputs;
    std::vector<std::vector<float>> outputs;
    // The same in 64-bit samples, for processDoubleReplacing.
    std::vector<std::vector<double>> inputs64;
    std::vector<std::vector<double>> outputs64;
    // effProcessEvents with the events (MIDI), then processReplacing (or the accumulating
    // process) over the buffers. Allocates nothing once the buffers are laid out, unless
    // MIDI was queued.
    void queueMidi(VstInt32 deltaFrames, uint8_t status, uint8_t data1, uint8_t data2);
    // effProcessEvents with the events queued so far (process does it first thing).
    void sendQueuedMidi();
    void process(VstInt32 frames, bool accumulate = false);
    // effProcessEvents with the queued MIDI, then processDoubleReplacing over the 64-bit
    // buffers.
    void process64(VstInt32 frames);

    // ---- editor (main thread) ----
    // effEditGetRect, then effEditOpen with the window's editor area sized to the rectangle.
    bool openEditor(DawWindow& window);
    void closeEditor();
    // effEditIdle: where a VST 2 DAW gives its plug-in's editor time on the main thread.
    void idle();
    ERect editorRect();

    // ---- what the plug-in asked ----
    std::vector<Vst2HostCall> calls() const;
    std::vector<Vst2HostCall> callsOf(VstInt32 opcode) const;
    size_t callCount(VstInt32 opcode) const;
    // MIDI output, one entry per audioMasterProcessEvents call.
    std::vector<Vst2MidiOutput> midiOutput() const;
    size_t midiOutputEventCount() const;
    void clearCalls();
    // Off: calls are answered but not recorded (a benchmark's blocks, where recording would
    // allocate).
    std::atomic<bool> record{true};
    // Answers.
    double sampleRate = 44100;
    VstInt32 blockSize = 512;
    bool supplyTime = true;
    VstTimeInfo timeInfo{};
    // The window a plug-in's size request resizes (set by openEditor).
    DawWindow* window = nullptr;

private:
    Vst2DawPlugin() = default;
    static VstIntPtr hostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                  void* ptr, float opt);
    VstIntPtr answer(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);

    AEffect* effect_ = nullptr;
    bool open_ = false;
    bool closed_ = false;
    mutable std::mutex mutex_;
    std::vector<Vst2HostCall> calls_;
    std::vector<Vst2MidiOutput> midiOutput_;
    std::vector<VstMidiEvent> midi_;
    std::vector<uint8_t> eventStorage_;
    // The channel pointer arrays the processing entries get (refreshed without allocating
    // while the buffers keep their counts).
    std::vector<float*> in32_, out32_;
    std::vector<double*> in64_, out64_;
};

} // namespace kelvarine::daw
