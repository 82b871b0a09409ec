// What the host tells the plug-in side about a hosted VST 3 plug-in: its buses, its
// parameters and the REQ_INIT reply that carries both.
#pragma once

#include "core/records/catalogue.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <vector>

namespace kelvarine {

// The audio buses (with the processor's current arrangement, 0 without a processor or when it
// gives none) and the event buses of one direction, texts as UTF-8.
Vst3BusList describeVst3Buses(Steinberg::Vst::IComponent& component,
                              Steinberg::Vst::IAudioProcessor* processor,
                              Steinberg::Vst::BusDirection direction);

// The controller's parameters in its order with their current normalised values; empty
// without a controller. A parameter whose information the controller refuses is left out.
Vst3ParamList describeVst3Parameters(Steinberg::Vst::IEditController* controller);

// The ids of the controller's parameters in its order (those describeVst3Parameters lists).
std::vector<Steinberg::Vst::ParamID> vst3ParamIds(Steinberg::Vst::IEditController& controller);

// The current normalised value of each of these parameters, with its id (the
// REQ_GET_PARAM_VALUES reply).
ParamValuesReply describeVst3ParamValues(Steinberg::Vst::IEditController& controller,
                                         const std::vector<Steinberg::Vst::ParamID>& ids);

// The REQ_INIT reply: both bus lists, the sample sizes the processor can process, its latency
// and tail, its process-context requirements (0 when it does not say) and the parameters.
Vst3InitReply describeVst3Plugin(Steinberg::Vst::IComponent& component,
                                 Steinberg::Vst::IAudioProcessor* processor,
                                 Steinberg::Vst::IEditController* controller);

} // namespace kelvarine
