// The VST 2 wrapper's host link when the host misbehaves, through the stand-in DAW and the
// scripted stand-in host (the faults the real host cannot be made to show): a REQ_INIT that is
// never answered or that the host dies in, and a host that dies in the middle of a later
// request. Each ends cleanly: fallback answers, silent blocks, the lost-host text in the
// editor, no process left, no zombie and no descriptor leaked. A host that is only slow makes
// a block silent and stays.
#include "tests/plugins/vst2/wrapper_support.h"

#include "plugins/common/dock_view_controller.h"
#include "tests/daw/daw_desktop.h"
#include "tests/daw/daw_window.h"

#include <chrono>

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
        return makeVst2WrapperCopy(dir.path(), "Scripted" + std::to_string(++copies), m);
    }
    TempDir dir;
    int copies = 0;
};

TEST_F(Vst2WrapperHostLink, AStartWhoseRequestOneFailsLeavesNothingBehind) {
    struct Case {
        const char* behaviour;
        const char* what;
    };
    for (const Case& c : {Case{"silent-init", "a host that never answers REQ_INIT"},
                          Case{"die-in-init", "a host that dies during REQ_INIT"}}) {
        SCOPED_TRACE(c.what);
        auto p = loadVst2(scriptedCopy(c.behaviour));
        ASSERT_TRUE(p);
        const int fds = openDescriptorCount();
        EXPECT_EQ(p->dispatch(effOpen), 0); // waits out REQ_INIT's time-out at most
        EXPECT_TRUE(scriptedHostChildren().empty());
        EXPECT_TRUE(zombieChildren().empty());
        EXPECT_EQ(openDescriptorCount(), fds);
        // The start is not tried again: everything answers its fallback without a host.
        EXPECT_EQ(p->getChunk(), std::vector<uint8_t>{});
        EXPECT_EQ(p->setChunk({1, 2, 3}), 0);
        char name[kVstMaxProgNameLen] = {};
        EXPECT_EQ(p->dispatch(effGetProgramName, 0, 0, name), 0);
        p->layOutBuffers(32);
        for (auto& o : p->outputs)
            std::fill(o.begin(), o.end(), 0.5f);
        p->process(32);
        EXPECT_EQ(p->outputs[0][0], 0.0f);
        EXPECT_TRUE(scriptedHostChildren().empty());
        p->close();
    }
}

TEST_F(Vst2WrapperHostLink, AHostThatDiesInsideARequestFailsItAtOnceAndTheEditorShowsIt) {
    daw::DawDesktop desktop;
    daw::DawWindow window;
    auto p = loadVst2(scriptedCopy("die-in-state"));
    ASSERT_TRUE(p);
    const int fds = openDescriptorCount();
    p->open(48000, 64);
    ASSERT_EQ(scriptedHostChildren().size(), 1u);
    ASSERT_TRUE(p->openEditor(window));
    EXPECT_NE(window.findLabel(kDockBridgedText), nullptr);
    p->layOutBuffers(64);
    p->process(64);

    // The host dies on the state request: the DAW gets no chunk, long before the request's
    // own time-out.
    const auto start = Clock::now();
    EXPECT_EQ(p->getChunk(), std::vector<uint8_t>{});
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    ASSERT_TRUE(drainUntil(
        [&] { return window.findLabel("Rosetta VST2 host exited unexpectedly") != nullptr; }));
    auto* restart = window.findButton(kDockRestartButtonTitle);
    ASSERT_NE(restart, nullptr);
    EXPECT_FALSE(restart->isHiddenOrHasHiddenAncestor());
    // Blocks are silent and quick; requests answer their fallbacks.
    for (auto& o : p->outputs)
        std::fill(o.begin(), o.end(), 0.5f);
    const auto blockStart = Clock::now();
    p->process(64);
    EXPECT_LT(Clock::now() - blockStart, std::chrono::seconds(1));
    EXPECT_EQ(p->outputs[1][63], 0.0f);
    EXPECT_EQ(p->setChunk({4, 5}), 0);
    EXPECT_EQ(p->dispatch(effGetProgram), 0);

    p->closeEditor();
    p->close();
    EXPECT_TRUE(scriptedHostChildren().empty());
    EXPECT_TRUE(zombieChildren().empty());
    EXPECT_EQ(openDescriptorCount(), fds);
}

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
    // time, so the host counts as hung: stopped, and its loss shown as for a crash.
    window.moveBy(40, 0);
    ASSERT_TRUE(drainUntil(
        [&] { return window.findLabel("Rosetta VST2 host exited unexpectedly") != nullptr; }));
    EXPECT_TRUE(scriptedHostChildren().empty());
    // Nothing more waits on it: every later request fails at once, the close as well.
    const auto start = Clock::now();
    EXPECT_EQ(p->getChunk(), std::vector<uint8_t>{});
    p->closeEditor();
    p->close();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(zombieChildren().empty());
}

TEST_F(Vst2WrapperHostLink, ABlockTheHostIsLateForIsSilentAndTheHostStays) {
    auto p = loadVst2(scriptedCopy("record"));
    ASSERT_TRUE(p);
    p->open(48000, 64);
    p->layOutBuffers(64);
    for (auto& c : p->inputs)
        std::fill(c.begin(), c.end(), 0.5f);
    p->process(64);
    EXPECT_EQ(p->outputs[1][10], 0.5f); // the scripted host copies in to out
    p->close();

    // The same with a host that takes 400 ms per block: the block waits 120 ms.
    p = loadVst2(scriptedCopy("slow-blocks"));
    ASSERT_TRUE(p);
    p->open(48000, 64);
    p->layOutBuffers(64);
    for (auto& c : p->inputs)
        std::fill(c.begin(), c.end(), 0.5f);
    for (auto& o : p->outputs)
        std::fill(o.begin(), o.end(), 0.25f);
    const auto start = Clock::now();
    p->process(64);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(380));
    EXPECT_EQ(p->outputs[0][10], 0.0f);
    for (auto& o : p->outputs)
        std::fill(o.begin(), o.end(), 0.25f);
    p->process(64, true); // accumulating: a late block leaves the outputs alone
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
    for (auto& c : p->inputs)
        std::fill(c.begin(), c.end(), 0.5f);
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

} // namespace
} // namespace kelvarine::test
