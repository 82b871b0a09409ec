// The VST 3 hosting session's audio thread: one block per 'P' under the state lock, from the
// region's header to the plug-in's process call and back, without allocating.
#include "core/messages.h"
#include "host/vst3/session.h"
#include "pluginterfaces/vst/ivstevents.h"

#include <algorithm>
#include <cstring>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace kelvarine {
namespace {

constexpr uint64 kAllBits = ~uint64(0);

// A peer's sample offset as an index into the block: 0 ... frames - 1 (0 for an empty block).
int32 offsetInBlock(int32_t offset, int32_t frames) {
    return std::clamp<int32_t>(offset, 0, std::max<int32_t>(frames - 1, 0));
}

// One BridgeEvent as a VST 3 event; false for kinds the plug-in does not get. A data event's
// bytes are copied into its own slot of the scratch memory (at most kMaxEventData).
bool toVst3Event(const BridgeEvent& in, int32_t frames, uint8_t* dataSlot, Event& out) {
    out = Event{};
    out.busIndex = loadOnce(in.bus);
    out.sampleOffset = offsetInBlock(loadOnce(in.sampleOffset), frames);
    out.ppqPosition = loadOnce(in.ppqPosition);
    out.flags = loadOnce(in.flags);
    switch (loadOnce(in.kind)) {
    case kEventNoteOn:
        out.type = Event::kNoteOnEvent;
        out.noteOn.channel = loadOnce(in.channel);
        out.noteOn.pitch = static_cast<int16>(loadOnce(in.pitch));
        out.noteOn.tuning = loadOnce(in.tuning);
        out.noteOn.velocity = loadOnce(in.velocity);
        out.noteOn.length = 0;
        out.noteOn.noteId = loadOnce(in.noteId);
        return true;
    case kEventNoteOff:
        out.type = Event::kNoteOffEvent;
        out.noteOff.channel = loadOnce(in.channel);
        out.noteOff.pitch = static_cast<int16>(loadOnce(in.pitch));
        out.noteOff.velocity = loadOnce(in.velocity);
        out.noteOff.noteId = loadOnce(in.noteId);
        out.noteOff.tuning = loadOnce(in.tuning);
        return true;
    case kEventPolyPressure:
        out.type = Event::kPolyPressureEvent;
        out.polyPressure.channel = loadOnce(in.channel);
        out.polyPressure.pitch = static_cast<int16>(loadOnce(in.pitch));
        out.polyPressure.pressure = loadOnce(in.velocity);
        out.polyPressure.noteId = loadOnce(in.noteId);
        return true;
    case kEventData: {
        const uint32_t size = clampEventDataSize(loadOnce(in.dataSize));
        std::memcpy(dataSlot, in.data, size);
        out.type = Event::kDataEvent;
        out.data.type = static_cast<uint32>(loadOnce(in.pitch));
        out.data.size = size;
        out.data.bytes = dataSlot;
        return true;
    }
    case kEventLegacyMidiCC:
        out.type = Event::kLegacyMIDICCOutEvent;
        out.midiCCOut.controlNumber = loadOnce(in.midi0);
        out.midiCCOut.channel = static_cast<int8>(loadOnce(in.channel));
        out.midiCCOut.value = static_cast<int8>(loadOnce(in.midi1));
        out.midiCCOut.value2 = static_cast<int8>(loadOnce(in.midi2));
        return true;
    default:
        return false;
    }
}

// One of the plug-in's output events as a BridgeEvent (zeroed first); false for types that
// are not carried back.
bool toBridgeEvent(const Event& in, BridgeEvent& out) {
    std::memset(&out, 0, sizeof out);
    out.bus = in.busIndex;
    out.sampleOffset = in.sampleOffset;
    out.ppqPosition = static_cast<float>(in.ppqPosition);
    out.flags = in.flags;
    switch (in.type) {
    case Event::kNoteOnEvent:
        out.kind = kEventNoteOn;
        out.channel = in.noteOn.channel;
        out.pitch = in.noteOn.pitch;
        out.tuning = in.noteOn.tuning;
        out.velocity = in.noteOn.velocity;
        out.noteId = in.noteOn.noteId;
        return true;
    case Event::kNoteOffEvent:
        out.kind = kEventNoteOff;
        out.channel = in.noteOff.channel;
        out.pitch = in.noteOff.pitch;
        out.velocity = in.noteOff.velocity;
        out.noteId = in.noteOff.noteId;
        out.tuning = in.noteOff.tuning;
        return true;
    case Event::kPolyPressureEvent:
        out.kind = kEventPolyPressure;
        out.channel = in.polyPressure.channel;
        out.pitch = in.polyPressure.pitch;
        out.velocity = in.polyPressure.pressure;
        out.noteId = in.polyPressure.noteId;
        return true;
    case Event::kLegacyMIDICCOutEvent:
        out.kind = kEventLegacyMidiCC;
        out.channel = static_cast<int16_t>(in.midiCCOut.channel); // widened with its sign
        out.midi0 = in.midiCCOut.controlNumber;
        out.midi1 = static_cast<uint8_t>(in.midiCCOut.value);
        out.midi2 = static_cast<uint8_t>(in.midiCCOut.value2);
        return true;
    default:
        return false;
    }
}

void fillContext(const BridgeProcessContext& in, ProcessContext& out) {
    out = ProcessContext{};
    out.state = loadOnce(in.state);
    out.sampleRate = loadOnce(in.sampleRate);
    out.projectTimeSamples = loadOnce(in.projectTimeSamples);
    out.systemTime = loadOnce(in.systemTime);
    out.continousTimeSamples = loadOnce(in.continuousTimeSamples);
    out.projectTimeMusic = loadOnce(in.projectTimeMusic);
    out.barPositionMusic = loadOnce(in.barPositionMusic);
    out.cycleStartMusic = loadOnce(in.cycleStartMusic);
    out.cycleEndMusic = loadOnce(in.cycleEndMusic);
    out.tempo = loadOnce(in.tempo);
    out.timeSigNumerator = loadOnce(in.timeSigNumerator);
    out.timeSigDenominator = loadOnce(in.timeSigDenominator);
    out.smpteOffsetSubframes = loadOnce(in.smpteOffsetSubframes);
    out.frameRate.framesPerSecond = 0;
    out.frameRate.flags = loadOnce(in.frameRateFlags);
    out.samplesToNextClock = loadOnce(in.samplesToNextClock);
}

} // namespace

void Vst3Session::answerSilence(BridgeShmHeader& h, int32_t frames) {
    clearOutputSlots(std::size_t(frames) * sizeof(double));
    h.outputSilenceFlags = kAllBits;
    h.numOutputEvents = 0;
    h.numOutputParamChanges = 0;
}

void Vst3Session::processBlock() {
    BridgeShmHeader& h = *region.header();
    const int32_t frames = clampFrames(loadOnce(h.numSamples));
    const int32_t blockSampleSize = loadOnce(h.symbolicSampleSize);

    // The plug-in gets a block only while it is active and processing, with buffers prepared
    // for the block's sample size; anything else is answered with silence, so that it never
    // sees channel pointers of another sample size or of an earlier layout.
    if (!processor || !active.load() || !processing.load() || !processDataPrepared ||
        blockSampleSize != processData.symbolicSampleSize) {
        answerSilence(h, frames);
        return;
    }

    // Channel pointers: every channel of every bus is set for every block. Bus b's channels
    // start at the slot after those of the buses before it (as the plug-in side lays them
    // out); a channel the header does not carry, and every channel of a bus the header does
    // not describe, reads the silent buffer or writes the scratch buffer.
    bool usesSilence = false;
    const int32_t describedIn = clampBusCount(loadOnce(h.numInputBuses));
    const uint64_t inputSilence = loadOnce(h.inputSilenceFlags);
    int32_t firstSlot = 0;
    for (int32 b = 0; b < processData.numInputs; ++b) {
        const int32 own = processData.inputChannelCount(b);
        const bool described = b < describedIn;
        const int32_t carried =
            described ? clampSlotCount(loadOnce(h.inputBusChannels[b])) : int32_t(0);
        for (int32 c = 0; c < own; ++c) {
            const int32_t slot = firstSlot + c;
            if (c < carried && slot < kMaxChannels) {
                processData.setInputChannel(b, c, region.inputSlot<uint8_t>(slot));
            } else {
                processData.setInputChannel(b, c, scratch->silentInput.data());
                usesSilence = true;
            }
        }
        firstSlot = std::min<int32_t>(firstSlot + carried, kMaxChannels);
        const bool silent = !described || (b < 64 && ((inputSilence >> b) & 1u) != 0);
        processData.inputs[b].silenceFlags = silent ? kAllBits : 0;
    }
    if (usesSilence) {
        // A plug-in may have written into it during an earlier block.
        std::memset(scratch->silentInput.data(), 0, std::size_t(frames) * sizeof(double));
    }
    const int32_t describedOut = clampBusCount(loadOnce(h.numOutputBuses));
    firstSlot = 0;
    for (int32 b = 0; b < processData.numOutputs; ++b) {
        const int32 own = processData.outputChannelCount(b);
        const int32_t carried =
            b < describedOut ? clampSlotCount(loadOnce(h.outputBusChannels[b])) : int32_t(0);
        for (int32 c = 0; c < own; ++c) {
            const int32_t slot = firstSlot + c;
            if (c < carried && slot < kMaxChannels) {
                processData.setOutputChannel(b, c, region.outputSlot<uint8_t>(slot));
            } else {
                processData.setOutputChannel(b, c, scratch->scratchOutput.data());
            }
        }
        firstSlot = std::min<int32_t>(firstSlot + carried, kMaxChannels);
        processData.outputs[b].silenceFlags = 0;
    }

    // Input events.
    inputEvents.clear();
    const int32_t numEvents = clampEventCount(loadOnce(h.numInputEvents));
    for (int32_t i = 0; i < numEvents; ++i) {
        Event event;
        uint8_t* dataSlot = scratch->eventData.data() + std::size_t(i) * kMaxEventData;
        if (toVst3Event(h.inputEvents[i], frames, dataSlot, event)) {
            inputEvents.addEvent(event);
        }
    }
    outputEvents.clear();

    // Input parameter changes.
    inputParamChanges.clear();
    const int32_t numChanges = clampParamChangeCount(loadOnce(h.numInputParamChanges));
    for (int32_t i = 0; i < numChanges; ++i) {
        const BridgeParamChange& change = h.inputParamChanges[i];
        int32 queueIndex = 0;
        IParamValueQueue* queue =
            inputParamChanges.addParameterData(loadOnce(change.paramId), queueIndex);
        if (queue != nullptr) {
            int32 pointIndex = 0;
            queue->addPoint(offsetInBlock(loadOnce(change.sampleOffset), frames),
                            loadOnce(change.value), pointIndex);
        }
    }
    outputParamChanges.clear();

    // Transport.
    const double rate = loadOnce(h.sampleRate);
    if (loadOnce(h.hasContext) != 0) {
        fillContext(h.context, processContext);
        processData.processContext = &processContext;
    } else {
        processData.processContext = nullptr;
    }

    processData.processMode = loadOnce(h.processMode);
    processData.numSamples = frames;
    processData.inputEvents = &inputEvents;
    processData.outputEvents = &outputEvents;
    processData.inputParameterChanges = &inputParamChanges;
    processData.outputParameterChanges = &outputParamChanges;
    processor->process(processData);

    // Results.
    uint64_t outputSilence = 0;
    for (int32 b = 0; b < std::min<int32>(processData.numOutputs, 64); ++b) {
        if (processData.outputs[b].silenceFlags != 0) {
            outputSilence |= uint64_t(1) << b;
        }
    }
    h.outputSilenceFlags = outputSilence;

    int32_t written = 0;
    const int32 produced = std::min<int32>(outputEvents.getEventCount(), kMaxEvents);
    for (int32 i = 0; i < produced && written < kMaxEvents; ++i) {
        if (toBridgeEvent(outputEvents.at(i), h.outputEvents[written])) {
            ++written;
        }
    }
    h.numOutputEvents = written;

    int32_t points = 0;
    const int32 queues = outputParamChanges.getParameterCount();
    for (int32 q = 0; q < queues && points < kMaxParamChanges; ++q) {
        IParamValueQueue* queue = outputParamChanges.getParameterData(q);
        if (queue == nullptr) {
            continue;
        }
        const ParamID id = queue->getParameterId();
        const int32 count = queue->getPointCount();
        for (int32 p = 0; p < count && points < kMaxParamChanges; ++p) {
            int32 offset = 0;
            ParamValue value = 0;
            if (queue->getPoint(p, offset, value) != kResultOk) {
                continue;
            }
            BridgeParamChange& out = h.outputParamChanges[points++];
            out.paramId = id;
            out.sampleOffset = offset;
            out.value = value;
        }
    }
    h.numOutputParamChanges = points;

    h.latencySamples = static_cast<int32_t>(processor->getLatencySamples());
    if (rate > 0.0) {
        const uint32 tail = processor->getTailSamples();
        h.tailSeconds = tail == kInfiniteTail ? -1.0 : static_cast<double>(tail) / rate;
    }
}

} // namespace kelvarine
