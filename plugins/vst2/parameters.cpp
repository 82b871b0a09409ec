// BridgeVst2Plugin's parameters: the cache of the host's values, names and automation flags,
// the DAW's reads and changes (sent at once on the main thread, with the next block from any
// other; either way the cache then holds the value the plug-in made of it), their texts, and
// the values brought back after a load. Main thread unless said.
#include "plugins/vst2/bridge_plugin.h"

#include "core/messages.h"
#include "core/shm_layout.h"
#include "platform/dispatch/main_queue.h"
#include "plugins/common/host_numbers.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace kelvarine {

namespace {

// Buffer sizes the DAW is promised, terminating zero included.
constexpr size_t kCachedParamNameRoom = 32; // cached parameter names
constexpr size_t kParamTextRoom = 64;       // texts from the host

// How long no block may have started before the DAW counts as not processing.
constexpr auto kBlocksIdleAfter = std::chrono::seconds(1);

} // namespace

VstIntPtr BridgeVst2Plugin::copyAnswerText(const HostAnswer<TextReply>& answer, void* ptr,
                                           size_t room) {
    if (!answer.ok() || !answer.complete) {
        return 0;
    }
    copyVst2Text(answer.reply.text, ptr, room);
    return 1;
}

// ---- the parameter entries (any thread) ----

void BridgeVst2Plugin::setParameter(VstInt32 index, float value) {
    const bool mainThread = dispatch::isMainThread();
    {
        std::lock_guard<std::mutex> lock(paramMutex_);
        if (index >= 0 && size_t(index) < paramValues_.size()) {
            paramValues_[size_t(index)] = value;
            paramSetSinceState_[size_t(index)] = true;
        }
        // Off the main thread (the audio thread, another audio thread, a worker) a request
        // would hold the caller up for as long as the host takes: the change goes with the
        // next block instead (beyond one block's room, only the newest of each parameter).
        if (!mainThread) {
            if (index >= 0) {
                pendingParams_.mark(size_t(index), uint32_t(index), 0, double(value));
            }
            return;
        }
        // This value is newer than one still waiting for a block.
        if (index >= 0) {
            pendingParams_.cancel(size_t(index));
        }
    }
    if (!host_.isConnected()) {
        return;
    }
    // The answer carries what the plug-in made of the value (it may snap it to its steps):
    // the DAW reads back and records that. A host that answers without it leaves the value set.
    const auto answer = send(Vst2SetParamRequest{index, double(value)});
    if (answer.ok() && answer.complete) {
        std::lock_guard<std::mutex> lock(paramMutex_);
        if (index >= 0 && size_t(index) < paramValues_.size()) {
            takeHeldValueLocked(size_t(index), value, answer.reply.value);
        }
    }
}

void BridgeVst2Plugin::takeHeldValueLocked(size_t index, float sent, double held) {
    float& cached = paramValues_[index];
    const float holds = heldParamValue(held, sent);
    if (cached == sent) {
        cached = holds;
    } else if (holds != cached && !pendingParams_.waits(index)) {
        pendingParams_.mark(index, uint32_t(index), 0, double(cached));
    }
}

void BridgeVst2Plugin::takeHeldParamValues(const BridgeShmHeader* h) {
    const int32_t count = clampParamChangeCount(loadOnce(h->numOutputParamChanges));
    if (count == 0) {
        return;
    }
    // Never waits: while the main thread holds the lock these values are not taken (a later
    // read or the next change brings them).
    std::unique_lock<std::mutex> lock(paramMutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
        return;
    }
    // The host answers the block's changes in their order, one value each.
    const int32_t sent = clampParamChangeCount(loadOnce(h->numInputParamChanges));
    for (int32_t i = 0; i < std::min(count, sent); ++i) {
        const uint32_t id = loadOnce(h->outputParamChanges[i].paramId);
        if (id >= paramValues_.size() || id != loadOnce(h->inputParamChanges[i].paramId)) {
            continue; // not the answer to this change
        }
        takeHeldValueLocked(id, heldParamValue(loadOnce(h->inputParamChanges[i].value), 0.0f),
                            loadOnce(h->outputParamChanges[i].value));
    }
}

float BridgeVst2Plugin::getParameter(VstInt32 index) {
    std::lock_guard<std::mutex> lock(paramMutex_);
    return index >= 0 && size_t(index) < paramValues_.size() ? paramValues_[size_t(index)] : 0.0f;
}

void BridgeVst2Plugin::sendParamChangesWhileIdle() {
    if (!dispatch::isMainThread()) {
        return; // the dispatcher on the audio thread (effProcessEvents) sends nothing
    }
    {
        std::lock_guard<std::mutex> lock(paramMutex_);
        if (pendingParams_.pending() == 0) {
            return;
        }
    }
    const int64_t last = lastBlockStartNs_.load();
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    if (!host_.isConnected() ||
        (last != 0 && std::chrono::nanoseconds(now - last) < kBlocksIdleAfter)) {
        return; // blocks run: the next one carries the changes
    }
    // Blocks that start meanwhile are silent and carry nothing, so no change of a block can
    // reach the host before an older one sent here. A block that holds the lock now carries
    // them itself, and a restart that holds it (this call from the DAW's answer to its
    // notice) gives the new host its values.
    std::unique_lock<std::mutex> blocks(blockMutex_, std::try_to_lock);
    if (!blocks.owns_lock()) {
        return;
    }
    std::vector<BridgeParamChange> changes;
    {
        std::lock_guard<std::mutex> lock(paramMutex_);
        changes.resize(pendingParams_.pending());
        changes.resize(size_t(pendingParams_.take(
            changes.data(), int32_t(std::min<size_t>(changes.size(), INT32_MAX)))));
    }
    // A host that leaves one unanswered is hung or gone: the rest are not sent (each would
    // wait its full time-out).
    for (const BridgeParamChange& c : changes) {
        const auto answer = send(Vst2SetParamRequest{VstInt32(c.paramId), c.value});
        if (!answer.answered) {
            break;
        }
        if (answer.ok() && answer.complete) {
            std::lock_guard<std::mutex> lock(paramMutex_);
            if (c.paramId < paramValues_.size()) {
                takeHeldValueLocked(c.paramId, float(c.value), answer.reply.value);
            }
        }
    }
}

// ---- texts and automation ----

VstIntPtr BridgeVst2Plugin::getParamName(VstInt32 index, void* ptr) {
    if (ptr == nullptr) {
        return 0;
    }
    {
        std::lock_guard<std::mutex> lock(paramMutex_);
        if (index >= 0 && size_t(index) < paramNames_.size()) {
            copyVst2Text(paramNames_[size_t(index)], ptr, kCachedParamNameRoom);
            return 1;
        }
    }
    return getParamText(Vst2ParamToStringRequest::kName, index, ptr);
}

VstIntPtr BridgeVst2Plugin::getParamText(int32_t what, VstInt32 index, void* ptr) {
    if (ptr == nullptr || !host_.isConnected()) {
        return 0;
    }
    return copyAnswerText(send(Vst2ParamToStringRequest{what, index}), ptr, kParamTextRoom);
}

VstIntPtr BridgeVst2Plugin::canBeAutomated(VstInt32 index) {
    std::lock_guard<std::mutex> lock(paramMutex_);
    if (index < 0 || size_t(index) >= paramAutomatable_.size()) {
        return 1;
    }
    return paramAutomatable_[size_t(index)] ? 1 : 0;
}

VstIntPtr BridgeVst2Plugin::setParamFromText(VstInt32 index, const void* text) {
    if (text == nullptr || !host_.isConnected()) {
        return 0;
    }
    return ask(Vst2StringToParamRequest{index, static_cast<const char*>(text)}) ? 1 : 0;
}

// ---- the values after a load ----

bool BridgeVst2Plugin::pullParamValues() {
    if (!host_.isConnected()) {
        return false;
    }
    const auto answer = send(GetParamValuesRequest{});
    if (!answer.ok() || !answer.complete) {
        return false; // a host that predates the request
    }
    std::lock_guard<std::mutex> lock(paramMutex_);
    const std::vector<float> before = paramValues_;
    for (const ParamIdValue& v : answer.reply.values) {
        if (v.paramId < paramValues_.size()) {
            paramValues_[v.paramId] = heldParamValue(v.value, paramValues_[v.paramId]);
        }
    }
    // Changes still waiting for a block are the DAW's newest values: they reach the plug-in
    // after this load and stay shown.
    for (const BridgeParamChange& c : pendingParams_.waiting()) {
        paramValues_[c.paramId] = static_cast<float>(c.value);
    }
    return paramValues_ != before;
}

bool BridgeVst2Plugin::replayParamValues(const std::vector<ParamIdValue>& kept,
                                         const std::vector<float>& shown) {
    std::vector<BridgeParamChange> changes;
    {
        std::lock_guard<std::mutex> lock(paramMutex_);
        // The list is within the bound of a parameter list.
        const size_t count = paramValues_.size();
        // A change still waiting for a block is newer than kept: it stays and goes with it.
        std::vector<bool> waiting(count, false);
        for (const BridgeParamChange& c : pendingParams_.waiting()) {
            if (c.paramId < count) {
                waiting[c.paramId] = true;
            }
        }
        for (const ParamIdValue& k : kept) {
            if (k.paramId >= count || waiting[k.paramId]) {
                continue;
            }
            paramSetSinceState_[k.paramId] = true;
            const auto value = static_cast<float>(k.value);
            if (paramValues_[k.paramId] != value) {
                paramValues_[k.paramId] = value;
                changes.push_back(BridgeParamChange{k.paramId, 0, k.value});
            }
        }
    }
    for (const BridgeParamChange& c : changes) {
        if (!host_.isConnected() ||
            !send(Vst2SetParamRequest{VstInt32(c.paramId), c.value}).answered) {
            break;
        }
    }
    std::lock_guard<std::mutex> lock(paramMutex_);
    return paramValues_ != shown;
}

void BridgeVst2Plugin::clearParamMarks() {
    std::lock_guard<std::mutex> lock(paramMutex_);
    programSteps_.clear();
    paramSetSinceState_.assign(paramSetSinceState_.size(), false);
}

void BridgeVst2Plugin::refreshParamValues() {
    if (pullParamValues()) {
        callHost(audioMasterUpdateDisplay);
    }
}

} // namespace kelvarine
