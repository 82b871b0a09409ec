// The VST 2 wrapper's host link when the host misbehaves, through the stand-in DAW and the
// scripted stand-in host (the faults the real host cannot be made to show), beyond the cases
// the three wrappers share (tests/plugins/wrappers): a host that leaves a request unanswered,
// a late block of the accumulating entry, and hostile MIDI output.
#include "tests/plugins/vst2/wrapper_support.h"

#include "plugins/common/dock_view_controller.h"
#include "tests/daw/daw_desktop.h"
#include "tests/daw/daw_window.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace kelvarine::test {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

class Vst2WrapperHostLink : public ::testing::Test {
protected:
    // The gain bridge with the scripted host behaving as named.
    std::string scriptedCopy(const std::string& behaviour) {
        json m = bridgeManifest(kGainBridge);
        m["hostAppPath"] = KELVARINE_WRAPPER_TEST_HOST;
        m["pluginName"] = behaviour;
        return makeWrapperCopy(BridgeFormat::Vst2, dir.path(),
                               "Scripted" + std::to_string(++copies), m);
    }
    TempDir dir;
    int copies = 0;
};

TEST_F(Vst2WrapperHostLink, AHostThatLeavesARequestUnansweredIsStoppedAndShownAsLost) {
    daw::DawDesktop desktop;
    daw::DawWindow window;
    auto p = loadVst2(scriptedCopy("record"));
    ASSERT_TRUE(p);
    p->open(48000, 64);
    ASSERT_TRUE(p->openEditor(window));
    desktop.drainMainQueue();
    const auto hosts = scriptedHostChildren();
    ASSERT_EQ(hosts.size(), 1u);
    ASSERT_TRUE(stopProcess(hosts[0])); // alive, answering nothing
    // The DAW moves its window: the dock's sync (REQ_VIEW_SYNC_RECT) goes unanswered in its
    // time. A host whose main thread is busy answers it late: the sync fails alone, the host
    // stays and nothing is shown.
    window.moveBy(40, 0);
    desktop.drainMainQueue();
    EXPECT_EQ(window.findLabel("Rosetta VST2 host exited unexpectedly"), nullptr);
    EXPECT_EQ(scriptedHostChildren(), hosts);
    // The DAW saves: the chunk's request goes unanswered for its whole 15 s, so the host counts
    // as hung: stopped, and its loss shown as for a crash.
    EXPECT_EQ(p->getChunk(), std::vector<uint8_t>{});
    ASSERT_TRUE(drainUntil(
        [&] { return window.findLabel("Rosetta VST2 host exited unexpectedly") != nullptr; }));
    // The hung host was killed (it may take a moment to end).
    EXPECT_TRUE(drainUntil([&] { return scriptedHostChildren().empty(); }));
    // Nothing more waits on it: every later request fails at once, the close as well.
    const auto start = Clock::now();
    EXPECT_EQ(p->getChunk(), std::vector<uint8_t>{});
    p->closeEditor();
    p->close();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(zombieChildren().empty());
}

// An accumulating block the host is late for leaves the DAW's outputs as they were (the
// wrappers' shared cases show a late replacing block silent).
TEST_F(Vst2WrapperHostLink, ALateAccumulatingBlockLeavesTheOutputsAlone) {
    auto p = loadVst2(scriptedCopy("slow-blocks")); // 400 ms per block
    ASSERT_TRUE(p);
    p->open(48000, 64);
    p->layOutBuffers(64);
    for (auto& c : p->inputs) {
        std::fill(c.begin(), c.end(), 0.5f);
    }
    for (auto& o : p->outputs) {
        std::fill(o.begin(), o.end(), 0.25f);
    }
    const auto start = Clock::now();
    p->process(64, true);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(380));
    EXPECT_EQ(p->outputs[0][10], 0.25f);
    EXPECT_EQ(scriptedHostChildren().size(), 1u);
    p->close();
}

// A host that answers every block with MIDI at offsets outside it (the scripted host's
// "hostile-outputs": raw MIDI at -5, 1,000,000, INT32_MIN and 3, a tail of 1e300 s): the DAW
// gets every event inside its block, whatever the block's length, and a tail within the
// record's range.
TEST_F(Vst2WrapperHostLink, HostileMidiOutputReachesTheDawClampedIntoTheBlock) {
    auto p = loadVst2(scriptedCopy("hostile-outputs"));
    ASSERT_TRUE(p);
    p->open(48000, 64);
    p->layOutBuffers(64);
    for (auto& c : p->inputs) {
        std::fill(c.begin(), c.end(), 0.5f);
    }
    p->process(64);
    EXPECT_EQ(p->outputs[1][63], 0.5f); // the block went through
    p->process(32);
    const std::vector<daw::Vst2MidiOutput> output = p->midiOutput();
    ASSERT_EQ(output.size(), 2u);
    const int32_t frames[] = {64, 32};
    for (size_t call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        const auto& events = output[call].events;
        ASSERT_EQ(events.size(), 4u);
        const VstInt32 expected[] = {0, frames[call] - 1, 0, 3};
        for (size_t i = 0; i < events.size(); ++i) {
            EXPECT_EQ(events[i].deltaFrames, expected[i]);
            EXPECT_EQ(uint8_t(events[i].midiData[0]), 0x90);
        }
    }
    EXPECT_EQ(p->dispatch(effGetTailSize), INT32_MAX);
    p->close();
}

// A host that reports parameter values no float holds (the scripted host's "hostile-values":
// not a number, 1e300 and minus infinity), at creation, in a set's answer, in the edits it
// reports, in the values after a chunk and with every block: the DAW reads and automates finite
// values only; a value that is not a number leaves the one held before.
TEST_F(Vst2WrapperHostLink, HostileParameterValuesReachTheDawAsFloats) {
    daw::DawDesktop desktop;
    auto p = loadVst2(scriptedCopy("hostile-values"));
    ASSERT_TRUE(p);
    p->open(48000, 64);
    ASSERT_EQ(p->effect()->numParams, 3);
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        desktop.drainMainQueue();
        for (VstInt32 i = 0; i < 3; ++i) {
            EXPECT_TRUE(std::isfinite(p->effect()->getParameter(p->effect(), i))) << i;
        }
        for (const auto& call : p->callsOf(audioMasterAutomate)) {
            EXPECT_TRUE(std::isfinite(call.opt)) << call.index;
        }
    };
    check("at creation");
    EXPECT_EQ(p->effect()->getParameter(p->effect(), 0), 0.0f);
    p->effect()->setParameter(p->effect(), 0, 0.25f);
    check("after a set from the main thread");
    EXPECT_EQ(p->effect()->getParameter(p->effect(), 0), 0.25f); // the answer is not a number
    p->effect()->setParameter(p->effect(), 1, 0.5f);
    check("after a second set");
    EXPECT_EQ(p->setChunk({1, 2, 3, 4}), 1);
    check("after a chunk");
    p->layOutBuffers(64);
    std::thread([&] { p->process(64); }).join();
    check("after a block");
    EXPECT_EQ(p->effect()->getParameter(p->effect(), 0), 0.25f);
    p->close();
}

} // namespace
} // namespace kelvarine::test
