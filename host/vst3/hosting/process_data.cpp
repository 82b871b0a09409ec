/*
 * Keeps the bus structures a plug-in reads in a process call tied to pointer arrays that the host
 * fills. prepare() asks the component for its buses, sizes the arrays and hooks one per bus into
 * the structures. After that setChannel() and pointAllChannels() merely overwrite entries, which
 * the plug-in reaches through the hooked pointer. The hooks are vector addresses, so resizing an
 * array without a following attachPointers() would leave them dangling.
 */
#include "host/vst3/hosting/process_data.h"

#include <algorithm>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace kelvarine::vst3 {
namespace {

bool knownSampleSize(int32 size) {
    return size == kSample32 || size == kSample64;
}

} // namespace

void HostProcessData::layOut(IComponent& component, BusDirection direction,
                             std::vector<AudioBusBuffers>& buffers,
                             std::vector<BusChannels>& channels) {
    // A negative count would become an enormous size_t in the casts below.
    const int32 busCount = std::max(component.getBusCount(kAudio, direction), 0);
    buffers.assign(static_cast<std::size_t>(busCount), AudioBusBuffers());
    channels.assign(static_cast<std::size_t>(busCount), BusChannels());
    for (int32 bus = 0; bus < busCount; ++bus) {
        BusInfo info{};
        int32 channelCount = 0;
        // A bus whose information cannot be read keeps its entry with 0 channels, so later buses
        // keep the component's indices.
        if (component.getBusInfo(kAudio, direction, bus, info) == kResultOk) {
            channelCount = std::max(info.channelCount, 0);
        }
        auto& slot = channels[static_cast<std::size_t>(bus)];
        // Both widths are sized although one is in use, so setSampleSize() can switch without
        // allocating.
        slot.pointers32.assign(static_cast<std::size_t>(channelCount), nullptr);
        slot.pointers64.assign(static_cast<std::size_t>(channelCount), nullptr);
        buffers[static_cast<std::size_t>(bus)].numChannels = channelCount;
    }
}

bool HostProcessData::prepare(IComponent& component, int32 sampleSize) {
    if (!knownSampleSize(sampleSize)) {
        return false;
    }
    // With counts and pointers cleared first, an allocation that throws in layOut() leaves
    // ProcessData describing no buses.
    unprepare();
    layOut(component, kInput, inputBuffers_, inputChannels_);
    layOut(component, kOutput, outputBuffers_, outputChannels_);
    numInputs = static_cast<int32>(inputBuffers_.size());
    numOutputs = static_cast<int32>(outputBuffers_.size());
    inputs = inputBuffers_.empty() ? nullptr : inputBuffers_.data();
    outputs = outputBuffers_.empty() ? nullptr : outputBuffers_.data();
    // attachPointers() chooses the array by this field, so it is set first.
    symbolicSampleSize = sampleSize;
    attachPointers();
    return true;
}

void HostProcessData::unprepare() {
    numInputs = 0;
    numOutputs = 0;
    inputs = nullptr;
    outputs = nullptr;
    inputBuffers_.clear();
    outputBuffers_.clear();
    inputChannels_.clear();
    outputChannels_.clear();
}

// channelBuffers32 and channelBuffers64 share storage in a union, so one assignment per bus both
// sets the new hook and replaces the old one.
void HostProcessData::attachPointers() {
    const bool is64 = symbolicSampleSize == kSample64;
    const auto attach = [is64](std::vector<AudioBusBuffers>& buffers,
                               std::vector<BusChannels>& channels) {
        for (std::size_t bus = 0; bus < buffers.size(); ++bus) {
            auto& slot = channels[bus];
            if (is64) {
                buffers[bus].channelBuffers64 =
                    slot.pointers64.empty() ? nullptr : slot.pointers64.data();
            } else {
                buffers[bus].channelBuffers32 =
                    slot.pointers32.empty() ? nullptr : slot.pointers32.data();
            }
        }
    };
    attach(inputBuffers_, inputChannels_);
    attach(outputBuffers_, outputChannels_);
}

bool HostProcessData::setSampleSize(int32 sampleSize) {
    if (!knownSampleSize(sampleSize)) {
        return false;
    }
    symbolicSampleSize = sampleSize;
    attachPointers();
    return true;
}

int32 HostProcessData::inputChannelCount(int32 bus) const {
    if (bus < 0 || bus >= static_cast<int32>(inputBuffers_.size())) {
        return 0;
    }
    return inputBuffers_[static_cast<std::size_t>(bus)].numChannels;
}

int32 HostProcessData::outputChannelCount(int32 bus) const {
    if (bus < 0 || bus >= static_cast<int32>(outputBuffers_.size())) {
        return 0;
    }
    return outputBuffers_[static_cast<std::size_t>(bus)].numChannels;
}

bool HostProcessData::setChannel(std::vector<BusChannels>& channels, int32 bus, int32 channel,
                                 void* samples) {
    if (bus < 0 || bus >= static_cast<int32>(channels.size())) {
        return false;
    }
    auto& slot = channels[static_cast<std::size_t>(bus)];
    // layOut() gives both arrays the same length, so one check covers both: with 2 channels, 0 and
    // 1 pass and 2 is refused.
    if (channel < 0 || channel >= static_cast<int32>(slot.pointers32.size())) {
        return false;
    }
    // One address goes into both arrays, so it survives a later setSampleSize(); the memory must
    // hold samples of the size then selected.
    slot.pointers32[static_cast<std::size_t>(channel)] = static_cast<Sample32*>(samples);
    slot.pointers64[static_cast<std::size_t>(channel)] = static_cast<Sample64*>(samples);
    return true;
}

bool HostProcessData::setInputChannel(int32 bus, int32 channel, void* samples) {
    return setChannel(inputChannels_, bus, channel, samples);
}

bool HostProcessData::setOutputChannel(int32 bus, int32 channel, void* samples) {
    return setChannel(outputChannels_, bus, channel, samples);
}

// Channels share one buffer per direction, so outputs left unassigned overwrite each other there.
// Call it before setInputChannel() and setOutputChannel(), whose pointers it would otherwise
// replace.
void HostProcessData::pointAllChannels(void* silentInput, void* scratchOutput) {
    for (auto& slot : inputChannels_) {
        std::fill(slot.pointers32.begin(), slot.pointers32.end(),
                  static_cast<Sample32*>(silentInput));
        std::fill(slot.pointers64.begin(), slot.pointers64.end(),
                  static_cast<Sample64*>(silentInput));
    }
    for (auto& slot : outputChannels_) {
        std::fill(slot.pointers32.begin(), slot.pointers32.end(),
                  static_cast<Sample32*>(scratchOutput));
        std::fill(slot.pointers64.begin(), slot.pointers64.end(),
                  static_cast<Sample64*>(scratchOutput));
    }
    // A set bit marks a channel as silent; one left from the previous block would misdescribe the
    // new samples.
    for (auto& buffers : inputBuffers_) {
        buffers.silenceFlags = 0;
    }
    for (auto& buffers : outputBuffers_) {
        buffers.silenceFlags = 0;
    }
}

} // namespace kelvarine::vst3
