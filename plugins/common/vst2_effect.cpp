// Vst2Effect: the record's entry trampolines, the host callback and the DAW's transport; the
// texts and MIDI events the DAW hands over.
#include "plugins/common/vst2_effect.h"

#include "core/vst2_midi.h"
#include "plugins/common/host_numbers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kelvarine {
namespace {

// Connects the C record a DAW calls through to a C++ front object. The constructor stores this in
// the record's object field. Each static entry turns that field back into the front and forwards
// to a virtual method, so a derived class only overrides those. Calls the other way go through
// callHost, which readTransport uses to fetch the time that transportOf then converts. The text
// and MIDI helpers are free functions that hold no state of their own.
Vst2Effect* frontOf(AEffect* e) {
    return e != nullptr ? static_cast<Vst2Effect*>(e->object) : nullptr;
}

// A musical position or tempo: 0 when it is not a finite number.
double finiteOrZero(double v) {
    return std::isfinite(v) ? v : 0.0;
}

} // namespace

BridgeProcessContext transportOf(const VstTimeInfo& info, double rate) {
    BridgeProcessContext c{};
    // The flags pass unchanged, so a reader can still tell a field the DAW marked valid from a 0
    // put in place of a bad number.
    c.state = static_cast<uint32_t>(info.flags);
    // NaN fails the comparison with 0, and infinity passes it but fails isfinite; both fall back
    // to rate.
    c.sampleRate = info.sampleRate > 0 && std::isfinite(info.sampleRate) ? info.sampleRate : rate;
    c.projectTimeSamples = truncated64(info.samplePos);
    c.systemTime = truncated64(info.nanoSeconds);
    c.projectTimeMusic = finiteOrZero(info.ppqPos);
    c.tempo = finiteOrZero(info.tempo);
    c.barPositionMusic = finiteOrZero(info.barStartPos);
    c.cycleStartMusic = finiteOrZero(info.cycleStartPos);
    c.cycleEndMusic = finiteOrZero(info.cycleEndPos);
    c.timeSigNumerator = info.timeSigNumerator;
    c.timeSigDenominator = info.timeSigDenominator;
    c.samplesToNextClock = info.samplesToNextClock;
    return c;
}

VstIntPtr copyVst2Text(std::string_view text, void* ptr, size_t room) {
    if (ptr == nullptr || room == 0) {
        return 0;
    }
    // The check above keeps room - 1 from wrapping around. Ten bytes into a room of 8 copy 7, and
    // the zero goes to index 7. The cut counts bytes, so it can split a multi-byte character.
    const size_t n = std::min(text.size(), room - 1);
    std::memcpy(ptr, text.data(), n);
    static_cast<char*>(ptr)[n] = '\0';
    return 1;
}

VstIntPtr queueVst2Midi(const void* ptr, BlockEventQueue& queue) {
    if (ptr == nullptr) {
        return 0;
    }
    const auto* events = static_cast<const VstEvents*>(ptr);
    for (VstInt32 i = 0; i < events->numEvents; ++i) {
        const VstEvent* ev = events->events[i];
        if (ev == nullptr || ev->type != kVstMidiType) {
            continue;
        }
        // The cast is valid only after the type check above, since other event types share just
        // the leading header fields.
        const auto* midi = reinterpret_cast<const VstMidiEvent*>(ev);
        if (!queue.push([&](BridgeEvent& out) { writeBridgeMidi(out, *midi); })) {
            break; // full: the rest is dropped
        }
    }
    return 1;
}

Vst2Effect::Vst2Effect(audioMasterCallback audioMaster) : audioMaster_(audioMaster) {
    effect_.magic = kEffectMagic;
    effect_.dispatcher = &dispatcherEntry;
    effect_.process = &processAccumEntry;
    effect_.setParameter = &setParameterEntry;
    effect_.getParameter = &getParameterEntry;
    effect_.processReplacing = &processReplacingEntry;
    effect_.processDoubleReplacing = nullptr;
    // Stored as a Vst2Effect pointer, the same type frontOf casts back to; a derived pointer
    // stored here could be off under multiple inheritance.
    effect_.object = this;
}

void Vst2Effect::processDouble(double**, double**, VstInt32) {}

void Vst2Effect::offerDoubleReplacing(bool offered) {
    effect_.processDoubleReplacing = offered ? &processDoubleReplacingEntry : nullptr;
}

VstIntPtr Vst2Effect::callHost(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                               float opt) {
    return audioMaster_ != nullptr ? audioMaster_(&effect_, opcode, index, value, ptr, opt) : 0;
}

bool Vst2Effect::readTransport(BridgeProcessContext& context, double rate) {
    // The filter travels as the value argument, and the answer is a pointer carried in an integer.
    // Without a host callback it is 0, which reads as null below.
    const auto* info =
        reinterpret_cast<const VstTimeInfo*>(callHost(audioMasterGetTime, 0, kVst2TimeInfoFilter));
    if (info == nullptr) {
        return false;
    }
    context = transportOf(*info, rate);
    return true;
}

// ---- trampolines ----

VstIntPtr Vst2Effect::dispatcherEntry(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                      void* ptr, float opt) {
    Vst2Effect* f = frontOf(e);
    // Nothing touches the front after dispatch returns, because effClose may have ended it.
    return f != nullptr ? f->dispatch(opcode, index, value, ptr, opt) : 0;
}

void Vst2Effect::setParameterEntry(AEffect* e, VstInt32 index, float value) {
    if (Vst2Effect* f = frontOf(e)) {
        f->setParameter(index, value);
    }
}

float Vst2Effect::getParameterEntry(AEffect* e, VstInt32 index) {
    Vst2Effect* f = frontOf(e);
    return f != nullptr ? f->getParameter(index) : 0.0f;
}

void Vst2Effect::processReplacingEntry(AEffect* e, float** inputs, float** outputs,
                                       VstInt32 frames) {
    if (Vst2Effect* f = frontOf(e)) {
        f->process(inputs, outputs, frames, false);
    }
}

void Vst2Effect::processAccumEntry(AEffect* e, float** inputs, float** outputs, VstInt32 frames) {
    if (Vst2Effect* f = frontOf(e)) {
        f->process(inputs, outputs, frames, true);
    }
}

void Vst2Effect::processDoubleReplacingEntry(AEffect* e, double** inputs, double** outputs,
                                             VstInt32 frames) {
    if (Vst2Effect* f = frontOf(e)) {
        f->processDouble(inputs, outputs, frames);
    }
}

} // namespace kelvarine
