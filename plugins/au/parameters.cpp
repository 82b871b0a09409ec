// BridgeAUInstance's parameters: the cache of the host's parameter list and values, the DAW's
// reads and changes (sent at once, or with the next block while initialised; either way the
// cache then holds the value the unit made of it), the values brought back after a load, and
// the parameter properties (list, info, value strings and conversions), answered from the
// cache or by control requests. Main thread unless said.
#include "plugins/au/bridge_instance.h"

#include "core/messages.h"
#include "platform/audiounit/au_listener.h"
#include "platform/corefoundation/cf_array.h"
#include "plugins/common/au_property_rules.h"
#include "plugins/common/host_numbers.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace kelvarine {

void BridgeAUInstance::readParameterList(const AuParamList& list) {
    std::lock_guard<std::mutex> lock(paramMutex_);
    // The marks of the ids still listed stay.
    std::vector<uint32_t> marked;
    for (const CachedAuParam& p : params_) {
        if (p.setSinceState) {
            marked.push_back(p.id);
        }
    }
    params_.clear();
    paramIndexById_.clear();
    for (const AuParamRecord& r : list.params) {
        CachedAuParam p;
        p.id = r.id;
        p.name = r.name;
        p.unitName = r.unitName;
        p.clumpId = r.clumpId;
        p.unit = r.unit;
        p.minValue = heldParamValue(r.minValue, 0.0f);
        p.maxValue = heldParamValue(r.maxValue, 0.0f);
        p.defaultValue = heldParamValue(r.defaultValue, 0.0f);
        p.flags = r.flags;
        p.value = heldParamValue(r.value, p.defaultValue);
        p.setSinceState = std::find(marked.begin(), marked.end(), p.id) != marked.end();
        paramIndexById_[p.id] = params_.size();
        params_.push_back(std::move(p));
    }
    // Changes still waiting for a block are the DAW's newest values: kept for the parameters
    // that remain, and shown as their values.
    pendingParams_.reindex(params_.size(), [this](uint32_t id) -> std::optional<size_t> {
        const auto it = paramIndexById_.find(id);
        return it != paramIndexById_.end() ? std::optional<size_t>(it->second) : std::nullopt;
    });
    for (const BridgeParamChange& c : pendingParams_.waiting()) {
        params_[paramIndexById_[c.paramId]].value = float(c.value);
        params_[paramIndexById_[c.paramId]].setSinceState = true;
    }
}

void BridgeAUInstance::refreshParamValues() {
    if (!host_.isConnected()) {
        return;
    }
    const auto answer = send(GetParamValuesRequest{});
    if (!answer.ok() || !answer.complete) {
        return; // a host that predates the request
    }
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(paramMutex_);
        std::vector<float> before;
        before.reserve(params_.size());
        for (const CachedAuParam& p : params_) {
            before.push_back(p.value);
        }
        for (const ParamIdValue& v : answer.reply.values) {
            const auto it = paramIndexById_.find(v.paramId);
            if (it != paramIndexById_.end()) {
                params_[it->second].value = heldParamValue(v.value, params_[it->second].value);
            }
        }
        // Changes still waiting for a block are the DAW's newest values: they reach the unit
        // after this load and stay shown.
        for (const BridgeParamChange& c : pendingParams_.waiting()) {
            params_[paramIndexById_[c.paramId]].value = float(c.value);
        }
        for (size_t i = 0; i < params_.size() && !changed; ++i) {
            changed = params_[i].value != before[i];
        }
    }
    if (changed && componentInstance_ != nullptr) {
        // As a unit does after restoring a preset: one notice for all its parameters.
        AudioUnitParameter any{componentInstance_, kAUParameterListener_AnyParameter,
                               kAudioUnitScope_Global, 0};
        AUParameterListenerNotify(nullptr, nullptr, &any);
    }
}

std::vector<ParamIdValue> BridgeAUInstance::keptParamValues() {
    std::lock_guard<std::mutex> lock(paramMutex_);
    std::vector<ParamIdValue> kept;
    kept.reserve(params_.size());
    for (const CachedAuParam& p : params_) {
        if (p.setSinceState) {
            kept.push_back({p.id, double(p.value)});
        }
    }
    return kept;
}

void BridgeAUInstance::clearParamMarks() {
    presetSinceState_ = false;
    std::lock_guard<std::mutex> lock(paramMutex_);
    for (CachedAuParam& p : params_) {
        p.setSinceState = false;
    }
}

void BridgeAUInstance::dropWaitingParamChanges() {
    std::lock_guard<std::mutex> lock(paramMutex_);
    pendingParams_.reset(params_.size());
}

void BridgeAUInstance::replayParamValues(const std::vector<ParamIdValue>& kept) {
    // The cache holds at most one list's parameters, so no more requests than that.
    std::vector<ParamIdValue> toSend;
    bool changed = false;
    replacedParamValues_.clear();
    {
        std::lock_guard<std::mutex> lock(paramMutex_);
        const bool queued = initialized_.load();
        for (const ParamIdValue& k : kept) {
            const auto it = paramIndexById_.find(k.paramId);
            if (it == paramIndexById_.end()) {
                continue; // the new host no longer lists it
            }
            CachedAuParam& p = params_[it->second];
            p.setSinceState = true;
            const float value = float(k.value);
            if (p.value == value) {
                continue;
            }
            replacedParamValues_.push_back({k.paramId, double(p.value)});
            p.value = value;
            changed = true;
            if (queued) {
                pendingParams_.mark(it->second, k.paramId, 0, k.value);
            } else {
                pendingParams_.cancel(it->second);
                toSend.push_back(k);
            }
        }
    }
    for (const ParamIdValue& v : toSend) {
        if (!host_.isConnected()) {
            break; // the host died: nothing more to wait for
        }
        const auto answer = send(SetParamRequest{v});
        if (answer.ok() && answer.complete) {
            takeHeldValue(v.paramId, float(v.value), answer.reply.value);
        } else if (!host_.isConnected()) {
            break;
        }
    }
    if (changed && componentInstance_ != nullptr) {
        // The DAW's values are back: listeners that read the new host's ones read again.
        AudioUnitParameter any{componentInstance_, kAUParameterListener_AnyParameter,
                               kAudioUnitScope_Global, 0};
        AUParameterListenerNotify(nullptr, nullptr, &any);
    }
}

bool BridgeAUInstance::dropStaleReport(uint32_t id, float value) {
    const auto it = std::find_if(replacedParamValues_.begin(), replacedParamValues_.end(),
                                 [id](const ParamIdValue& r) { return r.paramId == id; });
    if (it == replacedParamValues_.end()) {
        return false;
    }
    const bool stale = float(it->value) == value;
    replacedParamValues_.erase(it);
    return stale;
}

OSStatus BridgeAUInstance::getParameter(AudioUnitParameterID id, AudioUnitScope scope,
                                        AudioUnitElement element, AudioUnitParameterValue* value) {
    if (scope != 0 || element != 0) {
        return kAudioUnitErr_InvalidScope;
    }
    std::lock_guard<std::mutex> lock(paramMutex_);
    auto it = paramIndexById_.find(id);
    if (it == paramIndexById_.end()) {
        return kAudioUnitErr_InvalidParameter;
    }
    *value = params_[it->second].value;
    return 0;
}

OSStatus BridgeAUInstance::setParameter(AudioUnitParameterID id, AudioUnitScope scope,
                                        AudioUnitElement element, AudioUnitParameterValue value,
                                        UInt32 offset) {
    if (scope != 0 || element != 0) {
        return kAudioUnitErr_InvalidScope;
    }
    {
        std::lock_guard<std::mutex> lock(paramMutex_);
        auto it = paramIndexById_.find(id);
        if (it == paramIndexById_.end()) {
            return kAudioUnitErr_InvalidParameter;
        }
        params_[it->second].value = value;
        params_[it->second].setSinceState = true;
        // While initialised the change travels with the next block; beyond one block's room
        // only the newest value of each parameter waits: it wins, however many changes come.
        if (initialized_.load()) {
            pendingParams_.mark(it->second, id, int32_t(std::min<UInt32>(offset, INT32_MAX)),
                                double(value));
            return 0;
        }
        // This value is newer than one still waiting for a block.
        pendingParams_.cancel(it->second);
    }
    if (!host_.isConnected()) {
        return 0;
    }
    // The answer carries what the unit made of the value (it may snap it to its steps): the
    // DAW reads back and records that. A host that answers without it leaves the value set.
    const auto answer = send(SetParamRequest{{id, double(value)}});
    if (answer.ok() && answer.complete) {
        takeHeldValue(id, value, answer.reply.value);
    }
    return 0;
}

void BridgeAUInstance::takeHeldValue(AudioUnitParameterID id, float sent, double held) {
    std::lock_guard<std::mutex> lock(paramMutex_);
    auto it = paramIndexById_.find(id);
    // A value the DAW set meanwhile is newer than this answer.
    if (it != paramIndexById_.end() && params_[it->second].value == sent) {
        params_[it->second].value = heldParamValue(held, sent);
    }
}

void BridgeAUInstance::takeHeldParamValues(const BridgeShmHeader* h) {
    const int32_t count = std::min(clampParamChangeCount(loadOnce(h->numOutputParamChanges)),
                                   clampParamChangeCount(loadOnce(h->numInputParamChanges)));
    if (count == 0) {
        return;
    }
    // Never waits: while another thread holds the lock these values are not taken (a later
    // change or load brings them).
    std::unique_lock<std::mutex> lock(paramMutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t id = loadOnce(h->outputParamChanges[i].paramId);
        if (id != loadOnce(h->inputParamChanges[i].paramId)) {
            continue; // not the answer to this change
        }
        const auto it = paramIndexById_.find(id);
        const float sent = heldParamValue(loadOnce(h->inputParamChanges[i].value), 0.0f);
        // Only while the cache still holds the value the block carried: a value the DAW set
        // since then is newer, and an earlier change of the block is not the parameter's last.
        if (it != paramIndexById_.end() && params_[it->second].value == sent) {
            params_[it->second].value =
                heldParamValue(loadOnce(h->outputParamChanges[i].value), sent);
        }
    }
}

OSStatus BridgeAUInstance::scheduleParameters(const AudioUnitParameterEvent* events, UInt32 count) {
    for (UInt32 i = 0; i < count; ++i) {
        const AudioUnitParameterEvent& e = events[i];
        if (e.eventType == kParameterEvent_Immediate) {
            setParameter(e.parameter, e.scope, e.element, e.eventValues.immediate.value,
                         e.eventValues.immediate.bufferOffset);
        } else if (e.eventType == kParameterEvent_Ramped) {
            setParameter(e.parameter, e.scope, e.element, e.eventValues.ramp.endValue,
                         UInt32(std::max<SInt32>(0, e.eventValues.ramp.startBufferOffset)));
        }
    }
    return 0;
}

OSStatus BridgeAUInstance::getParameterProperty(AudioUnitPropertyID id, AudioUnitScope scope,
                                                AudioUnitElement element, void* data,
                                                UInt32* size) {
    const bool connected = host_.isConnected();
    switch (id) {
    case kAudioUnitProperty_ParameterList: {
        if (OSStatus rule = auGlobalRule(scope, element)) {
            return rule;
        }
        std::lock_guard<std::mutex> lock(paramMutex_);
        const size_t n = std::min<size_t>(*size / 4, params_.size());
        auto* ids = static_cast<AudioUnitParameterID*>(data);
        for (size_t i = 0; i < n; ++i) {
            ids[i] = params_[i].id;
        }
        *size = UInt32(n * 4);
        return 0;
    }
    case kAudioUnitProperty_ParameterInfo: {
        if (scope != kAudioUnitScope_Global) {
            return kAudioUnitErr_InvalidScope;
        }
        if (*size < sizeof(AudioUnitParameterInfo)) {
            return kAudioUnitErr_InvalidPropertyValue;
        }
        CachedAuParam p;
        {
            std::lock_guard<std::mutex> lock(paramMutex_);
            auto it = paramIndexById_.find(element);
            if (it == paramIndexById_.end()) {
                return kAudioUnitErr_InvalidParameter;
            }
            p = params_[it->second];
        }
        AudioUnitParameterInfo info{};
        std::strncpy(info.name, p.name.c_str(), 51);
        info.name[51] = '\0';
        info.cfNameString = cf::makeString(p.name);
        info.unitName = p.unitName.empty() ? nullptr : cf::makeString(p.unitName);
        info.clumpID = p.clumpId;
        info.unit = p.unit;
        info.minValue = p.minValue;
        info.maxValue = p.maxValue;
        info.defaultValue = p.defaultValue;
        info.flags = p.flags | kAudioUnitParameterFlag_CFNameRelease |
                     kAudioUnitParameterFlag_HasCFNameString;
        std::memcpy(data, &info, sizeof info);
        *size = sizeof info;
        return 0;
    }
    case kAudioUnitProperty_ParameterValueStrings: {
        if (!connected || *size < 8) {
            return kAudioUnitErr_InvalidProperty;
        }
        // The element names the parameter.
        const auto answer = send(AuGetValueStringsRequest{element});
        if (!answer.ok()) {
            return kAudioUnitErr_InvalidProperty;
        }
        std::vector<cf::CFRef<CFStringRef>> owned;
        std::vector<const void*> values;
        for (const std::string& s : answer.reply.values) {
            owned.emplace_back(cf::makeString(s));
            values.push_back(owned.back().get());
        }
        CFArrayRef array =
            CFArrayCreate(nullptr, values.data(), CFIndex(values.size()), &kCFTypeArrayCallBacks);
        return writeAuValue(data, size, array);
    }
    case kAudioUnitProperty_ParameterStringFromValue: {
        if (*size < sizeof(AudioUnitParameterStringFromValue) || !connected) {
            return kAudioUnitErr_InvalidPropertyValue;
        }
        auto* record = static_cast<AudioUnitParameterStringFromValue*>(data);
        double value = 0;
        if (record->inValue != nullptr) {
            value = *record->inValue;
        } else {
            std::lock_guard<std::mutex> lock(paramMutex_);
            auto it = paramIndexById_.find(record->inParamID);
            if (it != paramIndexById_.end()) {
                value = params_[it->second].value;
            }
        }
        const auto answer = send(ParamToStringRequest{{record->inParamID, value}});
        if (!answer.ok()) {
            return kAudioUnitErr_InvalidProperty;
        }
        record->outString = cf::makeString(answer.reply.text);
        *size = sizeof(AudioUnitParameterStringFromValue);
        return 0;
    }
    case kAudioUnitProperty_ParameterValueFromString: {
        if (*size < sizeof(AudioUnitParameterValueFromString) || !connected) {
            return kAudioUnitErr_InvalidPropertyValue;
        }
        auto* record = static_cast<AudioUnitParameterValueFromString*>(data);
        const auto answer = send(StringToParamRequest{
            record->inParamID,
            record->inString ? cf::toStdString(record->inString) : std::string()});
        if (!answer.ok()) {
            return kAudioUnitErr_InvalidProperty;
        }
        record->outValue = answer.complete ? heldParamValue(answer.reply.value, 0.0f) : 0.0f;
        *size = sizeof(AudioUnitParameterValueFromString);
        return 0;
    }
    default:
        return kNotThisRole;
    }
}

} // namespace kelvarine
