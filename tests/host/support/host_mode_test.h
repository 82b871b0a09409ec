// What the tests of KelvarineHost's three modes share: a fixture base that launches the real
// host through the harness with HOME and the XDG folders in a temporary folder, and helpers
// for payloads, answers and ramp blocks.
#pragma once

#include "core/payload.h"
#include "tests/host/support/host_harness.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelvarine::test {

// The host of every test is stopped after it; REQ_INIT's answer of the last launch is in init.
template <class InitReply> class HostModeTest : public ::testing::Test {
protected:
    // Plug-ins may write settings under the user's folders: the hosts inherit a temporary HOME.
    static void SetUpTestSuite() {
        home_ = std::make_unique<TempDir>();
        setenv("HOME", home_->path().c_str(), 1);
        for (const char* sub : {"config", "data", "cache", ".local/share"}) {
            makeDirs(home_->file(sub));
        }
        setenv("XDG_CONFIG_HOME", home_->file("config").c_str(), 1);
        setenv("XDG_DATA_HOME", home_->file("data").c_str(), 1);
        setenv("XDG_CACHE_HOME", home_->file("cache").c_str(), 1);
    }
    static void TearDownTestSuite() { home_.reset(); }
    static const TempDir& home() { return *home_; }

    void TearDown() override { host.stop(); }

    // Launches the host in the given mode on a bundle (or any path), with the DAW's rate and
    // block on its command line when given, and decodes REQ_INIT's answer into init.
    bool launchHost(const std::string& format, const std::string& targetPath,
                    const std::string& classId, const std::string& pluginName,
                    const HostStartSetup& startSetup = {}) {
        HostHarnessOptions options;
        options.startSetup = startSetup;
        options.format = format;
        options.targetPath = targetPath;
        options.classId = classId;
        options.pluginName = pluginName;
        if (!host.launch(options)) {
            return false;
        }
        return HostHarness::decode(host.initReply(), init);
    }

    HostHarness host;
    InitReply init;

private:
    static inline std::unique_ptr<TempDir> home_;
};

// ---- Payloads and answers ----

inline std::vector<uint8_t> payloadOf(const std::function<void(PayloadWriter&)>& write) {
    PayloadWriter w;
    write(w);
    return w.take();
}
inline std::string stringAnswer(const HostReply& reply) {
    PayloadReader rd(reply.payload);
    return rd.readString();
}
inline int32_t i32Answer(const HostReply& reply) {
    PayloadReader rd(reply.payload);
    return rd.readI32();
}
inline double f64Answer(const HostReply& reply) {
    PayloadReader rd(reply.payload);
    return rd.readF64();
}
inline std::vector<uint8_t> bytesAnswer(const HostReply& reply) {
    PayloadReader rd(reply.payload);
    return rd.readBytes();
}

// ---- Blocks ----

// Channel c, frame i of the ramp test signal: (i + 1) / 1024 * (c + 1) / 2 (exact in f32).
inline double ramp(int c, int i) {
    return double(i + 1) / 1024.0 * double(c + 1) / 2.0;
}

// Appends `slots` input slots of the ramp for the block's frames (cut to the region's bound).
inline void addRampInputs(AudioBlock& b, int slots) {
    const int n = clampFrames(b.numSamples);
    for (int c = 0; c < slots; ++c) {
        std::vector<double> ch(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            ch[std::size_t(i)] = ramp(c, i);
        }
        b.inputs.push_back(std::move(ch));
    }
}

} // namespace kelvarine::test
