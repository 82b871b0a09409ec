// The tests of KelvarineHost's "au" mode: a fixture that launches the real host through the
// harness on the fixture units, and helpers for payloads, events, blocks and the host's
// standard error.
#pragma once

#include "core/messages.h"
#include "core/payload.h"
#include "core/records/catalogue.h"
#include "core/shm_layout.h"
#include "tests/fixtures/au/fixture_ids.h"
#include "tests/host/support/host_harness.h"
#include "tests/host/support/host_mode_test.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace kelvarine::test::auhost {

namespace fx = kelvarine::fixture::au;

// Status codes the fixtures answer with.
inline constexpr int32_t kInvalidProperty = -10879;
inline constexpr int32_t kInvalidParameter = -10878;
inline constexpr int32_t kInvalidPropertyValue = -10851;
inline constexpr int32_t kPropertyNotWritable = -10865;
inline constexpr int32_t kFormatNotSupported = -10868;
inline constexpr int32_t kParamError = -50;
// Audio Unit scopes and the properties the events name.
inline constexpr uint32_t kScopeGlobal = 0;
inline constexpr uint32_t kScopeInput = 1;
inline constexpr uint32_t kScopeOutput = 2;
inline constexpr uint32_t kPropertyParameterList = 3;
inline constexpr uint32_t kPropertyLatency = 12;
inline constexpr uint32_t kPropertyTailTime = 20;
inline constexpr uint32_t kPropertyPresentPreset = 36;
// Parameter flags.
inline constexpr uint32_t kFlagCFNameRelease = 1u << 4;
inline constexpr uint32_t kFlagValuesHaveStrings = 1u << 21;
inline constexpr uint32_t kFlagHasCFNameString = 1u << 27;
// A wait for something the host does by itself; generous for a loaded machine.
inline constexpr std::chrono::milliseconds kEventWait = std::chrono::seconds(20);

// "%x_%x_%x" of a component's codes.
inline std::string classIdOf(uint32_t type, uint32_t subtype, uint32_t manufacturer,
                             bool upper = false) {
    char text[64];
    std::snprintf(text, sizeof text, upper ? "%X_%X_%X" : "%x_%x_%x", type, subtype, manufacturer);
    return text;
}

// Payload builders.
struct Payload {
    PayloadWriter w;
    Payload& u8(uint8_t v) {
        w.writeU8(v);
        return *this;
    }
    Payload& u32(uint32_t v) {
        w.writeU32(v);
        return *this;
    }
    Payload& i32(int32_t v) {
        w.writeI32(v);
        return *this;
    }
    Payload& f64(double v) {
        w.writeF64(v);
        return *this;
    }
    Payload& str(const std::string& v) {
        w.writeString(v);
        return *this;
    }
    Payload& bytes(const std::vector<uint8_t>& v) {
        w.writeBytes(v);
        return *this;
    }
    std::vector<uint8_t> take() { return w.take(); }
};

// Redirects this process's standard error (and with it the error output of every host started
// meanwhile) into a file until it ends.
class StderrCapture {
public:
    StderrCapture() : file_(dir_.file("stderr.txt")) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    void restore() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            ::dup2(saved_, 2);
            ::close(saved_);
            saved_ = -1;
        }
    }
    std::string text() const { return readFileText(file_); }

private:
    TempDir dir_;
    std::string file_;
    int saved_ = -1;
};

class AuHostTest : public HostModeTest<AuInitReply> {
protected:
    // Launches the host on a fixture bundle and decodes REQ_INIT's answer into init.
    bool launch(const std::string& bundle, const std::string& classId = "",
                const std::string& pluginName = "Fixture") {
        return launchHost("au", fixturePath(bundle), classId, pluginName);
    }
    bool launchEffect(const std::string& classId = "") {
        return launch(fx::kEffectBundle, classId);
    }
    bool launchSynth() { return launch(fx::kSynthBundle); }

    HostAnswerTo<AuInitializeRequest> initialize(int32_t maxFrames = 512, double rate = 44100) {
        return host.send(AuInitializeRequest{maxFrames, rate});
    }
    HostAnswerTo<AuUninitializeRequest> uninitialize() {
        return host.send(AuUninitializeRequest{});
    }
    HostAnswerTo<AuSetStreamFormatRequest> setStreamFormat(uint32_t scope, uint32_t element,
                                                           double rate, uint32_t channels) {
        return host.send(
            AuSetStreamFormatRequest{int32_t(scope), int32_t(element), rate, int32_t(channels)});
    }
    HostAnswerTo<AuSetElementCountRequest> setElementCount(uint32_t scope, uint32_t count) {
        return host.send(AuSetElementCountRequest{int32_t(scope), count});
    }
    // REQ_INIT again (it reads the element counts and formats anew).
    AuInitReply reinit() {
        AuInitReply reply;
        const HostReply r = host.request(REQ_INIT);
        EXPECT_TRUE(r.ok());
        EXPECT_TRUE(decodeRecord(r.payload, reply));
        return reply;
    }
    double param(uint32_t id) {
        const std::optional<double> value = host.getParam(id);
        EXPECT_TRUE(value.has_value());
        return value.value_or(-12345);
    }

    // Waits for the next event with that id and checks that nothing else of interest came
    // first is the caller's business; nullopt after kEventWait.
    std::optional<HostEvent> nextEvent(uint32_t id) { return host.waitForEvent(id, kEventWait); }
};

// A ramp of distinct, exactly representable samples for input slot `slot`.
inline std::vector<double> ramp(int frames, int slot) {
    std::vector<double> v(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        v[size_t(i)] = double((slot + 1) * 1000 + i) / 4096.0;
    }
    return v;
}

// A block for `buses` of two channels each on both sides, inputs ramped.
inline AudioBlock stereoBlock(int frames, int inBuses = 1, int outBuses = 1) {
    AudioBlock b;
    b.numSamples = frames;
    b.inputBusChannels.assign(size_t(inBuses), 2);
    b.outputBusChannels.assign(size_t(outBuses), 2);
    for (int s = 0; s < inBuses * 2; ++s) {
        b.inputs.push_back(ramp(frames, s));
    }
    b.outputFill = 99.0;
    return b;
}

inline BridgeEvent rawMidi(uint8_t status, uint8_t data1, uint8_t data2, int32_t offset = 0) {
    BridgeEvent e{};
    e.kind = kEventRawMidi;
    e.sampleOffset = offset;
    e.midi0 = status;
    e.midi1 = data1;
    e.midi2 = data2;
    return e;
}

inline BridgeEvent sysEx(const std::vector<uint8_t>& bytes, uint32_t dataSize) {
    BridgeEvent e{};
    e.kind = kEventData;
    e.dataSize = dataSize;
    std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), kMaxEventData), e.data);
    return e;
}

// The trigger message the instrument runs from MusicDeviceSysEx.
inline BridgeEvent sysExTrigger(int trigger) {
    return sysEx({0xF0, 0x7D, 0x01, uint8_t(trigger), 0xF7}, 5);
}

inline PropertyChangedEvent propertyEvent(const HostEvent& e) {
    PropertyChangedEvent p;
    EXPECT_TRUE(decodeRecord(e.payload, p));
    return p;
}

} // namespace kelvarine::test::auhost
