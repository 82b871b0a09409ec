// BridgeVst3Plugin's state (main thread): the component's and the edit controller's state moved
// between the DAW's streams and the host, with the copies kept for a restart and served while
// the host is gone.
#include "plugins/vst3/bridge_plugin.h"

#include "pluginterfaces/base/ibstream.h"

#include <algorithm>
#include <optional>

namespace kelvarine {

using namespace Steinberg;

namespace {

constexpr int32 kStreamReadChunk = 16384;

constexpr int32 kStreamWriteChunk = 1 << 20;

// The whole stream: reads of at most 16 KiB until one fails or delivers nothing. A stream
// longer than one frame can carry is read only that far (and more): it can never be sent.
std::vector<uint8_t> readStream(IBStream* stream) {
    std::vector<uint8_t> bytes;
    if (stream == nullptr) {
        return bytes;
    }
    uint8_t chunk[kStreamReadChunk];
    while (bytes.size() <= kMaxFramePayload) {
        int32 got = 0;
        if (stream->read(chunk, kStreamReadChunk, &got) != kResultOk || got <= 0) {
            break;
        }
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
            written <= 0) {
            return kResultFalse;
        }
        done += static_cast<size_t>(std::min(written, piece));
    }
    return kResultOk;
}

} // namespace

bool BridgeVst3Plugin::hostedControllerIsSeparate() const {
    return std::any_of(manifest_.classes.begin(), manifest_.classes.end(),
                       [](const auto& c) { return c.category == "Component Controller Class"; });
}

tresult PLUGIN_API BridgeVst3Plugin::onComponentSetState(IBStream* state) {
    serviceMainQueue();
    Vst3SetStateRequest request{readStream(state)};
    // A state the host could not read is refused here: nothing sent, nothing kept for a
    // restart.
    if (!fitsInFrame(request)) {
        return kResultFalse;
    }
    if (!keepLoadedState(kComponentStateSlot, request.state)) {
        return kResultFalse;
    }
    // A hosted plug-in with a controller of its own takes a component state into its
    // controller only through setComponentState, which refreshes: its values do not change
    // here. A single-object plug-in's values do.
    return loadAndRefresh(request, !hostedControllerIsSeparate());
}

template <class GetStateRequest>
tresult BridgeVst3Plugin::writeState(IBStream* stream, size_t slot) {
    if (stream == nullptr) {
        return kResultFalse;
    }
    // While the host is lost the DAW still gets the last state it set or read, so a project
    // saved after a crash keeps the plug-in's state.
    SavedState saved = saveState(slot, false, GetStateRequest{},
                                 [](ByteBlock reply) -> std::optional<std::vector<uint8_t>> {
                                     return std::move(reply.bytes);
                                 });
    if (!saved.answered()) {
        return saved.status != 0 ? saved.status : kResultFalse;
    }
    return writeStream(stream, saved.bytes);
}

tresult PLUGIN_API BridgeVst3Plugin::onComponentGetState(IBStream* state) {
    serviceMainQueue();
    return writeState<Vst3GetStateRequest>(state, kComponentStateSlot);
}

tresult PLUGIN_API BridgeVst3Plugin::setComponentState(IBStream* state) {
    Vst3SetControllerStateRequest request{
        Vst3SetControllerStateRequest::kComponentStateForController, readStream(state)};
    if (!fitsInFrame(request)) {
        return kResultFalse; // as for the component's state
    }
    if (!keepLoadedState(kControllerComponentStateSlot, request.state)) {
        return kResultFalse;
    }
    return loadAndRefresh(request);
}

tresult PLUGIN_API BridgeVst3Plugin::onControllerSetState(IBStream* state) {
    Vst3SetControllerStateRequest request{0, readStream(state)};
    if (!fitsInFrame(request)) {
        return kResultFalse; // as for the component's state
    }
    if (!keepLoadedState(kControllerStateSlot, request.state)) {
        return kResultFalse;
    }
    return loadAndRefresh(request);
}

tresult PLUGIN_API BridgeVst3Plugin::onControllerGetState(IBStream* state) {
    return writeState<Vst3GetControllerStateRequest>(state, kControllerStateSlot);
}

} // namespace kelvarine
