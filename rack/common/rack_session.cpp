#include "rack/common/rack_session.h"

#include "core/bridge_manifest.h"
#include "core/messages.h"
#include "core/records/catalogue.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/files.h"
#include "plugins/common/block_piece.h"
#include "plugins/common/host_numbers.h"
#include "rack/common/custom_scan_dirs.h"
#include "rack/common/intel_plugin_discovery.h"
#include "rack/common/plugin_folders.h"
#include "rack/common/rack_envelope.h"

#include <algorithm>
#include <cstring>

namespace kelvarine {
namespace {

constexpr int32_t kAuScopeInput = 1;
constexpr int32_t kAuScopeOutput = 2;
constexpr int32_t kVst2ProcessModeOffline = 2;
constexpr int32_t kMinRemoteViewSide = 50;

int32_t clampChannels(int32_t value, int32_t lowFallback, int32_t low) {
    if (value < low)
        return lowFallback;
    return std::min<int32_t>(value, kMaxChannels);
}

// The payload of the request that hands a plug-in of the format its kept state (as
// applyInnerStateLocked makes it).
uint64_t innerStateRequestBytes(const std::string& format, const std::vector<uint8_t>& bytes) {
    if (format == "au")
        return encodedRecordSize(AuSetClassInfoRequest{}) + bytes.size();
    uint64_t data = bytes.empty() ? 0 : bytes.size() - 1; // program and values
    if (!bytes.empty() && bytes[0] == 1) {
        // A chunk: its length as the kept reply gives it (one beyond the bytes is never sent).
        const uint64_t length = bytes.size() >= 5
                                    ? uint64_t(bytes[1]) | uint64_t(bytes[2]) << 8 |
                                          uint64_t(bytes[3]) << 16 | uint64_t(bytes[4]) << 24
                                    : 0;
        data = bytes.size() >= 5 ? std::min<uint64_t>(length, bytes.size() - 5) : 0;
    }
    return encodedRecordSize(Vst2SetStateRequest{}) + data;
}

// A candidate of the fallback search: it exists and is not one of our own bundles.
bool usableBundle(const std::string& path) {
    return !path.empty() && pathExists(path) && !holdsBridgeManifest(path);
}

} // namespace

RackSession::RackSession(bool isInstrument, std::string bundlePath)
    : isInstrument_(isInstrument), bundlePath_(std::move(bundlePath)) {}

RackSession::~RackSession() {
    alive_->store(false);
    std::lock_guard state(stateMtx_);
    std::lock_guard audio(audioMtx_);
    shutdownHostLocked();
}

void RackSession::setCallbacks(ChangedCallback onChanged, RemoteResizeCallback onRemoteResize,
                               TargetChangedCallback onTargetChanged) {
    std::lock_guard lock(stateMtx_);
    onChanged_ = std::move(onChanged);
    onRemoteResize_ = std::move(onRemoteResize);
    onTargetChanged_ = std::move(onTargetChanged);
}

void RackSession::setHostGoneCallback(std::function<void()> onHostGone) {
    std::lock_guard lock(stateMtx_);
    onHostGone_ = std::move(onHostGone);
}

std::string RackSession::hostedFormat() const {
    std::lock_guard lock(stateMtx_);
    return hostedFormat_;
}

std::string RackSession::hostedPath() const {
    std::lock_guard lock(stateMtx_);
    return hostedPath_;
}

std::string RackSession::hostedClassId() const {
    std::lock_guard lock(stateMtx_);
    return hostedClassId_;
}

std::string RackSession::hostedName() const {
    std::lock_guard lock(stateMtx_);
    return hostedName_;
}

pid_t RackSession::hostPid() const {
    std::lock_guard lock(stateMtx_);
    return host_.link.pid;
}

// ---- Requests ----

void RackSession::sendSetupProcessingLocked() {
    Vst2SetupProcessingRequest setup;
    setup.processMode = offline_.load() ? kVst2ProcessModeOffline : 0;
    setup.symbolicSampleSize = kSampleSize32;
    setup.maxSamplesPerBlock = blockSize_.load();
    setup.sampleRate = sampleRate_.load();
    sendOkLocked(setup);
}

void RackSession::sendAuStreamFormatLocked(int32_t scope, int32_t channels) {
    AuSetStreamFormatRequest format;
    format.scope = scope;
    format.element = 0;
    format.sampleRate = sampleRate_.load();
    format.channels = channels;
    sendOkLocked(format);
}

bool RackSession::initializeAuLocked(std::optional<AuInitializeReply>* times) {
    const auto answer = host_.send(AuInitializeRequest{blockSize_.load(), sampleRate_.load()});
    if (times != nullptr && answer.complete)
        *times = answer.reply;
    return answer.ok();
}

// ---- Loading ----

bool RackSession::initTargetAudioLocked(const std::vector<uint8_t>& initReply) {
    if (hostedFormat_ == "vst2") {
        Vst2InitReply init;
        decodeRecord(initReply, init); // a short reply reads its missing numbers as 0
        latencySamples_ = std::max<int32_t>(init.initialDelay, 0);
        numInputs_ = std::clamp<int32_t>(init.numInputs, 0, kMaxChannels);
        numOutputs_ = clampChannels(init.numOutputs, 1, 1);
        sendSetupProcessingLocked();
        sendOkLocked(SetActiveRequest{true});
        sendOkLocked(SetProcessingRequest{true});
        return true;
    }
    if (hostedFormat_ != "au")
        return false;
    if (initReply.size() <= 3) {
        numInputs_ = 0;
        numOutputs_ = 2;
    } else {
        AuInitReply init;
        decodeRecord(initReply, init);
        const bool hasInputs = init.inputElementCount > 0;
        const bool hasOutputs = init.outputElementCount > 0;
        int32_t inChannels = init.inputs.empty()
                                 ? 0
                                 : int32_t(std::min<uint32_t>(init.inputs[0].channels, INT32_MAX));
        int32_t outChannels =
            init.outputs.empty() ? 0
                                 : int32_t(std::min<uint32_t>(init.outputs[0].channels, INT32_MAX));
        if (outChannels == 0)
            outChannels = 2;
        if (hasInputs) {
            for (const AuChannelConfig& c : init.channelConfigs) {
                if ((c.inputs == 2 || c.inputs == -1) && (c.outputs == 2 || c.outputs == -1)) {
                    inChannels = 2;
                    outChannels = 2;
                    break;
                }
            }
            numInputs_ = clampChannels(inChannels, 2, 1);
            numOutputs_ = hasOutputs && outChannels > 0 ? std::min(outChannels, kMaxChannels) : 2;
            sendAuStreamFormatLocked(kAuScopeInput, numInputs_);
            if (hasOutputs)
                sendAuStreamFormatLocked(kAuScopeOutput, numOutputs_);
        } else {
            numInputs_ = 0;
            if (hasOutputs) {
                numOutputs_ = clampChannels(outChannels, 2, 1);
                sendAuStreamFormatLocked(kAuScopeOutput, numOutputs_);
            } else {
                numOutputs_ = 2;
            }
        }
    }
    std::optional<AuInitializeReply> times;
    if (!initializeAuLocked(&times))
        return false;
    if (times) {
        latencySamples_ = samplesWithin(times->latencySeconds, sampleRate_.load());
        tailSeconds_ = clampedTailSeconds(times->tailSeconds);
    }
    if (bypassed_.load())
        sendOkLocked(AuSetBypassRequest{1});
    return true;
}

bool RackSession::applyInnerStateLocked(const std::vector<uint8_t>& bytes) {
    if (bytes.empty() || !host_.link.control.isConnected())
        return false;
    if (hostedFormat_ == "au")
        return sendOkLocked(AuSetClassInfoRequest{bytes});
    // REQ_SET_STATE, not a preset, from the kept reply of REQ_GET_STATE: its chunk (flag 1),
    // or its program and values as one block.
    Vst2SetStateRequest request;
    if (bytes[0] == 1) {
        Vst2StateReply kept;
        if (!decodeRecord(bytes, kept))
            return false; // a chunk shorter than its length, which the host refuses
        request.isChunk = true;
        request.data = std::move(kept.chunk);
    } else {
        request.data.assign(bytes.begin() + 1, bytes.end());
    }
    return sendOkLocked(request);
}

std::vector<uint8_t> RackSession::queryInnerStateLocked() {
    if (host_.link.control.isConnected()) {
        if (hostedFormat_ == "au") {
            auto answer = host_.send(AuGetClassInfoRequest{});
            if (answer.ok() && answer.complete && !answer.reply.bytes.empty())
                innerState_ = std::move(answer.reply.bytes);
        } else if (auto answer = host_.send(Vst2GetStateRequest{false});
                   answer.ok() && answer.complete) {
            // Kept as the reply's bytes: the envelope stores them as they travel.
            innerState_ = encodeRecord(answer.reply);
        }
    }
    return innerState_;
}

void RackSession::refreshParamValuesLocked() {
    hostedParamValues_.clear();
    if (!host_.link.control.isConnected())
        return;
    auto answer = host_.send(GetParamValuesRequest{});
    if (answer.ok() && answer.complete)
        hostedParamValues_ = std::move(answer.reply.values);
}

std::vector<ParamIdValue> RackSession::hostedParamValues() const {
    std::lock_guard lock(stateMtx_);
    return hostedParamValues_;
}

void RackSession::shutdownHostLocked() {
    audioReady_ = false;
    host_.link.stop(kRackShutdownTimeoutMs, ReapStyle::Rack);
}

ControlChannel::EventCallback RackSession::eventPoster(uint64_t launch) {
    return [this, alive = alive_, launch](uint32_t id, std::vector<uint8_t> payload) {
        dispatch::async([this, alive, launch, id, payload = std::move(payload)] {
            if (alive->load() && launch_.load() == launch)
                handleHostEvent(id, payload);
        });
    };
}

ControlChannel::ClosedCallback RackSession::closedPoster(uint64_t launch) {
    return [this, alive = alive_, launch] {
        dispatch::async([this, alive, launch] {
            if (!alive->load() || launch_.load() != launch)
                return;
            markCrashed();
            std::function<void()> gone;
            {
                std::lock_guard lock(stateMtx_);
                gone = onHostGone_;
            }
            if (gone)
                gone();
        });
    };
}

void RackSession::markCrashed() {
    crashed_ = true;
    audioReady_ = false;
}

bool RackSession::innerStateFits(const std::string& format,
                                 const std::vector<uint8_t>& innerState) {
    return innerState.empty() || innerStateRequestBytes(format, innerState) <= kMaxFramePayload;
}

bool RackSession::envelopeStateFits(const std::vector<uint8_t>& envelope) {
    RackEnvelope e;
    return !decodeRackEnvelope(envelope, e) || !e.loaded || innerStateFits(e.format, e.innerState);
}

bool RackSession::loadTarget(const std::string& format, const std::string& targetPath,
                             const std::string& classId, const std::string& pluginName,
                             const std::vector<uint8_t>& innerState, std::string* error) {
    // A state no host could read would end the host that got it (and every restart would give
    // it again): refused before anything is stopped, started or kept.
    if (!innerStateFits(format, innerState)) {
        if (error)
            *error = kStateTooLargeText;
        return false;
    }
    TargetChangedCallback changed;
    {
        std::lock_guard state(stateMtx_);
        std::lock_guard audio(audioMtx_);
        shutdownHostLocked();
        const std::string path = resolveTargetPathFallback(format, targetPath);
        if (path.empty()) {
            if (error)
                *error = "Intel plugin not found on disk: " + targetPath;
            return false;
        }
        HostLaunchParams params;
        loadBridgeManifest(bundlePath_, params.manifest); // a missing file keeps the defaults
        params.bundlePath = bundlePath_;
        params.shmPrefix = kRackShmPrefix;
        params.shmCounter = &gRackShmCounter;
        params.format = format;
        params.targetPath = path;
        params.classId = classId;
        params.pluginName = pluginName.empty() ? "Bridged Plug-In" : pluginName;
        params.shutdownTimeoutMs = kRackShutdownTimeoutMs;
        params.reapStyle = ReapStyle::Rack;

        // What a failed load must give back untouched.
        const std::string oldFormat = hostedFormat_;
        const int32_t oldInputs = numInputs_, oldOutputs = numOutputs_;
        const int32_t oldLatency = latencySamples_;
        const double oldTail = tailSeconds_;

        const uint64_t launch = ++launch_;
        HostInitReply init;
        if (!host_.link.launch(params, eventPoster(launch), closedPoster(launch), &init, error))
            return false;
        crashed_ = false;
        hostedFormat_ = format; // the set-up below reads it
        if (!initTargetAudioLocked(init.payload)) {
            shutdownHostLocked();
            hostedFormat_ = oldFormat;
            numInputs_ = oldInputs;
            numOutputs_ = oldOutputs;
            latencySamples_ = oldLatency;
            tailSeconds_ = oldTail;
            if (error)
                *error = hostLaunchFailureText(HostLaunchFailure::Init);
            return false;
        }
        hostedPath_ = path;
        hostedClassId_ = classId;
        hostedName_ = params.pluginName;
        if (innerState.empty()) {
            innerState_.clear();
            queryInnerStateLocked();
        } else {
            applyInnerStateLocked(innerState);
            innerState_ = innerState;
        }
        // What the plug-in holds now, restored state included, before the load returns.
        refreshParamValuesLocked();
        loaded_ = true;
        audioReady_ = true;
        changed = onTargetChanged_;
    }
    if (changed)
        changed();
    return true;
}

void RackSession::unloadTarget() {
    TargetChangedCallback changed;
    {
        std::lock_guard state(stateMtx_);
        std::lock_guard audio(audioMtx_);
        shutdownHostLocked();
        hostedFormat_.clear();
        hostedPath_.clear();
        hostedClassId_.clear();
        hostedName_.clear();
        innerState_.clear();
        hostedParamValues_.clear();
        loaded_ = false;
        audioReady_ = false;
        crashed_ = false;
        latencySamples_ = 0;
        tailSeconds_ = 0;
        changed = onTargetChanged_;
    }
    if (changed)
        changed();
}

std::string RackSession::resolveTargetPathFallback(const std::string& format,
                                                   const std::string& targetPath) const {
    if (usableBundle(targetPath))
        return targetPath;
    const std::string name = lastPathComponent(targetPath);
    if (name.empty())
        return {};
    std::vector<std::string> candidates;
    if (format == "au") {
        candidates = {joinPath(vaultAuFolder(), name), joinPath(kSystemComponentsFolder, name),
                      joinPath(userComponentsFolder(), name)};
    } else {
        candidates = {joinPath(vaultVst2Folder(), name), joinPath(kSystemVst2Folder, name),
                      joinPath(userVst2Folder(), name)};
    }
    for (const CustomDirConfigEntry& dir : loadCustomScanDirs())
        if (dir.format == "all" || dir.format == format)
            candidates.push_back(joinPath(dir.path, name));
    for (const std::string& c : candidates)
        if (usableBundle(c))
            return c;
    return {};
}

bool RackSession::restartCrashedTarget() {
    std::string format, path, classId, name;
    std::vector<uint8_t> state;
    {
        std::lock_guard lock(stateMtx_);
        if (hostedPath_.empty())
            return false;
        format = hostedFormat_;
        path = hostedPath_;
        classId = hostedClassId_;
        name = hostedName_;
        state = innerState_;
    }
    return loadTarget(format, path, classId, name, state);
}

// ---- Configuration ----

void RackSession::setSampleRateAndBlockSize(double sampleRate, int32_t blockSize, bool offline) {
    if (sampleRate > 0)
        sampleRate_ = sampleRate;
    if (blockSize > 0)
        blockSize_ = std::min(blockSize, kMaxBlockFrames);
    offline_ = offline;
    std::lock_guard lock(stateMtx_);
    if (!loaded_.load() || !host_.link.control.isConnected())
        return;
    if (hostedFormat_ == "au") {
        const bool wasReady = audioReady_.exchange(false);
        if (wasReady)
            sendOkLocked(AuUninitializeRequest{});
        if (numInputs_ > 0)
            sendAuStreamFormatLocked(kAuScopeInput, numInputs_);
        if (numOutputs_ > 0)
            sendAuStreamFormatLocked(kAuScopeOutput, numOutputs_);
        if (initializeAuLocked(nullptr))
            audioReady_ = true;
    } else {
        sendSetupProcessingLocked();
    }
}

void RackSession::setActiveProcessing(bool on) {
    std::lock_guard lock(stateMtx_);
    if (!loaded_.load() || !host_.link.control.isConnected())
        return;
    if (hostedFormat_ == "vst2") {
        sendOkLocked(SetActiveRequest{on});
        sendOkLocked(SetProcessingRequest{on});
        audioReady_ = true;
    } else if (hostedFormat_ == "au" && !on) {
        sendOkLocked(AuResetRequest{0, 0}); // global scope, element 0
    }
}

void RackSession::setBypassed(bool on) {
    bypassed_ = on;
    std::lock_guard lock(stateMtx_);
    if (loaded_.load() && host_.link.control.isConnected() && hostedFormat_ == "au") {
        sendOkLocked(AuSetBypassRequest{on ? 1u : 0u});
    }
}

// ---- Views ----

template <class Request> bool RackSession::viewRequest(int32_t& width, int32_t& height) {
    std::lock_guard lock(stateMtx_);
    if (!host_.isConnected())
        return false;
    const auto answer = host_.send(Request{});
    if (!answer.ok())
        return false;
    // A reply without both numbers gives what it holds (missing ones 0) and fails.
    width = clampedEditorSide(answer.reply.width);
    height = clampedEditorSide(answer.reply.height);
    return answer.payloadBytes >= 8;
}

bool RackSession::createRemoteView(int32_t& width, int32_t& height) {
    return viewRequest<ViewCreateRequest>(width, height);
}

bool RackSession::attachRemoteView(int32_t& width, int32_t& height) {
    return viewRequest<ViewAttachRequest>(width, height);
}

void RackSession::destroyRemoteView() {
    std::lock_guard lock(stateMtx_);
    if (host_.link.control.isConnected())
        sendOkLocked(ViewDestroyRequest{});
}

void RackSession::syncRemoteView(double x, double y, double width, double height, bool show,
                                 bool raise, int32_t level) {
    const ViewSyncRectRequest rect{x, y, width, height, show, raise, level};
    std::lock_guard lock(stateMtx_);
    if (host_.isConnected())
        sendOkLocked(rect);
}

void RackSession::handleHostEvent(uint32_t eventId, const std::vector<uint8_t>& payload) {
    switch (eventId) {
    case EVT_PERFORM_EDIT:
    case EVT_END_EDIT:
    case EVT_UPDATE_DISPLAY:
    case EVT_PROPERTY_CHANGED: {
        ChangedCallback changed;
        {
            std::lock_guard lock(stateMtx_);
            changed = onChanged_;
        }
        if (changed)
            changed();
        break;
    }
    case EVT_VIEW_RESIZED: {
        if (payload.size() < 8)
            return;
        ViewResizedEvent size;
        decodeRecord(payload, size);
        if (size.width < kMinRemoteViewSide || size.height < kMinRemoteViewSide)
            return;
        size.width = clampedEditorSide(size.width);
        size.height = clampedEditorSide(size.height);
        RemoteResizeCallback resize;
        {
            std::lock_guard lock(stateMtx_);
            resize = onRemoteResize_;
        }
        if (resize)
            resize(size.width, size.height);
        break;
    }
    default:
        break;
    }
}

// ---- Audio ----

void RackSession::fallbackFill(const float* const* inputs, int32_t inputCount,
                               float* const* outputs, int32_t outputCount, int32_t from,
                               int32_t frames) const {
    const int32_t n = frames - from;
    if (n <= 0)
        return;
    for (int32_t j = 0; j < outputCount; ++j) {
        float* out = outputs[j];
        if (!out)
            continue;
        const float* in = !isInstrument_ && inputs && j < inputCount ? inputs[j] : nullptr;
        if (in) {
            if (in + from != out + from)
                std::memmove(out + from, in + from, size_t(n) * sizeof(float));
        } else {
            std::memset(out + from, 0, size_t(n) * sizeof(float));
        }
    }
}

void RackSession::process(const float* const* inputs, int32_t inputCount, float* const* outputs,
                          int32_t outputCount, int32_t frames, const BridgeEvent* events,
                          int32_t eventCount, const BridgeProcessContext* context) {
    if (frames <= 0 || !outputs)
        return;
    inputCount = std::max<int32_t>(inputCount, 0);
    outputCount = std::max<int32_t>(outputCount, 0);
    if (!isInstrument_ && bypassed_.load()) {
        fallbackFill(inputs, inputCount, outputs, outputCount, 0, frames);
        return;
    }
    if (!loaded_.load() || !audioReady_.load() || crashed_.load()) {
        fallbackFill(inputs, inputCount, outputs, outputCount, 0, frames);
        return;
    }
    std::unique_lock audio(audioMtx_, std::try_to_lock);
    AudioSyncChannel& channel = host_.link.audio;
    if (!audio.owns_lock() || channel.sock.load() < 0 || channel.isBroken() ||
        !host_.link.region.isOpen()) {
        fallbackFill(inputs, inputCount, outputs, outputCount, 0, frames);
        return;
    }
    BridgeShmHeader* h = host_.link.region.header();
    const int32_t nIn = std::clamp<int32_t>(numInputs_.load(), 0, kMaxChannels);
    const int32_t nOut = std::clamp<int32_t>(numOutputs_.load(), 1, kMaxChannels);
    const double rate = sampleRate_.load();
    const bool offline = offline_.load();
    for (int32_t offset = 0; offset < frames;) {
        const BlockPiece piece{offset, pieceFrames(frames, offset), frames};
        const int32_t chunk = piece.frames;
        // A late acknowledgement of an earlier block is still owed (or the host is gone): the
        // region may still be in use on the other side.
        if (!channel.beginBlock()) {
            if (channel.isBroken() || channel.sock.load() < 0)
                markCrashed();
            fallbackFill(inputs, inputCount, outputs, outputCount, offset, frames);
            return;
        }
        h->numInputBuses = nIn > 0 ? 1 : 0;
        h->numOutputBuses = 1;
        h->inputBusChannels[0] = nIn;
        h->outputBusChannels[0] = nOut;
        h->inputSilenceFlags = 0;
        h->outputSilenceFlags = 0;
        h->numSamples = chunk;
        h->symbolicSampleSize = kSampleSize32;
        h->sampleRate = rate;
        h->processMode = offline ? kVst2ProcessModeOffline : 0;
        if (context) {
            h->hasContext = 1;
            h->context = piece.transport(*context);
        } else {
            h->hasContext = 0;
        }
        for (int32_t k = 0; k < nIn; ++k) {
            float* slot = host_.link.region.inputSlot(k);
            const float* in = inputs && k < inputCount ? inputs[k] : nullptr;
            if (in)
                std::memcpy(slot, in + offset, size_t(chunk) * sizeof(float));
            else
                std::memset(slot, 0, size_t(chunk) * sizeof(float));
        }
        h->numInputEvents = events ? piece.copyEvents(events, eventCount, h->inputEvents) : 0;
        h->numOutputEvents = 0;
        h->numInputParamChanges = 0;
        h->numOutputParamChanges = 0;
        if (!channel.requestAndWait(kAudioProcess,
                                    offline ? kAudioOfflineTimeoutMs : kAudioTimeoutMs)) {
            if (channel.isBroken() || channel.sock.load() < 0)
                markCrashed();
            fallbackFill(inputs, inputCount, outputs, outputCount, offset, frames);
            return;
        }
        for (int32_t j = 0; j < outputCount; ++j) {
            float* out = outputs[j];
            if (!out)
                continue;
            int32_t slot = -1;
            if (j == 0)
                slot = 0;
            else if (j == 1)
                slot = nOut >= 2 ? 1 : 0; // a mono plug-in is heard on both sides
            else if (j < nOut && j < kMaxChannels)
                slot = j;
            if (slot >= 0)
                std::memcpy(out + offset, host_.link.region.outputSlot(slot),
                            size_t(chunk) * sizeof(float));
            else
                std::memset(out + offset, 0, size_t(chunk) * sizeof(float));
        }
        latencySamples_ = clampedLatencySamples(loadOnce(h->latencySamples));
        tailSeconds_ = clampedTailSeconds(loadOnce(h->tailSeconds));
        offset += chunk;
    }
}

// ---- Saved state ----

std::vector<uint8_t> RackSession::saveEnvelope() {
    RackEnvelope e;
    e.isInstrument = isInstrument_;
    {
        std::lock_guard lock(stateMtx_);
        if (loaded_.load() && !hostedPath_.empty()) {
            e.innerState = queryInnerStateLocked();
            e.loaded = true;
            e.format = hostedFormat_;
            e.targetPath = hostedPath_;
            e.classId = hostedClassId_;
            e.pluginName = hostedName_;
        }
    }
    return encodeRackEnvelope(e);
}

bool RackSession::loadEnvelope(const std::vector<uint8_t>& bytes) {
    RackEnvelope e;
    if (!decodeRackEnvelope(bytes, e))
        return false;
    if (!e.loaded) {
        unloadTarget();
        return true;
    }
    // Checked before anything is stopped or started: a known format, and a bundle that
    // discovery itself would list.
    if (bundleExtensionForFormat(e.format).empty())
        return false;
    const std::string path = resolveTargetPathFallback(e.format, e.targetPath);
    if (path.empty() || !discoveryAcceptsBundle(path, e.format))
        return false;
    return loadTarget(e.format, path, e.classId, e.pluginName, e.innerState);
}

} // namespace kelvarine
