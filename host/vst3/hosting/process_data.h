// Process data for a host that owns no audio buffers: the audio buses of a component with
// channel-pointer arrays that the host points at its own memory for every block.
#pragma once

#include <vector>

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"

namespace kelvarine::vst3 {

// Everything starts value-initialised (no buses, no lists, no context). prepare() allocates
// and may only run outside a process call; the per-block operations below allocate nothing.
class HostProcessData : public Steinberg::Vst::ProcessData {
public:
    HostProcessData() = default;
    HostProcessData(const HostProcessData&) = delete;
    HostProcessData& operator=(const HostProcessData&) = delete;

    // Lays out one AudioBusBuffers per audio input and output bus of the component with the
    // bus's channel count (negative counts become 0) and a channel-pointer array for it,
    // every pointer null; sets the symbolic sample size. Returns false (and leaves the data
    // unprepared) when the sample size is neither 32 nor 64 bit.
    bool prepare(Steinberg::Vst::IComponent& component, Steinberg::int32 symbolicSampleSize);
    // Drops the buses (numInputs and numOutputs become 0).
    void unprepare();

    // Switches the sample size of the pointers the plug-in sees; the pointers set for either
    // size stay in place. False for an unknown size.
    bool setSampleSize(Steinberg::int32 symbolicSampleSize);

    Steinberg::int32 inputChannelCount(Steinberg::int32 bus) const;
    Steinberg::int32 outputChannelCount(Steinberg::int32 bus) const;

    // Points channel c of a bus at a buffer of numSamples samples of the current sample size.
    // Out-of-range bus or channel: nothing happens, false.
    bool setInputChannel(Steinberg::int32 bus, Steinberg::int32 channel, void* samples);
    bool setOutputChannel(Steinberg::int32 bus, Steinberg::int32 channel, void* samples);
    // Points every input channel at silentInput and every output channel at scratchOutput
    // and clears all silence flags (a block's start before the host assigns its own slots).
    void pointAllChannels(void* silentInput, void* scratchOutput);

private:
    struct BusChannels {
        std::vector<Steinberg::Vst::Sample32*> pointers32;
        std::vector<Steinberg::Vst::Sample64*> pointers64;
    };
    void layOut(Steinberg::Vst::IComponent& component, Steinberg::Vst::BusDirection direction,
                std::vector<Steinberg::Vst::AudioBusBuffers>& buffers,
                std::vector<BusChannels>& channels);
    void attachPointers();
    static bool setChannel(std::vector<BusChannels>& channels, Steinberg::int32 bus,
                           Steinberg::int32 channel, void* samples);

    std::vector<Steinberg::Vst::AudioBusBuffers> inputBuffers_;
    std::vector<Steinberg::Vst::AudioBusBuffers> outputBuffers_;
    std::vector<BusChannels> inputChannels_;
    std::vector<BusChannels> outputChannels_;
};

} // namespace kelvarine::vst3
