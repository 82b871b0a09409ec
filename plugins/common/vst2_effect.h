// The VST 2 side a DAW holds, shared by the VST 2 wrapper and the VST 2 rack: the AEffect record
// whose entry points find their front through the record's object field, the DAW's host
// callback, the DAW's transport read for a block, its texts and its MIDI events.
#pragma once

#include "core/shm_layout.h"
#include "platform/vst2/aeffect.h"
#include "plugins/common/block_event_queue.h"

#include <cstddef>
#include <string_view>

namespace kelvarine {

// What the DAW's get-time is asked for: every field a block's transport carries.
inline constexpr VstIntPtr kVst2TimeInfoFilter = kVstNanosValid | kVstPpqPosValid | kVstTempoValid |
                                                 kVstBarsValid | kVstCyclePosValid |
                                                 kVstTimeSigValid | kVstClockValid;

// The DAW's time information as a block's transport. Positions and times that are not numbers
// arrive as 0 and beyond the 64-bit range as its ends; the DAW's sample rate when it is a
// positive number, else rate (the one the front was set up with).
BridgeProcessContext transportOf(const VstTimeInfo& info, double rate);

// Copies at most room - 1 bytes of text and a terminating zero into a DAW's buffer of room
// bytes: 1. A null buffer or a room of 0 is left alone: 0.
VstIntPtr copyVst2Text(std::string_view text, void* ptr, size_t room);

// effProcessEvents (any thread): the MIDI events of the DAW's VstEvents at ptr queued for the
// next block, others skipped, those beyond the queue's room dropped; 0 for a null ptr, else 1.
VstIntPtr queueVst2Midi(const void* ptr, BlockEventQueue& queue);

class Vst2Effect {
public:
    Vst2Effect(const Vst2Effect&) = delete;
    Vst2Effect& operator=(const Vst2Effect&) = delete;

    // The record the DAW holds; the entry points and object are set, the rest is the front's.
    AEffect* record() { return &effect_; }

protected:
    explicit Vst2Effect(audioMasterCallback audioMaster);
    // effClose ends the front (the entry point made it for the DAW).
    virtual ~Vst2Effect() = default;

    // ---- the entries (a null record or object does nothing and answers 0) ----
    // The DAW's main thread (effProcessEvents and a few queries may come from its audio
    // thread).
    virtual VstIntPtr dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                               float opt) = 0;
    // Any thread.
    virtual void setParameter(VstInt32 index, float value) = 0;
    virtual float getParameter(VstInt32 index) = 0;
    // The DAW's audio thread: 32-bit replacing or accumulating blocks, 64-bit replacing ones
    // (offered only after offerDoubleReplacing).
    virtual void process(float** inputs, float** outputs, VstInt32 frames, bool accumulate) = 0;
    virtual void processDouble(double** inputs, double** outputs, VstInt32 frames);

    // Sets or clears the record's 64-bit entry.
    void offerDoubleReplacing(bool offered);
    // The DAW's host callback with this record; 0 without one. Any thread.
    VstIntPtr callHost(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0,
                       void* ptr = nullptr, float opt = 0);
    // The DAW's audio thread: the block's transport from the DAW's get-time; false (context
    // untouched) when the DAW gives none.
    bool readTransport(BridgeProcessContext& context, double rate);

    AEffect effect_{};
    audioMasterCallback audioMaster_ = nullptr;

private:
    static VstIntPtr dispatcherEntry(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                     void* ptr, float opt);
    static void setParameterEntry(AEffect* e, VstInt32 index, float value);
    static float getParameterEntry(AEffect* e, VstInt32 index);
    static void processReplacingEntry(AEffect* e, float** inputs, float** outputs, VstInt32 frames);
    static void processAccumEntry(AEffect* e, float** inputs, float** outputs, VstInt32 frames);
    static void processDoubleReplacingEntry(AEffect* e, double** inputs, double** outputs,
                                            VstInt32 frames);
};

} // namespace kelvarine
