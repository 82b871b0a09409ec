// BridgeVst3Plugin's set-up (main thread): the buses, their arrangements and activation, the
// processing set-up, switching on and processing, latency and tail, answered from the cache of
// the host's description with changes forwarded to the host and remembered for a restart; the
// component's controller class and its connection point.
#include "plugins/vst3/bridge_plugin.h"

#include "core/class_id.h"
#include "core/string_convert.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kelvarine {

using namespace Steinberg;

namespace {

// Picks the live cache list, never null, so callers can change buses through it. A type other than
// audio counts as event and a direction other than input as output; a caller that must tell
// unknown types apart checks first.
std::vector<CachedBusInfo>* busVector(std::vector<CachedBusInfo>& audioIn,
                                      std::vector<CachedBusInfo>& audioOut,
                                      std::vector<CachedBusInfo>& eventIn,
                                      std::vector<CachedBusInfo>& eventOut, int32 type, int32 dir) {
    if (type == Vst::kAudio) {
        return dir == Vst::kInput ? &audioIn : &audioOut;
    }
    return dir == Vst::kInput ? &eventIn : &eventOut;
}

} // namespace

tresult PLUGIN_API BridgeVst3Plugin::setIoMode(Vst::IoMode /*mode*/) {
    return kResultOk;
}

int32 PLUGIN_API BridgeVst3Plugin::getBusCount(Vst::MediaType type, Vst::BusDirection dir) {
    // Without this check busVector would answer an unknown type with the event buses.
    if (type != Vst::kAudio && type != Vst::kEvent) {
        return 0;
    }
    return static_cast<int32>(
        busVector(audioInputs_, audioOutputs_, eventInputs_, eventOutputs_, type, dir)->size());
}

// Answers from the cache alone, so it works without a connected host. With two audio inputs,
// indexes 0 and 1 are filled in and 2 gives kInvalidArgument, leaving bus untouched.
tresult PLUGIN_API BridgeVst3Plugin::getBusInfo(Vst::MediaType type, Vst::BusDirection dir,
                                                int32 index, Vst::BusInfo& bus) {
    const auto& buses = *busVector(audioInputs_, audioOutputs_, eventInputs_, eventOutputs_,
                                   type == Vst::kAudio ? Vst::kAudio : Vst::kEvent, dir);
    if (index < 0 || index >= static_cast<int32>(buses.size())) {
        return kInvalidArgument;
    }
    const CachedBusInfo& b = buses[index];
    bus.mediaType = b.mediaType;
    bus.direction = b.direction;
    bus.channelCount = b.channelCount;
    vst3::toString128(b.name, reinterpret_cast<char16_t*>(bus.name));
    bus.busType = b.busType;
    bus.flags = b.flags;
    return kResultOk;
}

tresult PLUGIN_API BridgeVst3Plugin::getRoutingInfo(Vst::RoutingInfo& inInfo,
                                                    Vst::RoutingInfo& outInfo) {
    outInfo = inInfo;
    return kNotImplemented;
}

// Records the switch in the cache and in busSwitches_ before looking at the connection. With the
// host gone the DAW gets kResultFalse, but replayToHost still sends the switch to the next host.
tresult PLUGIN_API BridgeVst3Plugin::activateBus(Vst::MediaType type, Vst::BusDirection dir,
                                                 int32 index, TBool state) {
    auto& buses = *busVector(audioInputs_, audioOutputs_, eventInputs_, eventOutputs_,
                             type == Vst::kAudio ? Vst::kAudio : Vst::kEvent, dir);
    if (index < 0 || index >= static_cast<int32>(buses.size())) {
        return kInvalidArgument;
    }
    buses[index].active = state != 0;
    // Remembered for a restart (the last switch of each bus).
    auto same = [&](const BusSwitch& s) {
        return s.type == type && s.dir == dir && s.index == index;
    };
    // The older entry goes first, so each bus has at most one. Switching audio input 0 on, off and
    // on again leaves a single entry with state true, placed after the buses switched before it.
    busSwitches_.erase(std::remove_if(busSwitches_.begin(), busSwitches_.end(), same),
                       busSwitches_.end());
    busSwitches_.push_back({type, dir, index, state != 0});
    if (!host_.isConnected()) {
        return kResultFalse;
    }
    return send(Vst3ActivateBusRequest{type, dir, index, state != 0}).statusOr(kResultFalse);
}

// Work waiting on the main queue runs before the state changes. active_ is set even when no host
// is connected, because replayToHost reads it to activate a restarted host.
tresult PLUGIN_API BridgeVst3Plugin::setActive(TBool state) {
    serviceMainQueue();
    active_ = state != 0;
    if (!host_.isConnected()) {
        return kResultFalse;
    }
    return send(SetActiveRequest{active_}).statusOr(kResultFalse);
}

// Like active_, processing_ holds what the DAW last asked for, not what the host confirmed.
// replayToHost sends it after the activation.
tresult PLUGIN_API BridgeVst3Plugin::setProcessing(TBool state) {
    processing_ = state != 0;
    if (!host_.isConnected()) {
        return kResultFalse;
    }
    return send(SetProcessingRequest{processing_}).statusOr(kResultFalse);
}

// Shared by setupProcessing and the replay after a restart. An incomplete answer is ignored, since
// its missing fields would otherwise overwrite a good latency or tail with 0.
void BridgeVst3Plugin::applySetupReply(const HostAnswerTo<Vst3SetupProcessingRequest>& answer) {
    if (!answer.complete) {
        return;
    }
    latencySamples_.store(answer.reply.latencySamples);
    tailSamples_.store(answer.reply.tailSamples);
}

// onHostEvent calls this before it passes the restart to the DAW, so a DAW that asks for the
// latency in response already gets the new one. A payload too short for this record, or one
// without kLatencyChanged, leaves the stored value alone. A reported 3000000000 is stored as
// 2147483647.
void BridgeVst3Plugin::applyRestartLatency(const std::vector<uint8_t>& payload) {
    RestartComponentLatencyEvent e;
    if (decodeRecord(payload, e) && (e.flags & Vst::kLatencyChanged) != 0) {
        // As a block's latency: 0 to 2^31 - 1 samples.
        latencySamples_.store(std::min<uint32_t>(e.latencySamples, INT32_MAX));
    }
}

tresult PLUGIN_API BridgeVst3Plugin::setupProcessing(Vst::ProcessSetup& setup) {
    // Kept before the host is asked, so a set-up it refuses or never receives is still replayed
    // after a restart.
    setup_ = setup;
    haveSetup_ = true;
    if (!host_.isConnected()) {
        return kResultFalse;
    }
    const auto answer = send(setupRequest(setup));
    if (!answer.answered) {
        return kResultFalse;
    }
    // An answer that arrived but ran short still returns the host's status; applySetupReply merely
    // leaves latency and tail unchanged.
    applySetupReply(answer);
    return answer.status;
}

// The buses as the host reports them after the change (a reply that ran short reads its
// missing fields as 0).
void BridgeVst3Plugin::applyArrangementsReply(const Vst3BusArrangementsReply& reply) {
    // Pairs records and buses by index and stops at the shorter list, so the number of buses never
    // changes here. Three records for two buses update both and drop the third; one record for two
    // buses leaves the second as it was. Names, flags and the active state are not touched.
    auto apply = [](const std::vector<Vst3BusArrangement>& from, std::vector<CachedBusInfo>& to) {
        for (size_t i = 0; i < from.size() && i < to.size(); ++i) {
            to[i].channelCount = from[i].channelCount;
            to[i].arrangement = from[i].arrangement;
        }
    };
    apply(reply.inputs, audioInputs_);
    apply(reply.outputs, audioOutputs_);
}

// Unlike the activation and set-up calls, this one remembers nothing when no host is connected: an
// arrangement counts only once a host has accepted it.
tresult PLUGIN_API BridgeVst3Plugin::setBusArrangements(Vst::SpeakerArrangement* inputs,
                                                        int32 numIns,
                                                        Vst::SpeakerArrangement* outputs,
                                                        int32 numOuts) {
    if (!host_.isConnected()) {
        return kResultFalse;
    }
    Vst3SetBusArrangementsRequest r;
    // A null array or a negative count sends an empty list instead of reading through the pointer.
    for (int32 i = 0; i < std::max<int32>(0, numIns) && inputs != nullptr; ++i) {
        r.inputs.push_back(inputs[i]);
    }
    for (int32 i = 0; i < std::max<int32>(0, numOuts) && outputs != nullptr; ++i) {
        r.outputs.push_back(outputs[i]);
    }
    const auto answer = send(r);
    if (!answer.answered) {
        return kResultFalse;
    }
    // Applied whatever the status, so after a refusal getBusArrangement reports what the host says
    // it has, not what the DAW proposed.
    applyArrangementsReply(answer.reply);
    const tresult status = answer.status;
    // A refused request must not replace the last accepted one, which replayToHost sends before
    // the bus switches and the processing set-up.
    if (status == kResultOk) {
        // Accepted: a restart sets them again.
        arrangements_ = std::move(r);
        haveArrangements_ = true;
    }
    return status;
}

// Speaker arrangements belong to audio buses only, so the event lists are not consulted.
tresult PLUGIN_API BridgeVst3Plugin::getBusArrangement(Vst::BusDirection dir, int32 index,
                                                       Vst::SpeakerArrangement& arr) {
    const auto& buses = dir == Vst::kInput ? audioInputs_ : audioOutputs_;
    if (index < 0 || index >= static_cast<int32>(buses.size())) {
        return kInvalidArgument;
    }
    arr = buses[index].arrangement;
    return kResultOk;
}

// The two flags come from the host's answer at launch; a sample size other than 32 or 64 bit is
// refused.
tresult PLUGIN_API BridgeVst3Plugin::canProcessSampleSize(int32 symbolicSampleSize) {
    if (symbolicSampleSize == Vst::kSample32) {
        return canProcess32_ ? kResultOk : kResultFalse;
    }
    if (symbolicSampleSize == Vst::kSample64) {
        return canProcess64_ ? kResultOk : kResultFalse;
    }
    return kResultFalse;
}

// Read from the cache with no round trip to the host. The launch answer, a complete set-up answer
// and a latency restart event each store here.
uint32 PLUGIN_API BridgeVst3Plugin::getLatencySamples() {
    return latencySamples_.load();
}

uint32 PLUGIN_API BridgeVst3Plugin::getTailSamples() {
    return tailSamples_.load();
}

uint32 PLUGIN_API BridgeVst3Plugin::getProcessContextRequirements() {
    return processContextRequirements_;
}

// Takes the first manifest class whose category matches exactly and whose id parses; a matching
// entry with a malformed id is passed over. classId is written only on success.
tresult PLUGIN_API BridgeVst3Plugin::getControllerClassId(TUID classId) {
    for (const auto& entry : manifest_.classes) {
        uint8_t id[16] = {};
        if (entry.category == "Component Controller Class" && parseHex16(entry.cid, id)) {
            std::memcpy(classId, id, 16);
            return kResultOk;
        }
    }
    return kResultFalse;
}

// The other side is not kept. A split controller finds this component by itself, by querying it
// for the sibling interface in its own connect().
tresult PLUGIN_API BridgeVst3Plugin::connect(Vst::IConnectionPoint* /*other*/) {
    return kResultOk;
}

tresult PLUGIN_API BridgeVst3Plugin::disconnect(Vst::IConnectionPoint* /*other*/) {
    return kResultOk;
}

// Messages are accepted and dropped.
tresult PLUGIN_API BridgeVst3Plugin::notify(Vst::IMessage* /*message*/) {
    return kResultOk;
}

} // namespace kelvarine
