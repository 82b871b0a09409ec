// The VST 2 hosting session's audio thread: one block per 'P' under the state lock, from the
// region's header to the plug-in's process entry and back, without allocating.
#include "core/messages.h"

#include "core/vst2_midi.h"
#include "host/vst2/session.h"

#include <algorithm>
#include <cstring>

namespace kelvarine {
namespace {

void buildTimeInfo(VstTimeInfo& t, const BridgeShmHeader& h) {
    std::memset(&t, 0, sizeof t);
    if (loadOnce(h.hasContext) == 0) {
        return;
    }
    const BridgeProcessContext& c = h.context;
    t.samplePos = static_cast<double>(loadOnce(c.projectTimeSamples));
    t.sampleRate = loadOnce(h.sampleRate);
    t.nanoSeconds = static_cast<double>(loadOnce(c.systemTime));
    t.ppqPos = loadOnce(c.projectTimeMusic);
    t.tempo = loadOnce(c.tempo);
    t.barStartPos = loadOnce(c.barPositionMusic);
    t.cycleStartPos = loadOnce(c.cycleStartMusic);
    t.cycleEndPos = loadOnce(c.cycleEndMusic);
    t.timeSigNumerator = loadOnce(c.timeSigNumerator);
    t.timeSigDenominator = loadOnce(c.timeSigDenominator);
    t.smpteOffset = 0;
    t.smpteFrameRate = 0;
    t.samplesToNextClock = loadOnce(c.samplesToNextClock);
    t.flags = static_cast<VstInt32>(loadOnce(c.state));
}

// Points count channels at the region's slots (beyond kMaxChannels at the scratch buffer).
template <typename Sample>
void pointChannels(Sample** out, int count, ShmAudioRegion& region, bool input, uint8_t* scratch) {
    for (int i = 0; i < count; ++i) {
        Sample* slot = i < kMaxChannels
                           ? (input ? region.inputSlot<Sample>(i) : region.outputSlot<Sample>(i))
                           : reinterpret_cast<Sample*>(scratch);
        out[i] = slot;
    }
}

} // namespace

void Vst2Session::processBlock() {
    BridgeShmHeader* h = region.header();
    const int32_t frames = clampFrames(loadOnce(h->numSamples));
    AEffect* e = effect;

    if (e == nullptr || !active.load()) {
        clearOutputSlots(std::size_t(frames) * sizeof(double));
        h->numOutputEvents = 0;
        h->numOutputParamChanges = 0;
        return;
    }

    buildTimeInfo(timeInfo, *h);

    // Parameter changes apply at the block's start, in order. Each one comes back with the
    // answer as the value the plug-in then holds (which may be snapped to its steps).
    const int32_t numChanges = clampParamChangeCount(loadOnce(h->numInputParamChanges));
    int32_t numHeld = 0;
    if (e->setParameter != nullptr) {
        for (int32_t i = 0; i < numChanges; ++i) {
            const uint32_t id = loadOnce(h->inputParamChanges[i].paramId);
            const double value = loadOnce(h->inputParamChanges[i].value);
            if (int64_t(id) < int64_t(e->numParams)) {
                e->setParameter(e, static_cast<VstInt32>(id), static_cast<float>(value));
                h->outputParamChanges[numHeld++] = BridgeParamChange{id, 0, 0.0};
            }
        }
    }
    for (int32_t i = 0; i < numHeld; ++i) {
        BridgeParamChange& held = h->outputParamChanges[i];
        held.value = paramValue(static_cast<VstInt32>(held.paramId));
    }
    h->numOutputParamChanges = numHeld;

    // Raw MIDI (kind 5) reaches the plug-in; every other kind is skipped.
    const int32_t numEvents = clampEventCount(loadOnce(h->numInputEvents));
    if (numEvents > 0 && e->dispatcher != nullptr) {
        int32_t made = 0;
        for (int32_t i = 0; i < numEvents; ++i) {
            const BridgeEvent& in = h->inputEvents[i];
            if (loadOnce(in.kind) != kEventRawMidi) {
                continue;
            }
            VstMidiEvent& m = midiEventStorage[std::size_t(made)];
            writeVstMidi(m, in, frames);
            midiEvents.events[made] = reinterpret_cast<VstEvent*>(&m);
            ++made;
        }
        if (made > 0) {
            midiEvents.numEvents = made;
            e->dispatcher(e, effProcessEvents, 0, 0, midiEvents.asVstEvents(), 0.0f);
        }
    }

    // From here to the answer, MIDI the plug-in sends lands in this block's output list.
    midiOutput.open(h);

    const int nIn = std::max<VstInt32>(e->numInputs, 0);
    const int nOut = std::max<VstInt32>(e->numOutputs, 0);
    const bool useDouble = loadOnce(h->symbolicSampleSize) == kSampleSize64 &&
                           (e->flags & effFlagsCanDoubleReplacing) != 0 &&
                           e->processDoubleReplacing != nullptr;
    if (nIn > kMaxChannels) {
        // The channels beyond the slots share one silent buffer; a plug-in may write into its
        // inputs, so it is cleared for every block.
        std::memset(scratchInput.data(), 0, std::size_t(frames) * sizeof(double));
    }
    if (useDouble) {
        double** ins = inputs64.data();
        double** outs = outputs64.data();
        if (nIn > kMaxChannels || nOut > kMaxChannels) {
            wideInputs64.resize(std::max<std::size_t>(wideInputs64.size(), std::size_t(nIn)));
            wideOutputs64.resize(std::max<std::size_t>(wideOutputs64.size(), std::size_t(nOut)));
            ins = wideInputs64.data();
            outs = wideOutputs64.data();
        }
        pointChannels(ins, nIn, region, true, scratchInput.data());
        pointChannels(outs, nOut, region, false, scratchOutput.data());
        e->processDoubleReplacing(e, ins, outs, frames);
    } else if (e->processReplacing != nullptr) {
        float** ins = inputs32.data();
        float** outs = outputs32.data();
        if (nIn > kMaxChannels || nOut > kMaxChannels) {
            wideInputs32.resize(std::max<std::size_t>(wideInputs32.size(), std::size_t(nIn)));
            wideOutputs32.resize(std::max<std::size_t>(wideOutputs32.size(), std::size_t(nOut)));
            ins = wideInputs32.data();
            outs = wideOutputs32.data();
        }
        pointChannels(ins, nIn, region, true, scratchInput.data());
        pointChannels(outs, nOut, region, false, scratchOutput.data());
        e->processReplacing(e, ins, outs, frames);
    }

    h->latencySamples = latencySamples.load(std::memory_order_relaxed);
    const double rate = loadOnce(h->sampleRate);
    if (rate > 0.0 && e->dispatcher != nullptr) {
        const VstIntPtr tail = e->dispatcher(e, effGetTailSize, 0, 0, nullptr, 0.0f);
        h->tailSeconds = static_cast<double>(tail) / rate;
    }

    midiOutput.close();
}

} // namespace kelvarine
