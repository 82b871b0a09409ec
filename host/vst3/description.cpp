/*
 * Turns what a hosted plug-in answers through its VST 3 interfaces into plain records for the
 * plug-in side. describeVst3Plugin builds the whole reply from the bus and parameter helpers,
 * which can also be called alone to refresh one part. Nothing is cached, so each call asks the
 * plug-in again. The processor and the controller may be null where they are passed as pointers;
 * their share of the result then keeps its defaults.
 */
#include "host/vst3/description.h"

#include "core/string_convert.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"

#include <algorithm>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace kelvarine {
namespace {

// A bus whose information the component refuses still yields a record with default fields, so a
// record's position in the list stays equal to its bus index: if bus 1 of 3 fails, bus 2 is still
// at position 2.
Vst3BusRecord busRecord(IComponent& component, IAudioProcessor* processor, MediaType type,
                        BusDirection direction, int32 index) {
    Vst3BusRecord record;
    BusInfo info{};
    if (component.getBusInfo(type, direction, index, info) == kResultOk) {
        record.mediaType = info.mediaType;
        record.direction = info.direction;
        record.channelCount = info.channelCount;
        record.name = vst3::fromString128(info.name);
        record.busType = info.busType;
        record.flags = info.flags;
    }
    // Asked even if getBusInfo failed, as the two answers are independent; event buses have no
    // speaker arrangement.
    if (type == kAudio && processor != nullptr) {
        SpeakerArrangement arrangement = 0;
        if (processor->getBusArrangement(direction, index, arrangement) == kResultOk) {
            record.arrangement = arrangement;
        }
    }
    return record;
}

} // namespace

Vst3BusList describeVst3Buses(IComponent& component, IAudioProcessor* processor,
                              BusDirection direction) {
    Vst3BusList list;
    // Readers stop at kMaxBusListEntries (and so does a plug-in that claims more).
    const int32 audioBuses =
        std::clamp(component.getBusCount(kAudio, direction), 0, kMaxBusListEntries);
    for (int32 b = 0; b < audioBuses; ++b) {
        list.audio.push_back(busRecord(component, processor, kAudio, direction, b));
    }
    const int32 eventBuses =
        std::clamp(component.getBusCount(kEvent, direction), 0, kMaxBusListEntries);
    for (int32 b = 0; b < eventBuses; ++b) {
        list.event.push_back(busRecord(component, nullptr, kEvent, direction, b));
    }
    return list;
}

Vst3ParamList describeVst3Parameters(IEditController* controller) {
    Vst3ParamList list;
    if (controller == nullptr) {
        return list;
    }
    // Readers stop at kMaxParamListEntries; a longer list could not be read back whole.
    const int32 count = std::clamp(controller->getParameterCount(), 0, kMaxParamListEntries);
    for (int32 i = 0; i < count; ++i) {
        ParameterInfo info{};
        // A refused index is skipped, not filled in, so positions can shift: of indices 0, 1 and 2
        // with 1 refused, index 2 lands at position 1.
        if (controller->getParameterInfo(i, info) != kResultOk) {
            continue;
        }
        Vst3ParamRecord record;
        record.id = info.id;
        record.title = vst3::fromString128(info.title);
        record.shortTitle = vst3::fromString128(info.shortTitle);
        record.units = vst3::fromString128(info.units);
        record.stepCount = info.stepCount;
        record.defaultNormalizedValue = info.defaultNormalizedValue;
        record.unitId = info.unitId;
        record.flags = info.flags;
        // Values are asked for by parameter id, not by the index i; the two need not be equal.
        record.value = controller->getParamNormalized(info.id);
        list.params.push_back(std::move(record));
    }
    return list;
}

std::vector<ParamID> vst3ParamIds(IEditController& controller) {
    std::vector<ParamID> ids;
    // The same parameters, in the same order, as describeVst3Parameters lists.
    const int32 count = std::clamp(controller.getParameterCount(), 0, kMaxParamListEntries);
    ids.reserve(size_t(count));
    for (int32 i = 0; i < count; ++i) {
        ParameterInfo info{};
        // This test has to match the one in describeVst3Parameters, or ids and records would no
        // longer pair up by position.
        if (controller.getParameterInfo(i, info) == kResultOk) {
            ids.push_back(info.id);
        }
    }
    return ids;
}

ParamValuesReply describeVst3ParamValues(IEditController& controller,
                                         const std::vector<ParamID>& ids) {
    ParamValuesReply reply;
    reply.values.reserve(ids.size());
    // One entry per id in the order given, duplicates included. The ids are not checked against
    // the controller's present list, so the caller has to renew them when that list changes.
    for (const ParamID id : ids) {
        reply.values.push_back({id, controller.getParamNormalized(id)});
    }
    return reply;
}

Vst3InitReply describeVst3Plugin(IComponent& component, IAudioProcessor* processor,
                                 IEditController* controller) {
    Vst3InitReply reply;
    reply.inputs = describeVst3Buses(component, processor, kInput);
    reply.outputs = describeVst3Buses(component, processor, kOutput);
    if (processor != nullptr) {
        reply.canProcess32 = processor->canProcessSampleSize(kSample32) == kResultTrue;
        reply.canProcess64 = processor->canProcessSampleSize(kSample64) == kResultTrue;
        reply.latencySamples = processor->getLatencySamples();
        reply.tailSamples = processor->getTailSamples();
        // The interface is optional: FUnknownPtr queries the processor for it and is null when it
        // is not offered.
        FUnknownPtr<IProcessContextRequirements> requirements(processor);
        if (requirements) {
            reply.processContextRequirements = requirements->getProcessContextRequirements();
        }
    }
    reply.paramList = describeVst3Parameters(controller);
    return reply;
}

} // namespace kelvarine
