// The VST 3 hosting session's audio thread: one block per 'P' under the state lock, from the
// region's header to the plug-in's process call and back (its output parameter changes also
// noted for the controller), without allocating.
#include "core/messages.h"
#include "core/vst3_events.h"
#include "core/vst3_param_changes.h"
#include "core/vst3_process_context.h"
#include "host/vst3/session.h"

#include <algorithm>
#include <cstring>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace kelvarine {
namespace {

constexpr uint64 kAllBits = ~uint64(0);

// Channel pointers of the inputs: every channel of every bus is set for every block. Bus b's
// channels start at the slot after those of the buses before it (as the plug-in side lays them
// out); a channel the header does not carry, and every channel of a bus the header does not
// describe, reads the silent buffer (cleared here when used: a plug-in may have written into
// it during an earlier block). A bus the header does not describe is silent.
void bindInputs(vst3::HostProcessData& data, const ShmAudioRegion& region, Vst3Scratch& scratch,
                const BridgeShmHeader& h, int32_t frames) {
    bool usesSilence = false;
    const int32_t described = clampBusCount(loadOnce(h.numInputBuses));
    const uint64_t inputSilence = loadOnce(h.inputSilenceFlags);
    int32_t firstSlot = 0;
    for (int32 b = 0; b < data.numInputs; ++b) {
        const int32 own = data.inputChannelCount(b);
        const int32_t carried =
            b < described ? clampSlotCount(loadOnce(h.inputBusChannels[b])) : int32_t(0);
        for (int32 c = 0; c < own; ++c) {
            const int32_t slot = firstSlot + c;
            if (c < carried && slot < kMaxChannels) {
                data.setInputChannel(b, c, region.inputSlot<uint8_t>(slot));
            } else {
                data.setInputChannel(b, c, scratch.silentInput.data());
                usesSilence = true;
            }
        }
        firstSlot = std::min<int32_t>(firstSlot + carried, kMaxChannels);
        const bool silent = b >= described || (b < 64 && ((inputSilence >> b) & 1u) != 0);
        data.inputs[b].silenceFlags = silent ? kAllBits : 0;
    }
    if (usesSilence) {
        std::memset(scratch.silentInput.data(), 0, std::size_t(frames) * sizeof(double));
    }
}

// Channel pointers of the outputs, laid out as the inputs'; a channel without a slot writes
// the scratch buffer.
void bindOutputs(vst3::HostProcessData& data, const ShmAudioRegion& region, Vst3Scratch& scratch,
                 const BridgeShmHeader& h) {
    const int32_t described = clampBusCount(loadOnce(h.numOutputBuses));
    int32_t firstSlot = 0;
    for (int32 b = 0; b < data.numOutputs; ++b) {
        const int32 own = data.outputChannelCount(b);
        const int32_t carried =
            b < described ? clampSlotCount(loadOnce(h.outputBusChannels[b])) : int32_t(0);
        for (int32 c = 0; c < own; ++c) {
            const int32_t slot = firstSlot + c;
            if (c < carried && slot < kMaxChannels) {
                data.setOutputChannel(b, c, region.outputSlot<uint8_t>(slot));
            } else {
                data.setOutputChannel(b, c, scratch.scratchOutput.data());
            }
        }
        firstSlot = std::min<int32_t>(firstSlot + carried, kMaxChannels);
        data.outputs[b].silenceFlags = 0;
    }
}

// The block's input events into the list (cleared first); data events' bytes go into the
// scratch memory, one slot per event.
void readInputEvents(vst3::EventList& events, Vst3Scratch& scratch, const BridgeShmHeader& h,
                     int32_t frames) {
    events.clear();
    const int32_t count = clampEventCount(loadOnce(h.numInputEvents));
    for (int32_t i = 0; i < count; ++i) {
        Event event;
        uint8_t* dataSlot = scratch.eventData.data() + std::size_t(i) * kMaxEventData;
        if (readBridgeEvent(event, h.inputEvents[i], frames, dataSlot)) {
            events.addEvent(event);
        }
    }
}

// Bit b set for output bus b (of the first 64) that the plug-in flagged silent.
uint64_t outputSilenceOf(const vst3::HostProcessData& data) {
    uint64_t silence = 0;
    for (int32 b = 0; b < std::min<int32>(data.numOutputs, 64); ++b) {
        if (data.outputs[b].silenceFlags != 0) {
            silence |= uint64_t(1) << b;
        }
    }
    return silence;
}

// The plug-in's output events into the header, at most kMaxEvents. The wrapper gives its DAW
// no data events back (their bytes would lie in the region).
void writeOutputEvents(BridgeShmHeader& h, vst3::EventList& events, int32_t frames) {
    int32_t written = 0;
    const int32 produced = std::min<int32>(events.getEventCount(), kMaxEvents);
    for (int32 i = 0; i < produced && written < kMaxEvents; ++i) {
        const Event& event = events.at(i);
        if (event.type != Event::kDataEvent &&
            writeBridgeEvent(h.outputEvents[written], event, 0, frames)) {
            ++written;
        }
    }
    h.numOutputEvents = written;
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
    // The plug-in gets a block only while it is active and processing, with buffers prepared
    // for the block's sample size; anything else is answered with silence, so that it never
    // sees channel pointers of another sample size or of an earlier layout.
    if (!processor || !active.load() || !processing.load() || !processDataPrepared ||
        loadOnce(h.symbolicSampleSize) != processData.symbolicSampleSize) {
        answerSilence(h, frames);
        return;
    }
    bindInputs(processData, region, *scratch, h, frames);
    bindOutputs(processData, region, *scratch, h);
    readInputEvents(inputEvents, *scratch, h, frames);
    inputParamChanges.clear();
    readBridgeParamChanges(inputParamChanges, h.inputParamChanges, loadOnce(h.numInputParamChanges),
                           0, frames, ParamPointValues::AsCarried);
    readTransport(h);
    const double rate = loadOnce(h.sampleRate);
    runBlock(h, frames);
    writeResults(h, frames, rate);
}

void Vst3Session::readTransport(const BridgeShmHeader& h) {
    if (loadOnce(h.hasContext) != 0) {
        readBridgeContext(processContext, h.context);
        processData.processContext = &processContext;
    } else {
        processData.processContext = nullptr;
    }
}

void Vst3Session::runBlock(const BridgeShmHeader& h, int32_t frames) {
    outputEvents.clear();
    outputParamChanges.clear();
    processData.processMode = loadOnce(h.processMode);
    processData.numSamples = frames;
    processData.inputEvents = &inputEvents;
    processData.outputEvents = &outputEvents;
    processData.inputParameterChanges = &inputParamChanges;
    processData.outputParameterChanges = &outputParamChanges;
    processor->process(processData);
}

void Vst3Session::writeResults(BridgeShmHeader& h, int32_t frames, double rate) {
    h.outputSilenceFlags = outputSilenceOf(processData);
    writeOutputEvents(h, outputEvents, frames);
    h.numOutputParamChanges =
        writeBridgeParamChanges(h.outputParamChanges, 0, outputParamChanges, 0, frames);
    noteOutputChangesForController();
    h.latencySamples = static_cast<int32_t>(processor->getLatencySamples());
    if (rate > 0.0) {
        const uint32 tail = processor->getTailSamples();
        h.tailSeconds = tail == kInfiniteTail ? -1.0 : static_cast<double>(tail) / rate;
    }
}

} // namespace kelvarine
