// The VST 3 hosting session's audio thread: one block per 'P' under the state lock, from the
// region's header to the plug-in's process call and back (its output parameter changes also
// noted for the controller), without allocating.
#include "core/messages.h"
#include "core/vst3_events.h"
#include "host/vst3/session.h"

#include <algorithm>
#include <cstring>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace kelvarine {
namespace {

constexpr uint64 kAllBits = ~uint64(0);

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

void Vst3Session::noteOutputChangesForController() {
    const int32 queues = outputParamChanges.getParameterCount();
    for (int32 q = 0; q < queues; ++q) {
        IParamValueQueue* queue = outputParamChanges.getParameterData(q);
        const int32 count = queue != nullptr ? queue->getPointCount() : 0;
        int32 offset = 0;
        ParamValue value = 0;
        if (count > 0 && queue->getPoint(count - 1, offset, value) == kResultOk) {
            outputRelay.note(queue->getParameterId(), value);
        }
    }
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
        if (readBridgeEvent(event, h.inputEvents[i], frames, dataSlot)) {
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
            queue->addPoint(clampSampleOffset(loadOnce(change.sampleOffset), frames),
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
        // The wrapper gives its DAW no data events back (their bytes would lie in the region).
        const Event& event = outputEvents.at(i);
        if (event.type != Event::kDataEvent &&
            writeBridgeEvent(h.outputEvents[written], event, 0, frames)) {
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
    noteOutputChangesForController();

    h.latencySamples = static_cast<int32_t>(processor->getLatencySamples());
    if (rate > 0.0) {
        const uint32 tail = processor->getTailSamples();
        h.tailSeconds = tail == kInfiniteTail ? -1.0 : static_cast<double>(tail) / rate;
    }
}

} // namespace kelvarine
