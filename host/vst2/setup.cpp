// The VST 2 hosting session's set-up requests (main thread): sample rate, block size and
// precision, switching the plug-in on and processing.
#include "core/records/catalogue.h"
#include "host/vst2/session.h"

namespace kelvarine {

AnswerTo<Vst2SetupProcessingRequest>
Vst2Session::handle(const Received<Vst2SetupProcessingRequest>& in) {
    if (!in.complete || effect == nullptr) {
        return {kRefused};
    }
    const Vst2SetupProcessingRequest& setup = in.record; // the process mode is not used
    StateLock lock(stateMutex);
    if (!lock) {
        return {kRefused}; // the audio thread is stuck in the plug-in
    }
    sampleRate.store(setup.sampleRate);
    blockSize.store(setup.maxSamplesPerBlock);
    dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(setup.sampleRate));
    dispatch(effSetBlockSize, 0, setup.maxSamplesPerBlock);
    dispatch(effSetProcessPrecision, 0, setup.symbolicSampleSize);
    refreshLatency();
    return {kOk};
}

AnswerTo<SetActiveRequest> Vst2Session::handle(const Received<SetActiveRequest>& in) {
    if (!in.complete || effect == nullptr) {
        return {kRefused};
    }
    const bool on = in.record.state;
    StateLock lock(stateMutex);
    if (!lock) {
        return {kRefused}; // the audio thread is stuck in the plug-in
    }
    dispatch(effMainsChanged, 0, on ? 1 : 0);
    refreshLatency(); // many plug-ins settle their latency when they resume
    active.store(on);
    return {kOk};
}

AnswerTo<SetProcessingRequest> Vst2Session::handle(const Received<SetProcessingRequest>& in) {
    if (!in.complete || effect == nullptr) {
        return {kRefused};
    }
    StateLock lock(stateMutex);
    if (!lock) {
        return {kRefused}; // the audio thread is stuck in the plug-in
    }
    dispatch(in.record.state ? effStartProcess : effStopProcess);
    return {kOk};
}

} // namespace kelvarine
