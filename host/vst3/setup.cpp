// The VST 3 hosting session's set-up and bus requests (main thread): processing set-up, bus
// arrangements and activation, switching the plug-in on and processing.
#include "core/records/catalogue.h"
#include "host/vst3/session.h"

#include <cstddef>
#include <utility>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace kelvarine {

AnswerTo<Vst3SetupProcessingRequest>
Vst3Session::handle(const Received<Vst3SetupProcessingRequest>& in) {
    if (!in.complete || !processor) {
        return {kStatusInvalid};
    }
    const Vst3SetupProcessingRequest& request = in.record;
    StateLock lock(stateMutex);
    if (!lock) {
        return {kStatusFalse}; // the audio thread is stuck in the plug-in
    }
    ProcessSetup setup{request.processMode, request.symbolicSampleSize, request.maxSamplesPerBlock,
                       request.sampleRate};
    const int32_t status = processor->setupProcessing(setup);
    sampleSize = request.symbolicSampleSize;
    prepareProcessData();
    return {status, Vst3LatencyReply{processor->getLatencySamples(), processor->getTailSamples()}};
}

AnswerTo<Vst3SetBusArrangementsRequest>
Vst3Session::handle(const Received<Vst3SetBusArrangementsRequest>& in) {
    // Read whole before anything changes: a short payload is refused.
    if (!in.complete || !processor) {
        return {kStatusInvalid};
    }
    StateLock lock(stateMutex);
    if (!lock) {
        return {kStatusFalse}; // the audio thread is stuck in the plug-in
    }
    std::vector<SpeakerArrangement> inputs(in.record.inputs.begin(), in.record.inputs.end());
    std::vector<SpeakerArrangement> outputs(in.record.outputs.begin(), in.record.outputs.end());
    const int32_t status = processor->setBusArrangements(
        inputs.empty() ? nullptr : inputs.data(), int32(inputs.size()),
        outputs.empty() ? nullptr : outputs.data(), int32(outputs.size()));
    refreshBusChannelCounts();
    prepareProcessData();
    Vst3BusArrangementsReply answer;
    const auto collect = [this](BusDirection direction, const std::vector<int32_t>& counts,
                                std::vector<Vst3BusArrangement>& out) {
        for (std::size_t b = 0; b < counts.size(); ++b) {
            SpeakerArrangement arrangement = 0;
            if (processor->getBusArrangement(direction, int32(b), arrangement) != kResultOk) {
                arrangement = 0;
            }
            out.push_back(Vst3BusArrangement{counts[b], arrangement});
        }
    };
    collect(kInput, inputBusChannels, answer.inputs);
    collect(kOutput, outputBusChannels, answer.outputs);
    return {status, std::move(answer)};
}

AnswerTo<Vst3ActivateBusRequest> Vst3Session::handle(const Received<Vst3ActivateBusRequest>& in) {
    if (!in.complete || !component) {
        return {kStatusInvalid};
    }
    const Vst3ActivateBusRequest& r = in.record;
    // The plug-in reads its buses' states while it processes.
    StateLock lock(stateMutex);
    if (!lock) {
        return {kStatusFalse}; // the audio thread is stuck in the plug-in
    }
    return {component->activateBus(r.mediaType, r.direction, r.index, r.state)};
}

AnswerTo<SetActiveRequest> Vst3Session::handle(const Received<SetActiveRequest>& in) {
    if (!in.complete || !component) {
        return {kStatusInvalid};
    }
    const bool state = in.record.state;
    StateLock lock(stateMutex);
    if (!lock) {
        return {kStatusFalse}; // the audio thread is stuck in the plug-in
    }
    const int32_t status = component->setActive(state);
    // A plug-in that refused to become active is not processed.
    active.store(state && status == kResultOk);
    if (state) {
        prepareProcessData();
    }
    return {status};
}

AnswerTo<SetProcessingRequest> Vst3Session::handle(const Received<SetProcessingRequest>& in) {
    if (!in.complete || !processor) {
        return {kStatusInvalid};
    }
    StateLock lock(stateMutex);
    if (!lock) {
        return {kStatusFalse}; // the audio thread is stuck in the plug-in
    }
    // Many processors answer kNotImplemented here and process all the same.
    const int32_t status = processor->setProcessing(in.record.state);
    processing.store(in.record.state);
    return {status};
}

} // namespace kelvarine
