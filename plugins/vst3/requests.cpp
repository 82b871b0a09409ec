// BridgeVst3Plugin's edit-controller side: parameters (answered from the cache or forwarded to
// the host), the component and controller state moved between the DAW's streams and the host
// with the copies kept for a restart, and the connection-point and other small operations.
#include "plugins/vst3/bridge_plugin.h"

#include "core/class_id.h"
#include "core/string_convert.h"
#include "plugins/vst3/plug_view.h"
#include "pluginterfaces/base/ibstream.h"

#include <algorithm>
#include <cstring>

namespace kelvarine {

using namespace Steinberg;

namespace {

constexpr int32 kStreamReadChunk = 16384;
constexpr int32 kStreamWriteChunk = 1 << 20;

// The whole stream: reads of at most 16 KiB until one fails or delivers nothing. A stream
// longer than one frame can carry is read only that far (and more): it can never be sent.
std::vector<uint8_t> readStream(IBStream* stream) {
    std::vector<uint8_t> bytes;
    if (stream == nullptr)
        return bytes;
    uint8_t chunk[kStreamReadChunk];
    while (bytes.size() <= kMaxFramePayload) {
        int32 got = 0;
        if (stream->read(chunk, kStreamReadChunk, &got) != kResultOk || got <= 0)
            break;
        bytes.insert(bytes.end(), chunk, chunk + std::min(got, kStreamReadChunk));
    }
    return bytes;
}

// Writes all bytes in pieces of at most 1 MiB; every write must succeed and move forward.
tresult writeStream(IBStream* stream, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const int32 piece =
            static_cast<int32>(std::min<size_t>(bytes.size() - done, kStreamWriteChunk));
        int32 written = 0;
        if (stream->write(const_cast<uint8_t*>(bytes.data() + done), piece, &written) !=
                kResultOk ||
            written <= 0)
            return kResultFalse;
        done += static_cast<size_t>(std::min(written, piece));
    }
    return kResultOk;
}

} // namespace

// ---- state ----
template <class LoadRequest>
tresult BridgeVst3Plugin::loadAndRefresh(const LoadRequest& request, bool refresh) {
    const HostAnswerTo<LoadRequest> answer = host_.send(request);
    if (!answer.answered)
        return kResultFalse;
    // Refused or not, the plug-in may have taken part of it.
    if (refresh)
        refreshParamValues();
    return answer.status;
}

bool BridgeVst3Plugin::hostedControllerIsSeparate() const {
    return std::any_of(manifest_.classes.begin(), manifest_.classes.end(),
                       [](const auto& c) { return c.category == "Component Controller Class"; });
}

tresult PLUGIN_API BridgeVst3Plugin::onComponentSetState(IBStream* state) {
    serviceMainQueue();
    Vst3SetStateRequest request{readStream(state)};
    // A state the host could not read is refused here: nothing sent, nothing kept for a
    // restart.
    if (!fitsInFrame(request))
        return kResultFalse;
    componentState_ = request.state;
    haveComponentState_ = true;
    if (!host_.isConnected())
        return kResultFalse;
    // A hosted plug-in with a controller of its own takes a component state into its
    // controller only through setComponentState, which refreshes: its values do not change
    // here. A single-object plug-in's values do.
    return loadAndRefresh(request, !hostedControllerIsSeparate());
}

template <class GetStateRequest>
tresult BridgeVst3Plugin::writeState(IBStream* stream, std::vector<uint8_t>& cache, bool& have) {
    if (stream == nullptr)
        return kResultFalse;
    if (!host_.isConnected()) {
        // With the host down the DAW still gets the last state it set or read, so a project
        // saved after a crash keeps the plug-in's state.
        if (!have)
            return kResultFalse;
        return writeStream(stream, cache);
    }
    auto answer = send(GetStateRequest{});
    if (!answer.ok()) {
        // The host died during the request: the DAW gets the last state it set or read. A
        // host that lives but did not answer is no dead host: the call fails, so that no
        // project is saved with outdated state unnoticed (the host is stopped as hung and its
        // loss shown; from then on the kept state is served).
        const bool hostDied = !host_.isConnected() && !host_.isHung();
        if (hostDied && have)
            return writeStream(stream, cache);
        return answer.answered && answer.status != 0 ? answer.status : kResultFalse;
    }
    if (!answer.complete)
        return kResultFalse;
    cache = std::move(answer.reply.bytes);
    have = true;
    return writeStream(stream, cache);
}

tresult PLUGIN_API BridgeVst3Plugin::onComponentGetState(IBStream* state) {
    serviceMainQueue();
    return writeState<Vst3GetStateRequest>(state, componentState_, haveComponentState_);
}

tresult PLUGIN_API BridgeVst3Plugin::setComponentState(IBStream* state) {
    Vst3SetControllerStateRequest request{
        Vst3SetControllerStateRequest::kComponentStateForController, readStream(state)};
    if (!fitsInFrame(request))
        return kResultFalse; // as for the component's state
    controllerComponentState_ = request.state;
    haveControllerComponentState_ = true;
    if (!host_.isConnected())
        return kResultFalse;
    return loadAndRefresh(request);
}

tresult PLUGIN_API BridgeVst3Plugin::onControllerSetState(IBStream* state) {
    Vst3SetControllerStateRequest request{0, readStream(state)};
    if (!fitsInFrame(request))
        return kResultFalse; // as for the component's state
    controllerState_ = request.state;
    haveControllerState_ = true;
    if (!host_.isConnected())
        return kResultFalse;
    return loadAndRefresh(request);
}

tresult PLUGIN_API BridgeVst3Plugin::onControllerGetState(IBStream* state) {
    return writeState<Vst3GetControllerStateRequest>(state, controllerState_, haveControllerState_);
}

// ---- parameters ----

int32 PLUGIN_API BridgeVst3Plugin::getParameterCount() {
    return paramCache_.count();
}

tresult PLUGIN_API BridgeVst3Plugin::getParameterInfo(int32 paramIndex, Vst::ParameterInfo& info) {
    return paramCache_.info(paramIndex, info) ? kResultOk : kInvalidArgument;
}

Vst::ParamValue PLUGIN_API BridgeVst3Plugin::getParamNormalized(Vst::ParamID id) {
    serviceMainQueue();
    return paramCache_.value(id);
}

tresult PLUGIN_API BridgeVst3Plugin::setParamNormalized(Vst::ParamID id, Vst::ParamValue value) {
    updateCachedParamValue(id, value);
    if (!host_.isConnected())
        return kResultFalse;
    // A program change loads the program's values into the other parameters.
    if (paramCache_.isProgramChange(id))
        return loadAndRefresh(SetParamRequest{{id, value}});
    return sendStatus(SetParamRequest{{id, value}});
}

tresult PLUGIN_API BridgeVst3Plugin::getParamStringByValue(Vst::ParamID id,
                                                           Vst::ParamValue valueNormalized,
                                                           Vst::String128 string) {
    if (!host_.isConnected())
        return kResultFalse;
    const auto answer = send(ParamToStringRequest{{id, valueNormalized}});
    if (!answer.answered || !answer.complete)
        return kResultFalse;
    if (string != nullptr)
        vst3::toString128(answer.reply.text, reinterpret_cast<char16_t*>(string));
    return answer.status;
}

tresult PLUGIN_API BridgeVst3Plugin::getParamValueByString(Vst::ParamID id, Vst::TChar* string,
                                                           Vst::ParamValue& valueNormalized) {
    if (string == nullptr || !host_.isConnected())
        return kResultFalse;
    const auto answer = send(StringToParamRequest{
        id, vst3::utf16ToUtf8(reinterpret_cast<const char16_t*>(string), vst3::kString128Units)});
    if (!answer.answered || !answer.complete)
        return kResultFalse;
    valueNormalized = answer.reply.value;
    return answer.status;
}

template <class ConvertRequest>
Vst::ParamValue BridgeVst3Plugin::convertParam(Vst::ParamID id, Vst::ParamValue value) {
    if (!host_.isConnected())
        return value;
    const auto answer = send(ConvertRequest{{id, value}});
    return answer.ok() && answer.complete ? answer.reply.value : value;
}

Vst::ParamValue PLUGIN_API BridgeVst3Plugin::normalizedParamToPlain(Vst::ParamID id,
                                                                    Vst::ParamValue value) {
    return convertParam<Vst3ParamToPlainRequest>(id, value);
}

Vst::ParamValue PLUGIN_API BridgeVst3Plugin::plainParamToNormalized(Vst::ParamID id,
                                                                    Vst::ParamValue value) {
    return convertParam<Vst3PlainToParamRequest>(id, value);
}

tresult PLUGIN_API BridgeVst3Plugin::setComponentHandler(Vst::IComponentHandler* handler) {
    componentHandler_ = handler;
    return kResultOk;
}

// ---- small operations ----

tresult PLUGIN_API BridgeVst3Plugin::setKnobMode(Vst::KnobMode /*mode*/) {
    return kResultOk;
}

tresult PLUGIN_API BridgeVst3Plugin::openHelp(TBool /*onlyCheck*/) {
    return kResultFalse;
}

tresult PLUGIN_API BridgeVst3Plugin::openAboutBox(TBool /*onlyCheck*/) {
    return kResultFalse;
}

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

tresult PLUGIN_API BridgeVst3Plugin::connect(Vst::IConnectionPoint* /*other*/) {
    return kResultOk;
}

tresult PLUGIN_API BridgeVst3Plugin::disconnect(Vst::IConnectionPoint* /*other*/) {
    return kResultOk;
}

tresult PLUGIN_API BridgeVst3Plugin::notify(Vst::IMessage* /*message*/) {
    return kResultOk;
}

} // namespace kelvarine
