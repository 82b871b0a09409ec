// The VST 3 hosting session's state requests (main thread): the component's and the edit
// controller's state, read and set through memory streams.
#include "core/records/catalogue.h"
#include "host/vst3/session.h"
#include "public.sdk/source/common/memorystream.h"

#include <limits>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace kelvarine {
namespace {

// The bytes a plug-in wrote into a stream (an empty block when it wrote none).
ByteBlock streamBytes(MemoryStream& stream, bool ok) {
    ByteBlock block;
    const TSize size = stream.getSize();
    if (ok && size > 0 && size <= TSize(std::numeric_limits<uint32_t>::max())) {
        const auto* data = reinterpret_cast<const uint8_t*>(stream.getData());
        block.bytes.assign(data, data + size);
    }
    return block;
}

// A stream over a copy of the bytes, positioned at their start.
void fillStream(MemoryStream& stream, const std::vector<uint8_t>& bytes) {
    if (!bytes.empty()) {
        int32 written = 0;
        stream.write(const_cast<uint8_t*>(bytes.data()), int32(bytes.size()), &written);
    }
    stream.seek(0, IBStream::kIBSeekSet, nullptr);
}

} // namespace

AnswerTo<Vst3GetStateRequest> Vst3Session::handle(const Received<Vst3GetStateRequest>&) {
    if (!component) {
        return {kStatusFalse};
    }
    MemoryStream stream;
    const int32_t status = component->getState(&stream);
    return {status, streamBytes(stream, status == kResultOk)};
}

AnswerTo<Vst3SetStateRequest> Vst3Session::handle(const Received<Vst3SetStateRequest>& in) {
    if (!in.complete || !component) {
        return {kStatusInvalid};
    }
    MemoryStream stream;
    fillStream(stream, in.record.state);
    return {component->setState(&stream)};
}

AnswerTo<Vst3GetControllerStateRequest>
Vst3Session::handle(const Received<Vst3GetControllerStateRequest>&) {
    if (!controller) {
        return {kStatusFalse, ByteBlock{}};
    }
    MemoryStream stream;
    const int32_t status = controller->getState(&stream);
    return {status, streamBytes(stream, status == kResultOk)};
}

AnswerTo<Vst3SetControllerStateRequest>
Vst3Session::handle(const Received<Vst3SetControllerStateRequest>& in) {
    if (!in.complete || !controller) {
        return {kStatusFalse};
    }
    MemoryStream stream;
    fillStream(stream, in.record.state);
    const bool componentState =
        in.record.which == Vst3SetControllerStateRequest::kComponentStateForController;
    return {componentState ? controller->setComponentState(&stream)
                           : controller->setState(&stream)};
}

} // namespace kelvarine
