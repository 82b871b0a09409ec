// The VST 2 wrapper's editor in the stand-in DAW's window: the placeholder of the dock view in
// the editor area at the host's size, resizes asked by the plug-in, close, and the crash and
// "Restart Plugin" path: the host killed while the DAW plays, blocks returning silence, the
// new host given set-up, mains, processing and the last chunk, the editor back, and the
// plug-in's state afterwards equal to the state before, byte for byte.
#include "tests/plugins/vst2/wrapper_support.h"

#include "core/messages.h"
#include "plugins/common/dock_view_controller.h"
#include "tests/daw/daw_desktop.h"
#include "tests/daw/daw_window.h"

#include <atomic>

namespace kelvarine::test {
namespace {

constexpr const char* kCrashText = "Rosetta VST2 host exited unexpectedly";
constexpr const char* kAudioText = "Bridged VST2 audio process stopped";

// The DAW's audio thread: replacing blocks of 64 frames until stopped, counting the blocks
// and those that came back silent.
class Playback {
public:
    explicit Playback(daw::Vst2DawPlugin& p) : plugin_(p) {
        plugin_.layOutBuffers(64);
        for (auto& c : plugin_.inputs) {
            std::fill(c.begin(), c.end(), 1.0f);
        }
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                plugin_.process(64);
                ++blocks_;
                silent_.store(plugin_.outputs[0][0] == 0.0f && plugin_.outputs[1][63] == 0.0f);
                if (silent_.load()) {
                    ++silentBlocks_;
                } else {
                    silentBlocks_.store(0);
                }
            }
        });
    }
    ~Playback() { stop(); }
    void stop() {
        stop_.store(true);
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    int blocks() const { return blocks_.load(); }
    // Silent blocks in a row, up to the last one.
    int silentInARow() const { return silentBlocks_.load(); }

private:
    daw::Vst2DawPlugin& plugin_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> blocks_{0};
    std::atomic<int> silentBlocks_{0};
    std::atomic<bool> silent_{false};
};

class Vst2WrapperEditor : public ::testing::Test {
protected:
    bool labelShows(const std::string& text) { return window.findLabel(text) != nullptr; }
    bool restartShown() {
        auto* button = window.findButton(kDockRestartButtonTitle);
        return button != nullptr && !button->isHiddenOrHasHiddenAncestor();
    }
    // A project's chunk: another instance of the bridge on program 1 (empty when it cannot load).
    static std::vector<uint8_t> projectChunk() {
        auto source = loadVst2(fixturePath(kGainBridge));
        if (!source) {
            return {};
        }
        source->open();
        source->dispatch(effSetProgram, 0, 1);
        std::vector<uint8_t> chunk = source->getChunk();
        source->close();
        return chunk;
    }
    FixtureLog log;
    daw::DawDesktop desktop;
    daw::DawWindow window;
};

TEST_F(Vst2WrapperEditor, ThePlaceholderTakesTheHostsSizeFollowsResizesAndLeavesOnClose) {
    auto p = loadVst2(fixturePath(kGainBridge));
    ASSERT_TRUE(p);
    p->open();
    ERect* rect = nullptr;
    ASSERT_EQ(p->dispatch(effEditGetRect, 0, 0, &rect), 1);
    EXPECT_EQ(rect->right, fx::kGainEditorWidth);
    EXPECT_EQ(rect->bottom, fx::kGainEditorHeight);
    ASSERT_TRUE(p->openEditor(window));
    EXPECT_TRUE(labelShows("KL Gain VST2"));
    EXPECT_TRUE(labelShows(kDockBridgedText));
    EXPECT_NE(window.findButton(kDockShowButtonTitle), nullptr);
    EXPECT_FALSE(restartShown());
    EXPECT_EQ(window.editorArea()->frame().size.width, fx::kGainEditorWidth);
    ASSERT_EQ(log.find('D', "effEditOpen").size(), 1u);

    // The plug-in asks for another size: the DAW's window follows, the placeholder too.
    p->effect()->setParameter(p->effect(), fx::kGainParamAction,
                              fx::actionValue(fx::kActionSizeWindow));
    ASSERT_TRUE(drainUntil([&] { return p->callCount(audioMasterSizeWindow) == 1; }));
    EXPECT_EQ(window.editorArea()->frame().size.width, fx::kGainResizedWidth);
    EXPECT_EQ(window.editorArea()->frame().size.height, fx::kGainResizedHeight);
    const auto* label = window.findLabel("KL Gain VST2");
    ASSERT_NE(label, nullptr);

    p->closeEditor();
    EXPECT_FALSE(labelShows("KL Gain VST2"));
    EXPECT_EQ(log.find('D', "effEditClose").size(), 1u);
    // Without a parent nothing opens.
    EXPECT_EQ(p->dispatch(effEditOpen, 0, 0, nullptr), 0);
}

TEST_F(Vst2WrapperEditor, AfterAKillDuringPlaybackBlocksAreSilentAndRestartBringsTheStateBack) {
    auto p = loadVst2(fixturePath(kGainBridge));
    ASSERT_TRUE(p);
    p->open(48000, 64);
    p->dispatch(effSetProgram, 0, 2);
    // The DAW restores a project: its chunk is what a restart gives the next host.
    const std::vector<uint8_t> project = projectChunk();
    ASSERT_FALSE(project.empty());
    ASSERT_EQ(p->setChunk(project), 1);
    const std::vector<uint8_t> before = p->getChunk();
    ASSERT_EQ(before, project);
    ASSERT_TRUE(p->openEditor(window));

    const auto hosts = hostChildren();
    ASSERT_EQ(hosts.size(), 1u);
    {
        Playback playback(*p);
        ASSERT_TRUE(drainUntil([&] { return playback.blocks() > 5; }));
        ASSERT_TRUE(daw::DawDesktop::killProcess(hosts[0]));
        ASSERT_TRUE(drainUntil([&] { return restartShown(); }));
        EXPECT_TRUE(labelShows(kCrashText) || labelShows(kAudioText));
        // Blocks keep coming back, silent, without waiting for a host.
        const int seen = playback.blocks();
        ASSERT_TRUE(drainUntil([&] { return playback.blocks() > seen + 50; }));
        EXPECT_GT(playback.silentInARow(), 50);
        ASSERT_TRUE(window.clickButton(kDockRestartButtonTitle)); // while the DAW plays
        EXPECT_FALSE(restartShown());
        EXPECT_TRUE(labelShows(kDockBridgedText));
        EXPECT_TRUE(labelShows("KL Gain VST2"));
        // Sound again.
        ASSERT_TRUE(drainUntil([&] { return playback.silentInARow() == 0; }));
    }
    const auto newHosts = hostChildren();
    ASSERT_EQ(newHosts.size(), 1u);
    EXPECT_NE(newHosts[0], hosts[0]);
    EXPECT_TRUE(zombieChildren().empty());
    EXPECT_EQ(p->getChunk(), before);
    // The new host was given set-up, mains, processing, the chunk and the editor, in order.
    std::vector<std::string> order;
    for (const auto& l : log.lines()) {
        if (l.kind == 'D' && (l.name == "effSetSampleRate" || l.name == "effMainsChanged" ||
                              l.name == "effStartProcess" || l.name == "effSetChunk" ||
                              l.name == "effEditOpen" || l.name == "effOpen")) {
            order.push_back(l.name);
        }
    }
    const auto lastOpen = std::find(order.rbegin(), order.rend(), "effOpen").base();
    EXPECT_EQ(std::vector<std::string>(lastOpen, order.end()),
              (std::vector<std::string>{"effSetSampleRate", "effMainsChanged", "effStartProcess",
                                        "effSetChunk", "effEditOpen"}));
    p->close();
    EXPECT_TRUE(hostChildren().empty());
    EXPECT_TRUE(zombieChildren().empty());
}

// A chunk one byte beyond what the host reads (REQ_SET_STATE adds 6 bytes to it) is refused
// before it is sent: the host lives on with its state, and "Restart Plugin" gives the next
// host the last chunk that was sent. One at the limit is sent: the plug-in gets it (and refuses
// it: it is not its own), unless the 64 MB take the host longer than the request's time-out (a
// ThreadSanitizer build on a loaded machine checks every byte of each copy), in which case the
// host is found hung on it. Either way it left the wrapper; a refused one never does.
TEST_F(Vst2WrapperEditor, AChunkBeyondTheFrameLimitIsRefusedAndNeverReplayed) {
    auto p = loadVst2(fixturePath(kGainBridge));
    ASSERT_TRUE(p);
    p->open(48000, 64);
    const auto hosts = hostChildren();
    ASSERT_EQ(hosts.size(), 1u);
    p->dispatch(effSetProgram, 0, 1);
    const std::vector<uint8_t> bank = p->getChunk();
    ASSERT_FALSE(bank.empty());
    ASSERT_EQ(p->setChunk(bank), 1);
    ASSERT_EQ(log.find('D', "effSetChunk").size(), 1u);

    EXPECT_EQ(p->setChunk(std::vector<uint8_t>(kMaxFramePayload - 5, 0x5A)), 0);
    EXPECT_EQ(log.find('D', "effSetChunk").size(), 1u);
    EXPECT_EQ(hostChildren(), hosts);
    EXPECT_EQ(p->getChunk(), bank); // the same host answers

    ASSERT_TRUE(p->openEditor(window));
    ASSERT_TRUE(daw::DawDesktop::killProcess(hosts[0]));
    ASSERT_TRUE(drainUntil([&] { return restartShown(); }));
    ASSERT_TRUE(window.clickButton(kDockRestartButtonTitle));
    EXPECT_TRUE(labelShows(kDockBridgedText));
    const auto newHosts = hostChildren();
    ASSERT_EQ(newHosts.size(), 1u);
    EXPECT_NE(newHosts[0], hosts[0]);
    EXPECT_EQ(p->getChunk(), bank);
    const size_t setsBefore = log.find('D', "effSetChunk").size();
    EXPECT_EQ(p->setChunk(std::vector<uint8_t>(kMaxFramePayload - 6, 0x5A)), 0);
    EXPECT_TRUE(drainUntil(
        [&] { return log.find('D', "effSetChunk").size() > setsBefore || restartShown(); }));
    p->closeEditor();
    p->close();
}

// The gain the DAW set (not through a chunk) outlives a killed host: "Restart Plugin" gives the
// new host that value after set-up and the chunk, so the first blocks after the restart sound
// as the last ones before the kill did, and the DAW reads the value it set.
TEST_F(Vst2WrapperEditor, RestartGivesTheNewHostTheParameterValuesTheDawSet) {
    struct Case {
        const char* name;
        bool chunkFirst; // a project chunk (program "Quiet") restored before the change
    };
    constexpr float kSetGain = 0.8f; // factor 1.6
    for (const Case& c : {Case{"parameter only", false}, Case{"chunk, then parameter", true}}) {
        SCOPED_TRACE(c.name);
        auto p = loadVst2(fixturePath(kGainBridge));
        ASSERT_TRUE(p);
        p->open(48000, 64);
        if (c.chunkFirst) {
            const std::vector<uint8_t> project = projectChunk();
            ASSERT_FALSE(project.empty());
            ASSERT_EQ(p->setChunk(project), 1);
            ASSERT_EQ(p->effect()->getParameter(p->effect(), fx::kGainParamGain),
                      fx::kGainProgramValues[1]);
        }
        p->effect()->setParameter(p->effect(), fx::kGainParamGain, kSetGain);
        p->layOutBuffers(64);
        for (auto& ch : p->inputs) {
            for (size_t i = 0; i < ch.size(); ++i) {
                ch[i] = float(i + 1) / 128.0f;
            }
        }
        p->process(64);
        const std::vector<std::vector<float>> heard = p->outputs;
        ASSERT_FLOAT_EQ(heard[0][63], 0.5f * 2.0f * kSetGain);
        ASSERT_TRUE(p->openEditor(window));

        const auto hosts = hostChildren();
        ASSERT_EQ(hosts.size(), 1u);
        ASSERT_TRUE(daw::DawDesktop::killProcess(hosts[0]));
        ASSERT_TRUE(drainUntil([&] { return restartShown(); }));
        ASSERT_TRUE(window.clickButton(kDockRestartButtonTitle));
        EXPECT_TRUE(labelShows(kDockBridgedText));
        const auto newHosts = hostChildren();
        ASSERT_EQ(newHosts.size(), 1u);
        EXPECT_NE(newHosts[0], hosts[0]);

        EXPECT_EQ(p->effect()->getParameter(p->effect(), fx::kGainParamGain), kSetGain);
        for (int block = 0; block < 3; ++block) {
            p->process(64);
            EXPECT_EQ(p->outputs, heard) << "block " << block << " after the restart";
        }
        EXPECT_EQ(p->effect()->getParameter(p->effect(), fx::kGainParamGain), kSetGain);
        p->closeEditor();
        p->close();
        EXPECT_TRUE(hostChildren().empty());
    }
}

} // namespace
} // namespace kelvarine::test
