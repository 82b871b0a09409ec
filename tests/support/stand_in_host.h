// The frame of a stand-in host process started like KelvarineHost ("--host" 3 4 <shm> <format>
// <target> <class id> <name>): its channels on the descriptors of its command line, an audio
// thread serving blocks, the wait for its end; and the block answer that copies inputs to
// outputs, shared with the benchmarks' copying hosts.
#pragma once

#include "core/audio_sync_channel.h"
#include "core/control_channel.h"
#include "core/shm_region.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace kelvarine::test {

// True for a "--host" command line with all seven arguments.
inline bool isHostCommandLine(int argc, char** argv) {
    return argc >= 9 && std::strcmp(argv[1], "--host") == 0;
}

// Inputs to outputs, slot for slot, for the block's frames in its sample size (counts
// clamped); the answer has no silence, events or parameter changes. The slots are those of
// the block's input buses, or the first `channels` when given (a VST 2 block names no buses).
inline void copyInputsToOutputs(const ShmAudioRegion& region, int channels = -1) {
    BridgeShmHeader* h = region.header();
    const int frames = clampFrames(loadOnce(h->numSamples));
    const size_t bytes =
        size_t(frames) * (loadOnce(h->symbolicSampleSize) == kSampleSize64 ? 8 : 4);
    if (channels < 0) {
        const int buses = clampBusCount(loadOnce(h->numInputBuses));
        channels = 0;
        for (int b = 0; b < buses; ++b) {
            channels += clampSlotCount(loadOnce(h->inputBusChannels[b]));
        }
    }
    channels = clampSlotCount(channels);
    for (int c = 0; c < channels; ++c) {
        std::memcpy(region.outputSlot<uint8_t>(c), region.inputSlot<uint8_t>(c), bytes);
    }
    h->outputSilenceFlags = 0;
    h->numOutputEvents = 0;
    h->numOutputParamChanges = 0;
}

// The channels of a stand-in host, attached to the descriptors its command line names; its
// audio thread and its end.
class StandInHost {
public:
    explicit StandInHost(char** argv) {
        control.attach(std::atoi(argv[2]));
        audio.attach(std::atoi(argv[3]));
    }
    ~StandInHost() { finish(); }
    StandInHost(const StandInHost&) = delete;
    StandInHost& operator=(const StandInHost&) = delete;

    // Starts the audio thread: blocks run process() until the channel closes.
    template <class ProcessFn> void serveAudio(ProcessFn process) {
        audioThread_ = std::thread(
            [this, process]() mutable { serveAudioBlocks(audio, stopAudio_, process); });
    }
    // Ends waitForExit() (any thread).
    void requestExit() {
        std::lock_guard lock(mutex_);
        exitRequested_ = true;
        cv_.notify_all();
    }
    void waitForExit() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return exitRequested_; });
    }
    // Closes both channels and joins the audio thread.
    void finish() {
        control.close();
        stopAudio_ = true;
        audio.close();
        if (audioThread_.joinable()) {
            audioThread_.join();
        }
    }

    ControlChannel control;
    AudioSyncChannel audio;

private:
    std::atomic<bool> stopAudio_{false};
    std::thread audioThread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool exitRequested_ = false;
};

} // namespace kelvarine::test
