// The control catalogue as records: which requests each format's host answers (the hosts'
// request tables are built from these lists), and the events hosts send.
#pragma once

#include "core/records/au_records.h"
#include "core/records/common_records.h"
#include "core/records/vst2_records.h"
#include "core/records/vst3_records.h"

#include <cstdint>

namespace kelvarine {

template <class... Records> struct RecordList {
    static constexpr std::size_t kSize = sizeof...(Records);
    // Calls fn.template operator()<Record>() for each record in order.
    template <class Fn> static void forEach(Fn&& fn) { (fn.template operator()<Records>(), ...); }
};

// Whether no two records of the list share an id.
template <class... Records> constexpr bool uniqueIds(RecordList<Records...>) {
    constexpr uint32_t ids[] = {Records::kId..., 0};
    for (std::size_t i = 0; i < sizeof...(Records); ++i) {
        for (std::size_t j = i + 1; j < sizeof...(Records); ++j) {
            if (ids[i] == ids[j]) {
                return false;
            }
        }
    }
    return true;
}

// The requests the VST 3 host answers (every other id: kVst3NotHandledStatus).
using Vst3HostRequests =
    RecordList<Vst3InitRequest, ShutdownRequest, Vst3SetupProcessingRequest,
               Vst3SetBusArrangementsRequest, Vst3ActivateBusRequest, SetActiveRequest,
               SetProcessingRequest, Vst3GetStateRequest, Vst3SetStateRequest,
               Vst3GetControllerStateRequest, Vst3SetControllerStateRequest, SetParamRequest,
               GetParamRequest, ParamToStringRequest, StringToParamRequest, Vst3ParamToPlainRequest,
               Vst3PlainToParamRequest, ViewCreateRequest, ViewDestroyRequest, ViewSyncRectRequest,
               Vst3ViewSetSizeRequest, Vst3ViewGetSizeRequest, Vst3GetParamListRequest, PingRequest,
               ViewAttachRequest, GetParamValuesRequest>;

// The requests the VST 2 host answers (every other id: kVst2NotHandledStatus).
using Vst2HostRequests =
    RecordList<Vst2InitRequest, ShutdownRequest, Vst2SetupProcessingRequest, SetActiveRequest,
               SetProcessingRequest, Vst2GetStateRequest, Vst2SetStateRequest, Vst2SetParamRequest,
               Vst2GetParamRequest, Vst2ParamToStringRequest, Vst2StringToParamRequest,
               ViewCreateRequest, ViewDestroyRequest, ViewSyncRectRequest, Vst2SetProgramRequest,
               Vst2GetProgramRequest, Vst2GetProgramNameRequest, Vst2SetProgramNameRequest,
               PingRequest, ViewAttachRequest, GetParamValuesRequest>;

// The requests the Audio Unit host answers (every other id: kAuNotHandledStatus).
using AuHostRequests =
    RecordList<AuInitRequest, ShutdownRequest, SetParamRequest, GetParamRequest,
               ParamToStringRequest, StringToParamRequest, ViewCreateRequest, ViewDestroyRequest,
               ViewSyncRectRequest, AuGetParamListRequest, PingRequest, ViewAttachRequest,
               AuInitializeRequest, AuUninitializeRequest, AuResetRequest, AuSetStreamFormatRequest,
               AuGetClassInfoRequest, AuSetClassInfoRequest, AuGetValueStringsRequest,
               AuGetFactoryPresetsRequest, AuSetPresentPresetRequest, AuSetBypassRequest,
               AuSetElementCountRequest, GetParamValuesRequest>;

// The events hosts send.
using HostEvents = RecordList<BeginEditEvent, PerformEditEvent, EndEditEvent, RestartComponentEvent,
                              ViewResizedEvent, UpdateDisplayEvent, IoChangedEvent,
                              EditorClosedEvent, PropertyChangedEvent>;

static_assert(uniqueIds(Vst3HostRequests{}) && uniqueIds(Vst2HostRequests{}) &&
              uniqueIds(AuHostRequests{}) && uniqueIds(HostEvents{}));
static_assert(Vst3HostRequests::kSize == 26 && Vst2HostRequests::kSize == 21 &&
              AuHostRequests::kSize == 24 && HostEvents::kSize == 9);

} // namespace kelvarine
