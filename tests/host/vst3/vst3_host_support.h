// The tests of KelvarineHost's "vst3" mode: a fixture that launches the real host through the
// harness on the fixtures, and helpers for blocks and events.
#pragma once

#include "core/messages.h"
#include "core/payload.h"
#include "core/records/catalogue.h"
#include "tests/fixtures/vst3/fixture_ids.h"
#include "tests/host/support/host_harness.h"
#include "tests/host/support/host_mode_test.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelvarine::test::vst3host {

namespace fx = ::kelvarine::fixtures::vst3;

// The VST 3 media types, directions and bus types as the host passes them on.
inline constexpr int32_t kMediaAudio = 0;
inline constexpr int32_t kMediaEvent = 1;
inline constexpr int32_t kDirInput = 0;
inline constexpr int32_t kDirOutput = 1;
inline constexpr int32_t kBusMain = 0;
inline constexpr int32_t kBusAux = 1;
inline constexpr uint32_t kBusDefaultActive = 1;

class Vst3HostTest : public HostModeTest<Vst3InitReply> {
protected:
    // Launches the host on a bundle (or any path) and decodes REQ_INIT's answer.
    bool launch(const std::string& targetPath, const std::string& classId = "",
                const std::string& pluginName = "Fixture") {
        return launchHost("vst3", targetPath, classId, pluginName);
    }
    bool launchGainFx(const std::string& classId = "") {
        return launch(fixturePath(fx::kGainFxBundle), classId);
    }
    bool launchToneSynth() { return launch(fixturePath(fx::kToneSynthBundle)); }

    // Set-up, active and processing, as a wrapper does before its first block.
    void startProcessing(int32_t sampleSize = kSampleSize32, double rate = 48000,
                         int32_t maxBlock = 512) {
        ASSERT_TRUE(setup(sampleSize, rate, maxBlock).ok());
        ASSERT_TRUE(host.setActive(true).ok());
        ASSERT_TRUE(host.setProcessing(true).ok());
    }
    HostAnswerTo<Vst3SetupProcessingRequest> setup(int32_t sampleSize, double rate = 48000,
                                                   int32_t maxBlock = 512) {
        return host.send(Vst3SetupProcessingRequest{0, sampleSize, maxBlock, rate});
    }
};

// ---- Blocks ----

// A block of `frames` frames with `slots` input slots of the ramp, the given bus layout and
// the output slots pre-filled with 9 (so that what the host wrote shows).
inline AudioBlock rampBlock(int32_t frames, int slots, std::vector<int32_t> inputBuses,
                            std::vector<int32_t> outputBuses, int32_t sampleSize = kSampleSize32) {
    AudioBlock b;
    b.numSamples = frames;
    b.symbolicSampleSize = sampleSize;
    b.sampleRate = 48000;
    b.inputBusChannels = std::move(inputBuses);
    b.outputBusChannels = std::move(outputBuses);
    b.outputFill = 9.0;
    addRampInputs(b, slots);
    return b;
}

// The gain effect's stereo block: main input in slots 0 and 1, one stereo output.
inline AudioBlock gainBlock(int32_t frames, int32_t sampleSize = kSampleSize32) {
    return rampBlock(frames, 2, {2}, {2}, sampleSize);
}

// Every output point of one parameter.
inline std::vector<BridgeParamChange> pointsOf(const BlockResult& r, uint32_t id) {
    std::vector<BridgeParamChange> out;
    for (const BridgeParamChange& p : r.paramChanges) {
        if (p.paramId == id) {
            out.push_back(p);
        }
    }
    return out;
}

// True when every listed output slot holds 0 for every frame.
inline bool slotsSilent(const BlockResult& r, int slots = kMaxChannels) {
    for (int s = 0; s < slots && s < int(r.outputs.size()); ++s) {
        for (double v : r.outputs[std::size_t(s)]) {
            if (v != 0.0) {
                return false;
            }
        }
    }
    return true;
}

// ---- Events ----

inline BridgeEvent noteEvent(int32_t kind, int32_t offset, int32_t pitch, float velocity,
                             int16_t channel = 0, int32_t noteId = -1) {
    BridgeEvent e{};
    e.kind = kind;
    e.sampleOffset = offset;
    e.pitch = pitch;
    e.velocity = velocity;
    e.channel = channel;
    e.noteId = noteId;
    return e;
}

} // namespace kelvarine::test::vst3host
