// The rack session over the real KelvarineHost: loading VST 2 and Audio Unit fixtures, the
// audio path (pass-through, silence, chunks, channel mapping), state, events, a killed host and
// its restart, failed loads that leave the slot as it was, and the saved-state envelope.
#include "core/messages.h"
#include "core/records/catalogue.h"
#include "platform/dispatch/main_queue.h"
#include "plugins/common/host_numbers.h"
#include "rack/common/plugin_folders.h"
#include "rack/common/rack_envelope.h"
#include "rack/common/rack_session.h"
#include "tests/fixtures/au/fixture_ids.h"
#include "tests/fixtures/vst2/fixture_ids.h"
#include "tests/rack/support/rack_bundles.h"
#include "tests/support/process_watch.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

namespace kelvarine {
namespace {

namespace fx = fixtures::vst2;
namespace fau = fixture::au;

using Clock = std::chrono::steady_clock;

// Planar buffers of a DAW block.
struct Block {
    Block(int channels, int frames, float fill = 0)
        : data(size_t(channels), std::vector<float>(size_t(frames), fill)) {
        for (auto& c : data) {
            ptrs.push_back(c.data());
        }
    }
    float* const* get() { return ptrs.data(); }
    const float* const* in() { return ptrs.data(); }
    int channels() const { return int(data.size()); }
    std::vector<std::vector<float>> data;
    std::vector<float*> ptrs;
};

// A ramp per channel, so a copy from the wrong channel or frame shows.
Block ramp(int channels, int frames) {
    Block b(channels, frames);
    for (int c = 0; c < channels; ++c) {
        for (int i = 0; i < frames; ++i) {
            b.data[size_t(c)][size_t(i)] = float(c + 1) * 0.001f + float(i % 97) * 1e-5f;
        }
    }
    return b;
}

BridgeEvent noteOn(int offset, int note, int velocity) {
    BridgeEvent e{};
    e.kind = kEventRawMidi;
    e.sampleOffset = offset;
    e.midi0 = 0x90;
    e.midi1 = uint8_t(note);
    e.midi2 = uint8_t(velocity);
    return e;
}

class RackSessionTest : public ::testing::Test {
protected:
    test::TempDir home;
    test::ScopedEnv env{"HOME", home.path()};
    std::string rackBundle =
        test::makeRackBundle(home.path(), "Kelvarine FX.vst", test::hostExecutablePath());

    static void drain() { dispatch::MainQueue::shared().drainUntilIdle(); }
    static bool drainUntil(const std::function<bool()>& condition) {
        auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline) {
            drain();
            if (condition()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    static std::string gain() { return test::fixturePath(fx::kGainBundle); }
    static std::string tone() { return test::fixturePath(fx::kToneBundle); }

    // The cached state of the gain fixture with its chunk's output offset changed.
    static std::vector<uint8_t> gainStateWithOffset(RackSession& s, float offset) {
        RackEnvelope e;
        EXPECT_TRUE(decodeRackEnvelope(s.saveEnvelope(), e));
        std::vector<uint8_t> state = e.innerState;
        EXPECT_GT(state.size(), 5 + fx::kChunkHeaderSize);
        EXPECT_EQ(state[0], 1); // a chunk
        std::memcpy(state.data() + 5 + fx::kChunkOffsetAt, &offset, 4);
        return state;
    }
};

TEST_F(RackSessionTest, EmptySlotPassesInputOrIsSilent) {
    RackSession effect(false, rackBundle), instrument(true, rackBundle);
    EXPECT_FALSE(effect.isLoaded());
    EXPECT_EQ(effect.hostPid(), -1);
    Block in = ramp(2, 64);
    Block out(3, 64, 9.f);
    effect.process(in.in(), 2, out.get(), 3, 64, nullptr, 0, nullptr);
    EXPECT_EQ(out.data[0], in.data[0]);
    EXPECT_EQ(out.data[1], in.data[1]);
    EXPECT_EQ(out.data[2], std::vector<float>(64, 0.f)); // beyond the inputs
    Block out2(2, 64, 9.f);
    out2.ptrs[1] = nullptr; // absent outputs are left alone
    instrument.process(in.in(), 2, out2.get(), 2, 64, nullptr, 0, nullptr);
    EXPECT_EQ(out2.data[0], std::vector<float>(64, 0.f));
    EXPECT_EQ(out2.data[1], std::vector<float>(64, 9.f));
    effect.process(in.in(), 2, nullptr, 2, 64, nullptr, 0, nullptr); // no outputs: nothing
    Block out3(1, 8, 7.f);
    effect.process(in.in(), 2, out3.get(), 1, 0, nullptr, 0, nullptr);
    EXPECT_EQ(out3.data[0], std::vector<float>(8, 7.f));
}

TEST_F(RackSessionTest, LoadsAVst2EffectAndProcessesThroughItsHost) {
    RackSession s(false, rackBundle);
    int targetChanges = 0;
    s.setCallbacks({}, {}, [&] { ++targetChanges; });
    std::string error;
    ASSERT_TRUE(s.loadTarget("vst2", gain(), "", "Gain", {}, &error)) << error;
    EXPECT_EQ(targetChanges, 1);
    EXPECT_TRUE(s.isLoaded());
    EXPECT_TRUE(s.isAudioReady());
    EXPECT_GT(s.hostPid(), 0);
    EXPECT_EQ(s.hostedFormat(), "vst2");
    EXPECT_EQ(s.hostedPath(), gain());
    EXPECT_EQ(s.hostedName(), "Gain");
    EXPECT_EQ(s.numInputs(), 2);
    EXPECT_EQ(s.numOutputs(), 2);
    EXPECT_EQ(s.latencySamples(), fx::kGainLatency);

    // Through the host: the plug-in adds its chunk's offset.
    auto state = gainStateWithOffset(s, 0.25f);
    ASSERT_TRUE(s.loadTarget("vst2", gain(), "", "Gain", state, &error)) << error;
    Block in = ramp(2, 256);
    Block out(2, 256);
    s.process(in.in(), 2, out.get(), 2, 256, nullptr, 0, nullptr);
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < 256; i += 37) {
            EXPECT_FLOAT_EQ(out.data[size_t(c)][size_t(i)], in.data[size_t(c)][size_t(i)] + 0.25f);
        }
    }

    // Bypass: a true copy of the input while the plug-in stays loaded.
    s.setBypassed(true);
    s.process(in.in(), 2, out.get(), 2, 256, nullptr, 0, nullptr);
    EXPECT_EQ(out.data, in.data);
    s.setBypassed(false);

    s.unloadTarget();
    EXPECT_EQ(targetChanges, 3);
    EXPECT_FALSE(s.isLoaded());
    EXPECT_EQ(s.hostPid(), -1);
    EXPECT_EQ(s.hostedPath(), "");
    EXPECT_EQ(s.latencySamples(), 0);
}

TEST_F(RackSessionTest, InstrumentEventsTravelOnlyWithTheFirstChunk) {
    RackSession s(true, rackBundle);
    ASSERT_TRUE(s.loadTarget("vst2", tone(), "", "Tone", {}));
    EXPECT_EQ(s.numInputs(), 0);
    s.setBypassed(true); // an instrument keeps playing
    const int frames = 20000;
    Block out(2, frames);
    BridgeEvent on = noteOn(100, 60, 64);
    s.process(nullptr, 0, out.get(), 2, frames, &on, 1, nullptr);
    // One voice from frame 100 on, never restarted: frames of the second and third
    // handshakes keep the first note's phase.
    const float level = 1.0f;
    for (int f : {0, 99, 100, 5000, 8191, 8192, 8292, 8300, 16384, 16500, 19999}) {
        float expected = f < 100 ? 0.f : fx::toneVoiceSample(60, 64, level, f - 100);
        EXPECT_FLOAT_EQ(out.data[0][size_t(f)], expected) << f;
        EXPECT_FLOAT_EQ(out.data[1][size_t(f)], expected * fx::toneChannelGain(1)) << f;
    }
}

TEST_F(RackSessionTest, ChannelMapping) {
    RackSession mono(true, rackBundle);
    ASSERT_TRUE(mono.loadTarget("vst2", test::fixturePath(fx::kToneMonoBundle), "", "Mono", {}));
    EXPECT_EQ(mono.numOutputs(), 1);
    Block out(2, 128, 5.f);
    BridgeEvent on = noteOn(0, 64, 100);
    mono.process(nullptr, 0, out.get(), 2, 128, &on, 1, nullptr);
    EXPECT_NE(out.data[0][10], 0.f);
    EXPECT_EQ(out.data[1], out.data[0]); // heard on both sides

    RackSession stereo(true, rackBundle);
    ASSERT_TRUE(stereo.loadTarget("vst2", tone(), "", "Tone", {}));
    Block four(4, 128, 5.f);
    stereo.process(nullptr, 0, four.get(), 4, 128, &on, 1, nullptr);
    EXPECT_NE(four.data[1][10], 0.f);
    EXPECT_EQ(four.data[2], std::vector<float>(128, 0.f));
    EXPECT_EQ(four.data[3], std::vector<float>(128, 0.f));

    RackSession wide(true, rackBundle);
    ASSERT_TRUE(wide.loadTarget("vst2", test::fixturePath(fx::kToneWideBundle), "", "Wide", {}));
    EXPECT_EQ(wide.numOutputs(), kMaxChannels); // 40 reported, 32 slots
}

TEST_F(RackSessionTest, FailedLoadsLeaveTheSlotAsItWas) {
    RackSession s(false, rackBundle);
    ASSERT_TRUE(s.loadTarget("vst2", gain(), "", "Gain", {}));
    auto state = gainStateWithOffset(s, 0.5f);
    ASSERT_TRUE(s.loadTarget("vst2", gain(), "", "Gain", state));
    const auto saved = s.saveEnvelope();

    struct Case {
        const char* label;
        std::string format, path;
        const char* error;
    };
    const Case cases[] = {
        {"missing bundle", "vst2", home.file("Nowhere/Missing.vst"),
         "Intel plugin not found on disk: "},
        {"no plug-in entry", "vst2", test::fixturePath(fx::kNoEntryBundle),
         "Plugin failed initialization inside Rosetta host"},
        {"unknown format", "vst3", gain(), "Plugin failed initialization inside Rosetta host"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(s.loadTarget(c.format, c.path, "", "Other", {}, &error)) << c.label;
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.label << ": " << error;
        EXPECT_TRUE(s.isLoaded()) << c.label;
        EXPECT_FALSE(s.isAudioReady()) << c.label;
        EXPECT_EQ(s.hostPid(), -1) << c.label; // the old host was stopped first
        EXPECT_EQ(s.hostedPath(), gain()) << c.label;
        EXPECT_EQ(s.hostedName(), "Gain") << c.label;
        EXPECT_EQ(s.hostedFormat(), "vst2") << c.label;
        EXPECT_EQ(s.saveEnvelope(), saved) << c.label; // the same plug-in with its own state
    }
    EXPECT_EQ(s.saveEnvelope(), saved);

    // The stale slot falls back (pass-through) and loads again from its record.
    Block in = ramp(2, 64), out(2, 64);
    s.process(in.in(), 2, out.get(), 2, 64, nullptr, 0, nullptr);
    EXPECT_EQ(out.data, in.data);
    ASSERT_TRUE(s.restartCrashedTarget());
    s.process(in.in(), 2, out.get(), 2, 64, nullptr, 0, nullptr);
    EXPECT_FLOAT_EQ(out.data[0][3], in.data[0][3] + 0.5f);
}

// A kept state one byte beyond what a host reads (the request adds its own fields): the load is
// refused before anything stops, the running host lives on with the state it has, and nothing
// is kept for a restart.
TEST_F(RackSessionTest, AStateBeyondTheFrameLimitIsRefusedWithTheSlotAsItWas) {
    auto chunkState = [](size_t chunkBytes) {
        std::vector<uint8_t> state(5 + chunkBytes, 0);
        state[0] = 1; // a chunk, as the kept reply of REQ_GET_STATE holds it
        for (int i = 0; i < 4; ++i) {
            state[size_t(1 + i)] = uint8_t(chunkBytes >> (8 * i));
        }
        return state;
    };
    // REQ_SET_STATE adds 6 bytes to a chunk, REQ_AU_SET_CLASS_INFO 4 to a class info.
    EXPECT_TRUE(RackSession::innerStateFits("vst2", chunkState(kMaxFramePayload - 6)));
    EXPECT_FALSE(RackSession::innerStateFits("vst2", chunkState(kMaxFramePayload - 5)));
    EXPECT_TRUE(RackSession::innerStateFits("vst2", std::vector<uint8_t>(kMaxFramePayload - 5)));
    EXPECT_FALSE(RackSession::innerStateFits("vst2", std::vector<uint8_t>(kMaxFramePayload - 4)));
    EXPECT_TRUE(RackSession::innerStateFits("au", std::vector<uint8_t>(kMaxFramePayload - 4)));
    EXPECT_FALSE(RackSession::innerStateFits("au", std::vector<uint8_t>(kMaxFramePayload - 3)));

    RackSession s(false, rackBundle);
    ASSERT_TRUE(s.loadTarget("vst2", gain(), "", "Gain", {}));
    const auto state = gainStateWithOffset(s, 0.25f);
    ASSERT_TRUE(s.loadTarget("vst2", gain(), "", "Gain", state));
    const pid_t pid = s.hostPid();
    const auto saved = s.saveEnvelope();
    struct Case {
        const char* label;
        std::string format;
        std::function<std::vector<uint8_t>()> state; // made when needed: 64 MiB each
    };
    const Case cases[] = {
        {"a chunk", "vst2", [&] { return chunkState(kMaxFramePayload - 5); }},
        {"program values", "vst2", [] { return std::vector<uint8_t>(kMaxFramePayload - 4); }},
        {"a class info", "au", [] { return std::vector<uint8_t>(kMaxFramePayload - 3, 'b'); }},
    };
    Block in = ramp(2, 64), out(2, 64);
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(s.loadTarget(c.format, gain(), "", "Big", c.state(), &error)) << c.label;
        EXPECT_EQ(error, kStateTooLargeText) << c.label;
        EXPECT_EQ(s.hostPid(), pid) << c.label; // the host was not stopped
        EXPECT_EQ(::kill(pid, 0), 0) << c.label;
        EXPECT_TRUE(s.isAudioReady()) << c.label;
        EXPECT_EQ(s.hostedName(), "Gain") << c.label;
        EXPECT_EQ(s.saveEnvelope(), saved) << c.label;
        s.process(in.in(), 2, out.get(), 2, 64, nullptr, 0, nullptr);
        EXPECT_FLOAT_EQ(out.data[0][3], in.data[0][3] + 0.25f) << c.label;
    }
    // An envelope that carries such a state: refused the same way.
    RackEnvelope big;
    ASSERT_TRUE(decodeRackEnvelope(saved, big));
    big.innerState = chunkState(kMaxFramePayload - 5);
    const auto bigEnvelope = encodeRackEnvelope(big);
    EXPECT_FALSE(RackSession::envelopeStateFits(bigEnvelope));
    EXPECT_TRUE(RackSession::envelopeStateFits(saved));
    EXPECT_FALSE(s.loadEnvelope(bigEnvelope));
    EXPECT_EQ(s.hostPid(), pid);
    // A restart gives the new host the state it had, not the refused one.
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(drainUntil([&] {
        s.process(in.in(), 2, out.get(), 2, 64, nullptr, 0, nullptr);
        return s.isCrashed();
    }));
    ASSERT_TRUE(s.restartCrashedTarget());
    s.process(in.in(), 2, out.get(), 2, 64, nullptr, 0, nullptr);
    EXPECT_FLOAT_EQ(out.data[1][7], in.data[1][7] + 0.25f);
    EXPECT_EQ(s.saveEnvelope(), saved);
}

TEST_F(RackSessionTest, NoHostNoLoad) {
    RackSession s(false, test::makeRackBundle(home.path(), "Bare.vst", ""));
    std::string error;
    EXPECT_FALSE(s.loadTarget("vst2", gain(), "", "Gain", {}, &error));
    EXPECT_EQ(error, "KelvarineHost.app not found");
    EXPECT_FALSE(s.isLoaded());
    EXPECT_FALSE(s.restartCrashedTarget()); // nothing recorded: nothing started
    EXPECT_EQ(s.hostPid(), -1);
}

TEST_F(RackSessionTest, KilledHostFallsBackAndRestartsWithItsState) {
    RackSession effect(false, rackBundle);
    ASSERT_TRUE(effect.loadTarget("vst2", gain(), "", "Gain", {}));
    auto state = gainStateWithOffset(effect, 0.125f);
    ASSERT_TRUE(effect.loadTarget("vst2", gain(), "", "Gain", state));
    const pid_t pid = effect.hostPid();
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    Block in = ramp(2, 64), out(2, 64);
    // Every block falls back at once; the slot is marked crashed by the audio path or by the
    // control channel's end on the main queue, whichever comes first.
    ASSERT_TRUE(drainUntil([&] {
        effect.process(in.in(), 2, out.get(), 2, 64, nullptr, 0, nullptr);
        return effect.isCrashed();
    }));
    effect.process(in.in(), 2, out.get(), 2, 64, nullptr, 0, nullptr);
    EXPECT_EQ(out.data, in.data);
    EXPECT_TRUE(effect.isLoaded());
    EXPECT_FALSE(effect.isAudioReady());
    // The project still records the plug-in with its last state.
    RackEnvelope e;
    ASSERT_TRUE(decodeRackEnvelope(effect.saveEnvelope(), e));
    EXPECT_TRUE(e.loaded);
    EXPECT_EQ(e.innerState, state);

    ASSERT_TRUE(effect.restartCrashedTarget());
    EXPECT_NE(effect.hostPid(), pid);
    EXPECT_FALSE(effect.isCrashed());
    effect.process(in.in(), 2, out.get(), 2, 64, nullptr, 0, nullptr);
    EXPECT_FLOAT_EQ(out.data[1][7], in.data[1][7] + 0.125f);

    RackSession instrument(true, rackBundle);
    ASSERT_TRUE(instrument.loadTarget("vst2", tone(), "", "Tone", {}));
    ASSERT_EQ(::kill(instrument.hostPid(), SIGKILL), 0);
    Block silent(2, 64, 3.f);
    BridgeEvent on = noteOn(0, 60, 100);
    ASSERT_TRUE(drainUntil([&] {
        instrument.process(nullptr, 0, silent.get(), 2, 64, &on, 1, nullptr);
        return instrument.isCrashed();
    }));
    EXPECT_EQ(silent.data[0], std::vector<float>(64, 0.f));
    EXPECT_EQ(silent.data[1], std::vector<float>(64, 0.f));
}

TEST_F(RackSessionTest, AHostThatLeavesARequestUnansweredIsStoppedAndTheSlotCrashed) {
    RackSession effect(false, rackBundle);
    ASSERT_TRUE(effect.loadTarget("vst2", gain(), "", "Gain", {}));
    const pid_t pid = effect.hostPid();
    ASSERT_TRUE(test::stopProcess(pid)); // alive, answering nothing
    // The editor's sync goes unanswered in its time: a host whose main thread is busy answers
    // it late, so the sync fails alone and the host stays.
    effect.syncRemoteView(0, 0, 400, 300, true, false, 4);
    drain();
    EXPECT_FALSE(effect.isCrashed());
    EXPECT_EQ(::kill(pid, 0), 0);
    // The DAW saves: its request goes unanswered for its whole 15 s, so the host counts as
    // hung, is stopped and the slot falls back as for a crash.
    effect.saveEnvelope();
    ASSERT_TRUE(drainUntil([&] { return effect.isCrashed(); }));
    Block in = ramp(2, 64), out(2, 64);
    effect.process(in.in(), 2, out.get(), 2, 64, nullptr, 0, nullptr);
    EXPECT_EQ(out.data, in.data);
    // Nothing more waits on it: the unload sends no shutdown request into the void.
    const auto start = std::chrono::steady_clock::now();
    effect.unloadTarget();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH);
}

TEST_F(RackSessionTest, HostEvents) {
    RackSession s(false, rackBundle);
    int changed = 0;
    std::vector<std::pair<int32_t, int32_t>> sizes;
    s.setCallbacks([&] { ++changed; }, [&](int32_t w, int32_t h) { sizes.emplace_back(w, h); }, {});
    auto size = [](int32_t w, int32_t h) {
        std::vector<uint8_t> p(8);
        std::memcpy(p.data(), &w, 4);
        std::memcpy(p.data() + 4, &h, 4);
        return p;
    };
    s.handleHostEvent(EVT_VIEW_RESIZED, size(49, 600));
    s.handleHostEvent(EVT_VIEW_RESIZED, size(600, 49));
    s.handleHostEvent(EVT_VIEW_RESIZED, {50, 0, 0, 0});
    s.handleHostEvent(EVT_VIEW_RESIZED, size(50, 50));
    EXPECT_EQ(sizes, (std::vector<std::pair<int32_t, int32_t>>{{50, 50}}));
    for (uint32_t id : {EVT_PERFORM_EDIT, EVT_END_EDIT, EVT_UPDATE_DISPLAY, EVT_PROPERTY_CHANGED}) {
        s.handleHostEvent(id, {});
    }
    for (uint32_t id : {EVT_BEGIN_EDIT, EVT_RESTART_COMPONENT, EVT_IO_CHANGED, EVT_EDITOR_CLOSED}) {
        s.handleHostEvent(id, {});
    }
    EXPECT_EQ(changed, 4);
}

TEST_F(RackSessionTest, EnvelopeRestoresInAFreshInstanceByteForByte) {
    std::vector<uint8_t> saved, state;
    {
        RackSession a(true, rackBundle);
        ASSERT_TRUE(a.loadTarget("vst2", gain(), "", "Gain", {}));
        state = gainStateWithOffset(a, 0.375f);
        ASSERT_TRUE(a.loadTarget("vst2", gain(), "", "Gain", state));
        saved = a.saveEnvelope();
    }
    RackSession b(false, rackBundle); // another role restores it too
    ASSERT_TRUE(b.loadEnvelope(saved));
    EXPECT_EQ(b.hostedPath(), gain());
    EXPECT_EQ(b.hostedName(), "Gain");
    RackEnvelope e;
    ASSERT_TRUE(decodeRackEnvelope(b.saveEnvelope(), e));
    EXPECT_EQ(e.innerState, state); // asked from the new host again
    EXPECT_FALSE(e.isInstrument);

    // An empty envelope empties the slot.
    RackSession empty(false, rackBundle);
    ASSERT_TRUE(b.loadEnvelope(empty.saveEnvelope()));
    EXPECT_FALSE(b.isLoaded());
    EXPECT_EQ(b.hostPid(), -1);
}

TEST_F(RackSessionTest, PluginMovedIntoTheVaultIsFoundByName) {
    const std::string original = home.file("Plugins/KLGainVst2.vst");
    test::copyTree(gain(), original);
    std::vector<uint8_t> saved;
    {
        RackSession a(false, rackBundle);
        ASSERT_TRUE(a.loadTarget("vst2", original, "", "Gain", {}));
        saved = a.saveEnvelope();
    }
    const std::string vaulted = vaultVst2Folder() + "/KLGainVst2.vst";
    std::filesystem::create_directories(vaultVst2Folder());
    std::filesystem::rename(original, vaulted);
    RackSession b(false, rackBundle);
    ASSERT_TRUE(b.loadEnvelope(saved));
    EXPECT_EQ(b.hostedPath(), vaulted);
    RackEnvelope e;
    ASSERT_TRUE(decodeRackEnvelope(b.saveEnvelope(), e));
    EXPECT_EQ(e.targetPath, vaulted);
    // A bundle now holding a manifest (a wrapper took its place) is passed over.
    test::makeDirs(vaulted + "/Contents/Resources");
    test::writeFileText(vaulted + "/Contents/Resources/bridge_manifest.json", "{}");
    EXPECT_EQ(b.resolveTargetPathFallback("vst2", vaulted), "");
}

TEST_F(RackSessionTest, CustomFolderFallbackByFormat) {
    test::copyTree(gain(), home.file("all/KLGainVst2.vst"));
    test::copyTree(gain(), home.file("vst3only/Other.vst"));
    test::makeDirs(home.path() + "/Library/Application Support/Kelvarine");
    test::writeFileText(home.path() + "/Library/Application Support/Kelvarine/config.json",
                        R"({"customDirs":[{"path":")" + home.file("vst3only") +
                            R"(","format":"vst3"},{"path":")" + home.file("all") + R"("}]})");
    RackSession s(false, rackBundle);
    EXPECT_EQ(s.resolveTargetPathFallback("vst2", "/gone/KLGainVst2.vst"),
              home.file("all/KLGainVst2.vst"));
    EXPECT_EQ(s.resolveTargetPathFallback("au", "/gone/KLGainVst2.vst"),
              home.file("all/KLGainVst2.vst")); // "all" serves both formats
    EXPECT_EQ(s.resolveTargetPathFallback("vst2", "/gone/Other.vst"), "");
    EXPECT_EQ(s.resolveTargetPathFallback("vst2", ""), "");
}

TEST_F(RackSessionTest, BadEnvelopesAreRefusedWithTheSlotAsItWas) {
    RackSession s(false, rackBundle);
    ASSERT_TRUE(s.loadTarget("vst2", gain(), "", "Gain", {}));
    const pid_t pid = s.hostPid();
    auto envelope = [&](const std::string& format, const std::string& path) {
        RackEnvelope e;
        e.loaded = true;
        e.format = format;
        e.targetPath = path;
        e.pluginName = std::string(1, 'X');
        return encodeRackEnvelope(e);
    };
    test::TestBundle arm;
    arm.executable = test::thinHeader(test::kCpuArm64);
    test::writeTestBundle(home.file("Arm.vst"), arm);
    const std::string text = "not a property list";
    RackEnvelope wrongMagic;
    auto wrong = encodeRackEnvelope(wrongMagic);
    auto at = std::search(wrong.begin(), wrong.end(), std::begin("KelvarineRackV1"),
                          std::end("KelvarineRackV1") - 1);
    ASSERT_NE(at, wrong.end());
    at[14] = '2';
    struct Case {
        const char* label;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"not a property list", std::vector<uint8_t>(text.begin(), text.end())},
        {"wrong magic", wrong},
        {"format of the wrong type", envelope("", gain())},
        {"unknown format", envelope("vst3", gain())},
        {"target that does not exist", envelope("vst2", home.file("Missing.vst"))},
        {"target discovery would not list", envelope("vst2", home.file("Arm.vst"))},
        {"format that does not fit the bundle", envelope("au", gain())},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(s.loadEnvelope(c.bytes)) << c.label;
        EXPECT_EQ(s.hostPid(), pid) << c.label; // nothing stopped, nothing started
        EXPECT_TRUE(s.isAudioReady()) << c.label;
        EXPECT_EQ(s.hostedPath(), gain()) << c.label;
    }
}

TEST_F(RackSessionTest, AudioUnitInstrumentAndEffect) {
    char synthId[40], effectId[40];
    std::snprintf(synthId, sizeof synthId, "%x_%x_%x", fau::kSynthType, fau::kSynthSubtype,
                  fau::kManufacturer);
    std::snprintf(effectId, sizeof effectId, "%x_%x_%x", fau::kEffectType, fau::kEffectSubtype,
                  fau::kManufacturer);
    RackSession synth(true, rackBundle);
    std::string error;
    ASSERT_TRUE(
        synth.loadTarget("au", test::fixturePath(fau::kSynthBundle), synthId, "Synth", {}, &error))
        << error;
    EXPECT_EQ(synth.numInputs(), 0); // no input bus: an output stream format only
    EXPECT_EQ(synth.numOutputs(), 2);
    RackEnvelope e;
    ASSERT_TRUE(decodeRackEnvelope(synth.saveEnvelope(), e));
    EXPECT_EQ(e.classId, synthId);
    EXPECT_FALSE(e.innerState.empty()); // class-info property list bytes
    EXPECT_EQ(std::string(e.innerState.begin(), e.innerState.begin() + 6), "bplist");
    Block out(2, 512);
    BridgeEvent on = noteOn(0, 60, 127);
    synth.process(nullptr, 0, out.get(), 2, 512, &on, 1, nullptr);
    float energy = 0;
    for (float v : out.data[0]) {
        energy += v * v;
    }
    EXPECT_GT(energy, 0.f);
    // A rate change uninitialises and initialises the unit again.
    synth.setSampleRateAndBlockSize(48000, 256, false);
    EXPECT_TRUE(synth.isAudioReady());
    EXPECT_EQ(synth.sampleRate(), 48000);
    EXPECT_EQ(synth.blockSize(), 256);

    RackSession effect(false, rackBundle);
    ASSERT_TRUE(
        effect.loadTarget("au", test::fixturePath(fau::kEffectBundle), effectId, "Fx", {}, &error))
        << error;
    EXPECT_EQ(effect.numInputs(), 2);
    EXPECT_EQ(effect.numOutputs(), 2);
    Block in = ramp(2, 256), fxOut(2, 256);
    effect.process(in.in(), 2, fxOut.get(), 2, 256, nullptr, 0, nullptr);
    EXPECT_FLOAT_EQ(fxOut.data[1][50], in.data[1][50]); // unity gain, full mix
    effect.setSampleRateAndBlockSize(0, 99999, false);  // a rate of 0 is ignored; 8,192 at most
    EXPECT_EQ(effect.sampleRate(), 44100);
    EXPECT_EQ(effect.blockSize(), kMaxBlockFrames);
}

// Faults of the host that only a stand-in host shows on demand.
class RackSessionFaultTest : public RackSessionTest {
protected:
    std::string faultRack =
        test::makeRackBundle(home.path(), "Fault.vst", KELVARINE_RACK_TEST_HOST);
};

TEST_F(RackSessionFaultTest, ALateAnswerCostsOnlyThatCall) {
    RackSession s(false, faultRack);
    ASSERT_TRUE(s.loadTarget("vst2", gain(), "", "late-first-block", {}));
    Block in = ramp(2, 256), out(2, 256);
    s.process(in.in(), 2, out.get(), 2, 256, nullptr, 0, nullptr);
    EXPECT_EQ(out.data, in.data); // passed through from the late chunk on
    EXPECT_FALSE(s.isCrashed());
    // Until the late answer has come, blocks fall back without touching the region; then the
    // next block goes through again.
    bool processed = false;
    for (int tries = 0; tries < 2000 && !processed; ++tries) {
        s.process(in.in(), 2, out.get(), 2, 256, nullptr, 0, nullptr);
        processed = out.data[0][9] == in.data[0][9] * 2;
        if (!processed) {
            EXPECT_EQ(out.data, in.data);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    EXPECT_TRUE(processed);
    EXPECT_FALSE(s.isCrashed());
    EXPECT_TRUE(s.isAudioReady());
}

TEST_F(RackSessionFaultTest, BlocksDuringALoadFallBackAtOnce) {
    RackSession s(false, faultRack);
    std::atomic<bool> loading{true}, sawBlockDuringLoad{false}, wrong{false};
    std::thread audio([&] {
        Block in = ramp(2, 64), out(2, 64);
        while (loading.load()) {
            const bool before = loading.load();
            s.process(in.in(), 2, out.get(), 2, 64, nullptr, 0, nullptr);
            if (before && loading.load()) {
                sawBlockDuringLoad = true; // started and ended inside the load
                wrong = wrong || out.data != in.data;
            }
        }
    });
    EXPECT_TRUE(s.loadTarget("vst2", gain(), "", "slow-init", {}));
    loading = false;
    audio.join();
    EXPECT_TRUE(sawBlockDuringLoad);
    EXPECT_FALSE(wrong);
}

// Numbers the host reports that no DAW could take reach the slot clamped: a NaN latency and a
// negative one are 0, a tail of 1e300 s or an infinite one the longest tail, a NaN tail 0, an
// editor side beyond 16 bits the largest.
TEST_F(RackSessionFaultTest, WildNumbersFromTheHostAreClamped) {
    char synthId[40];
    std::snprintf(synthId, sizeof synthId, "%x_%x_%x", fau::kSynthType, fau::kSynthSubtype,
                  fau::kManufacturer);
    RackSession s(true, faultRack);
    std::vector<std::pair<int32_t, int32_t>> sizes;
    s.setCallbacks({}, [&](int32_t w, int32_t h) { sizes.emplace_back(w, h); }, {});
    std::string error;
    ASSERT_TRUE(s.loadTarget("au", test::fixturePath(fau::kSynthBundle), synthId, "wild-numbers",
                             {}, &error))
        << error;
    EXPECT_EQ(s.latencySamples(), 0);            // REQ_AU_INITIALIZE: NaN seconds
    EXPECT_EQ(s.tailSeconds(), kMaxTailSeconds); // 1e300 s
    int32_t width = 0, height = 0;
    EXPECT_TRUE(s.createRemoteView(width, height));
    EXPECT_EQ(width, kMaxEditorSide);
    EXPECT_EQ(height, kMaxEditorSide);
    EXPECT_TRUE(s.attachRemoteView(width, height));
    EXPECT_EQ(width, kMaxEditorSide);
    s.handleHostEvent(EVT_VIEW_RESIZED, encodeRecord(ViewResizedEvent{40000, 70000}));
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0], std::make_pair(kMaxEditorSide, kMaxEditorSide));

    Block out(2, 64);
    s.process(nullptr, 0, out.get(), 2, 64, nullptr, 0, nullptr); // latency -7, a NaN tail
    EXPECT_FALSE(s.isCrashed());
    EXPECT_EQ(s.latencySamples(), 0);
    EXPECT_EQ(s.tailSeconds(), 0.0);
}

} // namespace
} // namespace kelvarine
