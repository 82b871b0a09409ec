// The parameter points of VST 3 process data (IParameterChanges) and the shared memory's point
// records, each made from the other: the one conversion that the VST 3 host and the VST 3
// wrapper both use. Header only; its users build on the VST 3 SDK subset. Any thread, the audio
// thread included: allocates nothing beyond what the lists given do.
#pragma once

#include "core/shm_layout.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kelvarine {

// How a reader takes the values of point records: as carried, or as normalised values (a value
// that is not a number dropped with its point, any other clamped to [0, 1]).
enum class ParamPointValues { AsCarried, Normalised };

// Records of the points of changes, queue by queue and point by point, from records[count] on
// until kMaxParamChanges records are there: each point take(id, offset, value) accepts, its
// offset made relative to the block piece of frames frames from start and clamped into it.
// Points the list does not give are skipped. The new number of records.
template <class Take>
int32_t writeBridgeParamChanges(BridgeParamChange* records, int32_t count,
                                Steinberg::Vst::IParameterChanges& changes, int32_t start,
                                int32_t frames, Take&& take) {
    using namespace Steinberg;
    const int32 queues = changes.getParameterCount();
    for (int32 q = 0; q < queues && count < kMaxParamChanges; ++q) {
        Vst::IParamValueQueue* queue = changes.getParameterData(q);
        if (queue == nullptr) {
            continue;
        }
        const Vst::ParamID id = queue->getParameterId();
        const int32 points = queue->getPointCount();
        for (int32 p = 0; p < points && count < kMaxParamChanges; ++p) {
            int32 offset = 0;
            Vst::ParamValue value = 0;
            if (queue->getPoint(p, offset, value) != kResultOk || !take(id, offset, value)) {
                continue;
            }
            records[count++] = {id, clampSampleOffset(int64_t(offset) - start, frames), value};
        }
    }
    return count;
}

// Records of every point of changes, as above.
inline int32_t writeBridgeParamChanges(BridgeParamChange* records, int32_t count,
                                       Steinberg::Vst::IParameterChanges& changes, int32_t start,
                                       int32_t frames) {
    return writeBridgeParamChanges(
        records, count, changes, start, frames,
        [](Steinberg::Vst::ParamID, Steinberg::int32, Steinberg::Vst::ParamValue) { return true; });
}

// The points of records[0, count) into changes, the count clamped to kMaxParamChanges first and
// every field read once (the records may lie in the peer's memory): offsets clamped into the
// block piece of frames frames, then moved by start into the DAW's block; values as values
// says. A point without a queue in changes is dropped.
inline void readBridgeParamChanges(Steinberg::Vst::IParameterChanges& changes,
                                   const BridgeParamChange* records, int32_t count, int32_t start,
                                   int32_t frames, ParamPointValues values) {
    using namespace Steinberg;
    const int32_t n = clampParamChangeCount(count);
    for (int32_t i = 0; i < n; ++i) {
        const BridgeParamChange& record = records[i];
        const Vst::ParamID id = loadOnce(record.paramId);
        const int32_t offset = start + clampSampleOffset(loadOnce(record.sampleOffset), frames);
        Vst::ParamValue value = loadOnce(record.value);
        if (values == ParamPointValues::Normalised) {
            if (std::isnan(value)) {
                continue;
            }
            value = std::clamp(value, 0.0, 1.0);
        }
        int32 queueIndex = 0;
        Vst::IParamValueQueue* queue = changes.addParameterData(id, queueIndex);
        if (queue == nullptr) {
            continue;
        }
        int32 pointIndex = 0;
        queue->addPoint(offset, value, pointIndex);
    }
}

} // namespace kelvarine
