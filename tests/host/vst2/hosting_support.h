// The tests of KelvarineHost's "vst2" mode: a fixture that launches the real host through
// the harness with the fixture opcode log per test and leak suppressions for the hosts, and
// small helpers for payloads, the log and blocks.
#pragma once

#include "core/messages.h"
#include "core/payload.h"
#include "core/records/catalogue.h"
#include "tests/fixtures/vst2/fixture_ids.h"
#include "tests/host/support/host_harness.h"
#include "tests/host/support/host_mode_test.h"
#include "tests/host/vst2/leak_suppressions.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvarine::test::vst2host {

using fixtures::vst2::LogLine;

class Vst2HostTest : public HostModeTest<Vst2InitReply> {
protected:
    static void SetUpTestSuite() {
        HostModeTest::SetUpTestSuite();
        // Read by the hosts started from here on (this process read it at its start).
        const char* leakOptions = std::getenv("LSAN_OPTIONS");
        savedLeakOptions_ =
            leakOptions != nullptr ? std::optional<std::string>(leakOptions) : std::nullopt;
        setenv("LSAN_OPTIONS", leakOptionsWithSuppressions(home().path()).c_str(), 1);
    }
    static void TearDownTestSuite() {
        if (savedLeakOptions_) {
            setenv("LSAN_OPTIONS", savedLeakOptions_->c_str(), 1);
        } else {
            unsetenv("LSAN_OPTIONS");
        }
        HostModeTest::TearDownTestSuite();
    }

    void SetUp() override {
        logDir_ = std::make_unique<TempDir>();
        setenv(fixtures::vst2::kLogEnv, logPath().c_str(), 1);
    }
    void TearDown() override {
        HostModeTest::TearDown();
        unsetenv(fixtures::vst2::kLogEnv);
    }

    std::string logPath() const { return logDir_->file("opcodes.log"); }
    std::vector<LogLine> log() const { return fixtures::vst2::readLog(logPath()); }
    // Log lines of one kind and code (any fixture).
    std::vector<LogLine> logOf(char kind, int32_t code) const {
        std::vector<LogLine> out;
        for (LogLine& line : log()) {
            if (line.kind == kind && line.code == code) {
                out.push_back(std::move(line));
            }
        }
        return out;
    }
    std::vector<LogLine> notes(const std::string& name) const {
        std::vector<LogLine> out;
        for (LogLine& line : log()) {
            if (line.kind == 'N' && line.name == name) {
                out.push_back(std::move(line));
            }
        }
        return out;
    }

    // Launches the host on a fixture bundle (or any path) and decodes REQ_INIT's answer.
    bool launch(const std::string& targetPath, const std::string& classId = "",
                const std::string& pluginName = "Fixture") {
        return launchHost("vst2", targetPath, classId, pluginName);
    }
    bool launchFixture(const char* bundle, const std::string& classId = "") {
        return launch(fixturePath(bundle), classId);
    }

    // Set-up, mains on and processing on, as a wrapper does before its first block.
    void startProcessing(double rate = 48000, int32_t maxBlock = 512, int32_t sampleSize = 0) {
        ASSERT_TRUE(host.send(Vst2SetupProcessingRequest{0, sampleSize, maxBlock, rate}).ok());
        ASSERT_TRUE(host.setActive(true).ok());
        ASSERT_TRUE(host.setProcessing(true).ok());
    }

private:
    static inline std::optional<std::string> savedLeakOptions_;
    std::unique_ptr<TempDir> logDir_;
};

// ---- Payloads ----

inline std::vector<uint8_t> i32Payload(int32_t v) {
    return payloadOf([&](PayloadWriter& w) { w.writeI32(v); });
}

// ---- Events ----

inline BridgeEvent rawMidi(int32_t offset, uint8_t status, uint8_t d1, uint8_t d2, uint8_t d3 = 0,
                           uint16_t flags = 0) {
    BridgeEvent e{};
    e.kind = kEventRawMidi;
    e.sampleOffset = offset;
    e.flags = flags;
    e.midi0 = status;
    e.midi1 = d1;
    e.midi2 = d2;
    e.midi3 = d3;
    return e;
}

// A block of `frames` frames with `channels` input channels of the ramp.
inline AudioBlock rampBlock(int32_t frames, int channels, int32_t sampleSize = kSampleSize32) {
    AudioBlock b;
    b.numSamples = frames;
    b.symbolicSampleSize = sampleSize;
    b.sampleRate = 48000;
    addRampInputs(b, channels);
    return b;
}

} // namespace kelvarine::test::vst2host
