// The tests of KelvarineHost's "vst3" mode: a fixture that launches the real host through the
// harness with HOME in a temporary folder, and helpers for payloads, blocks and events.
#pragma once

#include "core/message_records.h"
#include "core/messages.h"
#include "core/payload.h"
#include "tests/fixtures/vst3/fixture_ids.h"
#include "tests/host/support/host_harness.h"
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

class Vst3HostTest : public ::testing::Test {
protected:
    // Plug-ins may write settings under the user's folders: the host inherits a temporary HOME.
    static void SetUpTestSuite() {
        home_ = std::make_unique<TempDir>();
        setenv("HOME", home_->path().c_str(), 1);
        for (const char* sub : {"config", "data", "cache"}) {
            makeDirs(home_->file(sub));
        }
        setenv("XDG_CONFIG_HOME", home_->file("config").c_str(), 1);
        setenv("XDG_DATA_HOME", home_->file("data").c_str(), 1);
        setenv("XDG_CACHE_HOME", home_->file("cache").c_str(), 1);
    }
    static void TearDownTestSuite() { home_.reset(); }

    void TearDown() override { host.stop(); }

    // Launches the host on a bundle (or any path) and decodes REQ_INIT's answer.
    bool launch(const std::string& targetPath, const std::string& classId = "",
                const std::string& pluginName = "Fixture") {
        HostHarnessOptions options;
        options.format = "vst3";
        options.targetPath = targetPath;
        options.classId = classId;
        options.pluginName = pluginName;
        if (!host.launch(options)) {
            return false;
        }
        return HostHarness::decode(host.initReply(), init);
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
    HostReply setup(int32_t sampleSize, double rate = 48000, int32_t maxBlock = 512) {
        return host.setupProcessing(SetupProcessingRequest{0, sampleSize, maxBlock, rate});
    }

    HostHarness host;
    Vst3InitReply init;

private:
    static inline std::unique_ptr<TempDir> home_;
};

// ---- Payloads ----

inline std::vector<uint8_t> payloadOf(const std::function<void(PayloadWriter&)>& write) {
    PayloadWriter w;
    write(w);
    return w.take();
}
inline std::vector<uint8_t> bytesAnswer(const HostReply& reply) {
    PayloadReader rd(reply.payload);
    return rd.readBytes();
}
inline std::string stringAnswer(const HostReply& reply) {
    PayloadReader rd(reply.payload);
    return rd.readString();
}
inline double f64Answer(const HostReply& reply) {
    PayloadReader rd(reply.payload);
    return rd.readF64();
}

// ---- Blocks ----

// Channel c, frame i of the ramp test signal: (i + 1) / 1024 * (c + 1) / 2 (exact in f32).
inline double ramp(int c, int i) {
    return double(i + 1) / 1024.0 * double(c + 1) / 2.0;
}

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
    const int n = clampFrames(frames);
    for (int c = 0; c < slots; ++c) {
        std::vector<double> ch(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            ch[std::size_t(i)] = ramp(c, i);
        }
        b.inputs.push_back(std::move(ch));
    }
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
