// The wrapper's editor in the stand-in DAW's window: the view's size from the host, the dock
// view attached into the editor area with the host's panel kept over it (moves, resizes,
// miniaturising, another application in front), resizes asked by the plug-in, and the crash
// and "Restart Plugin" path: the host killed during playback, the new host given everything
// the DAW had set, in order, and the plug-in's state back byte for byte.
#include "tests/plugins/vst3/wrapper_support.h"

#include "core/messages.h"
#include "core/records/catalogue.h"
#include "plugins/common/dock_view_controller.h"
#include "tests/daw/daw_desktop.h"
#include "tests/daw/daw_window.h"

#include "pluginterfaces/gui/iplugview.h"
#include "public.sdk/source/common/memorystream.h"

#include <atomic>
#include <csignal>

namespace kelvarine::test {
namespace {

using namespace Steinberg;
using json = nlohmann::json;

constexpr const char* kCrashText = "Rosetta plugin host exited unexpectedly";

// One request the recording stand-in host received.
struct Received {
    uint32_t id;
    std::vector<uint8_t> payload;
};

// The recording host's log, read through the controller state (see wrapper_test_host.cpp).
std::vector<Received> receivedRequests(daw::Vst3DawInstance& plugin) {
    const auto log = plugin.controllerState();
    std::vector<Received> out;
    PayloadReader r(log);
    while (r.remaining() > 0) {
        Received x;
        x.id = r.readU32();
        x.payload = r.readBytes();
        if (!r.ok) {
            break;
        }
        out.push_back(std::move(x));
    }
    return out;
}

std::vector<ViewSyncRectRequest> syncRects(const std::vector<Received>& log) {
    std::vector<ViewSyncRectRequest> out;
    for (const auto& x : log) {
        ViewSyncRectRequest rect;
        if (x.id == REQ_VIEW_SYNC_RECT && decodeRecord(x.payload, rect)) {
            out.push_back(rect);
        }
    }
    return out;
}

class WrapperEditor : public ::testing::Test {
protected:
    void open(const std::string& bundle) {
        w = openWrapper(bundle, fx::kGainFxCid);
        ASSERT_EQ(w.initResult, kResultOk);
    }
    std::string recordingBridge() {
        json m = bridgeManifest(kGainFxBridge);
        m["hostAppPath"] = KELVARINE_WRAPPER_TEST_HOST;
        m["pluginName"] = "record";
        return makeWrapperCopy(BridgeFormat::Vst3, dir.path(), "Recorded", m);
    }
    bool labelShows(const std::string& text) { return window.findLabel(text) != nullptr; }
    bool restartShown() {
        auto* button = window.findButton("Restart Plugin");
        return button != nullptr && !button->isHiddenOrHasHiddenAncestor();
    }
    // The one host killed, then "Restart Plugin" pressed once the dock offers it.
    void killHostAndRestart() {
        auto hosts = hostChildren();
        ASSERT_EQ(hosts.size(), 1u);
        ASSERT_TRUE(daw::DawDesktop::killProcess(hosts[0]));
        ASSERT_TRUE(desktop.runMainQueueUntil([&] { return restartShown(); }));
        ASSERT_TRUE(window.clickButton("Restart Plugin"));
        desktop.drainMainQueue();
    }
    TempDir dir;
    daw::DawDesktop desktop;
    daw::DawWindow window;
    OpenWrapper w;
};

TEST_F(WrapperEditor, TheViewTakesItsSizeFromTheHostAndOnlyTheNSViewType) {
    open(fixturePath(kGainFxBridge));
    Vst::IEditController* c = w.plugin->controller();
    EXPECT_EQ(c->createView("other"), nullptr);
    IPtr<IPlugView> view = owned(c->createView("editor"));
    ASSERT_TRUE(view);
    ViewRect size;
    ASSERT_EQ(view->getSize(&size), kResultOk);
    EXPECT_EQ(size.getWidth(), fx::kEditorSizes[0].width); // the fixture's own size
    EXPECT_EQ(size.getHeight(), fx::kEditorSizes[0].height);
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeNSView), kResultTrue);
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultFalse);
    EXPECT_EQ(view->attached(window.parentView(), kPlatformTypeX11EmbedWindowID), kResultFalse);
    EXPECT_EQ(window.findButton("Show Bridged UI"), nullptr);
    EXPECT_EQ(view->canResize(), kResultTrue);
}

TEST_F(WrapperEditor, AHostThatGivesNoSizeGetsTheDefaultFixedSize) {
    open(recordingBridge()); // answers REQ_VIEW_CREATE and REQ_VIEW_GET_SIZE without a size
    IPtr<IPlugView> view = owned(w.plugin->controller()->createView("editor"));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->canResize(), kResultFalse);
    ViewRect proposed(0, 0, 800, 600);
    ASSERT_EQ(view->checkSizeConstraint(&proposed), kResultOk);
    EXPECT_EQ(proposed.getWidth(), 500);
    EXPECT_EQ(proposed.getHeight(), 350);
    ViewRect size;
    ASSERT_EQ(view->getSize(&size), kResultOk);
    EXPECT_EQ(size.getWidth(), 500);
    // onSize before attached sends nothing.
    ViewRect smaller(0, 0, 300, 200);
    ASSERT_EQ(view->onSize(&smaller), kResultOk);
    for (const auto& x : receivedRequests(*w.plugin)) {
        EXPECT_NE(x.id, REQ_VIEW_SET_SIZE);
    }
}

TEST_F(WrapperEditor, ThePlaceholderShowsInTheEditorAreaAndFollowsThePluginsResizes) {
    open(fixturePath(kGainFxBridge));
    ASSERT_EQ(w.plugin->openEditor(window), kResultOk);
    EXPECT_TRUE(labelShows("KL Gain FX"));
    EXPECT_TRUE(labelShows("Bridged x86_64 via Rosetta 2"));
    EXPECT_NE(window.findButton("Show Bridged UI"), nullptr);
    EXPECT_FALSE(restartShown());
    desktop.drainMainQueue();
    // The plug-in asks for its large size: the DAW's frame is asked, the placeholder follows.
    ASSERT_EQ(w.plugin->controller()->setParamNormalized(fx::kParamEditorSize,
                                                         fx::stepValue(2, fx::kEditorSizeSteps)),
              kResultOk);
    ASSERT_TRUE(
        desktop.runMainQueueUntil([&] { return !w.plugin->plugFrame().resizes().empty(); }));
    const auto resize = w.plugin->plugFrame().resizes().back();
    EXPECT_EQ(resize.width, fx::kEditorSizes[2].width);
    EXPECT_EQ(resize.height, fx::kEditorSizes[2].height);
    EXPECT_EQ(window.editorArea()->frame().size.width, fx::kEditorSizes[2].width);
    w.plugin->closeEditor();
    EXPECT_FALSE(labelShows("KL Gain FX"));
}

TEST_F(WrapperEditor, TheHostsPanelFollowsThePlaceholderAndHidesWhenItCannotBeSeen) {
    open(recordingBridge());
    ASSERT_EQ(w.plugin->openEditor(window), kResultOk);
    desktop.drainMainQueue();
    auto last = [&] { return syncRects(receivedRequests(*w.plugin)).back(); };
    const auto area = window.editorAreaOnScreen();
    ViewSyncRectRequest shown = last();
    EXPECT_TRUE(shown.show);
    EXPECT_DOUBLE_EQ(shown.x, area.origin.x);
    EXPECT_DOUBLE_EQ(shown.width, area.size.width);

    window.moveBy(50, -20);
    desktop.drainMainQueue();
    ViewSyncRectRequest moved = last();
    EXPECT_DOUBLE_EQ(moved.x, area.origin.x + 50);
    EXPECT_DOUBLE_EQ(moved.y, area.origin.y - 20);
    EXPECT_TRUE(moved.show);

    window.resizeEditorArea(700, 500);
    desktop.drainMainQueue();
    EXPECT_DOUBLE_EQ(last().width, 700);
    EXPECT_DOUBLE_EQ(last().height, 500);

    window.miniaturize();
    desktop.drainMainQueue();
    EXPECT_FALSE(last().show);
    window.deminiaturize();
    desktop.drainMainQueue();
    EXPECT_TRUE(last().show);
    EXPECT_TRUE(last().raise);

    desktop.activateOtherApplication();
    desktop.advanceClock(std::chrono::milliseconds(100));
    EXPECT_FALSE(last().show);
    desktop.activateDaw();
    desktop.drainMainQueue();
    EXPECT_TRUE(last().show);
}

TEST_F(WrapperEditor, WithTheDawsRunLoopAHostCrashShowsWithoutAnyCallFromTheDaw) {
    open(fixturePath(kGainFxBridge));
    daw::Vst3DawRunLoop& runLoop = w.plugin->plugFrame().runLoop();
    ASSERT_EQ(w.plugin->openEditor(window), kResultOk);
    // The editor runs the main queue from the DAW's run loop: its wake descriptor and a timer.
    EXPECT_EQ(runLoop.eventHandlerCount(), 1u);
    EXPECT_EQ(runLoop.timerCount(), 1u);
    desktop.drainMainQueue();
    const auto hosts = hostChildren();
    ASSERT_EQ(hosts.size(), 1u);
    ASSERT_TRUE(daw::DawDesktop::killProcess(hosts[0]));
    // The DAW calls nothing and drains nothing itself: only its run loop runs.
    EXPECT_TRUE(runLoop.runUntil([&] { return labelShows(kCrashText) && restartShown(); },
                                 std::chrono::seconds(10)));
    w.plugin->closeEditor();
    EXPECT_EQ(runLoop.eventHandlerCount(), 0u);
    EXPECT_EQ(runLoop.timerCount(), 0u);
}

TEST_F(WrapperEditor, AHostStoppedWhileTheEditorIsOpenIsAskedNothingUntilSomethingChanges) {
    // The DAW handles SIGCHLD without SA_NOCLDSTOP, so it learns of every stop of its children.
    struct sigaction onChild {
    }, old{};
    onChild.sa_handler = [](int) {};
    ASSERT_EQ(::sigaction(SIGCHLD, &onChild, &old), 0);
    open(recordingBridge());
    daw::Vst3DawRunLoop& runLoop = w.plugin->plugFrame().runLoop();
    ASSERT_EQ(w.plugin->openEditor(window), kResultOk);
    desktop.drainMainQueue();
    const auto hosts = scriptedHostChildren();
    ASSERT_EQ(hosts.size(), 1u);
    const std::size_t syncsBefore = syncRects(receivedRequests(*w.plugin)).size();
    ASSERT_TRUE(stopProcess(hosts[0]));
    // The DAW goes on as usual: its run loop, its own drains. Nothing changed on screen, so
    // the stopped host is asked nothing: no request waits on it and it is not judged hung.
    const auto start = std::chrono::steady_clock::now();
    runLoop.runUntil([] { return false; }, std::chrono::milliseconds(300));
    desktop.drainMainQueue();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_EQ(processState(hosts[0]), 'T');
    ASSERT_EQ(::kill(hosts[0], SIGCONT), 0);
    EXPECT_EQ(syncRects(receivedRequests(*w.plugin)).size(), syncsBefore);
    EXPECT_FALSE(labelShows(kCrashText));
    ::sigaction(SIGCHLD, &old, nullptr);
}

TEST_F(WrapperEditor, AfterACrashRestartReplaysEverythingInOrderWhileTheDawPlays) {
    open(recordingBridge());
    Vst::IComponent* c = w.plugin->component();
    Vst::SpeakerArrangement mono[1] = {fx::kSpeakerMono};
    ASSERT_EQ(w.plugin->processor()->setBusArrangements(mono, 1, mono, 1), kResultOk);
    ASSERT_EQ(w.plugin->activateBus(Vst::kAudio, Vst::kInput, 0, false), kResultOk);
    startProcessing(*w.plugin);
    const std::vector<uint8_t> first = {1, 2, 3}, last = {4, 5, 6}, mine = {7, 8}, own = {9};
    w.plugin->setComponentState(first);
    w.plugin->setComponentState(last); // only the last bytes are replayed
    {
        IPtr<MemoryStream> s = owned(new MemoryStream());
        int32 n = 0;
        s->write(const_cast<uint8_t*>(mine.data()), 2, &n);
        s->seek(0, IBStream::kIBSeekSet, nullptr);
        ASSERT_EQ(w.plugin->controller()->setComponentState(s), kResultOk);
    }
    ASSERT_EQ(w.plugin->setControllerState(own), kResultOk);
    ASSERT_EQ(w.plugin->openEditor(window), kResultOk);
    auto hosts = childProcesses("kelvarine_wrap", false);
    ASSERT_EQ(hosts.size(), 1u);

    daw::DawAudioThread audio;
    std::atomic<bool> playing{true};
    struct StopPlaying {
        std::atomic<bool>& playing;
        ~StopPlaying() { playing = false; }
    } stopPlaying{playing};
    audio.start([&] {
        while (playing.load()) {
            w.plugin->process(64);
        }
    });
    ASSERT_TRUE(daw::DawDesktop::killProcess(hosts[0]));
    // The lost control channel or the broken audio channel, whichever is noticed first.
    ASSERT_TRUE(desktop.runMainQueueUntil([&] { return restartShown(); }));
    EXPECT_TRUE(labelShows(kCrashText) || labelShows("Bridged plugin audio process stopped"));
    ASSERT_TRUE(window.clickButton("Restart Plugin")); // while the DAW keeps playing
    desktop.drainMainQueue();
    EXPECT_TRUE(labelShows("Bridged x86_64 via Rosetta 2"));
    EXPECT_FALSE(restartShown());
    playing = false;
    ASSERT_TRUE(audio.wait());

    std::vector<uint32_t> ids;
    std::vector<Received> log = receivedRequests(*w.plugin);
    for (const auto& x : log) {
        if (x.id != REQ_VIEW_SYNC_RECT && x.id != REQ_GET_CONTROLLER_STATE) {
            ids.push_back(x.id);
        }
    }
    // The new host's log starts after its REQ_INIT; the replayed states are followed by the
    // parameter values they leave.
    const std::vector<uint32_t> expected = {
        REQ_SET_BUS_ARRANGEMENTS, REQ_ACTIVATE_BUS,         REQ_SETUP_PROCESSING,
        REQ_SET_ACTIVE,           REQ_SET_PROCESSING,       REQ_SET_STATE,
        REQ_SET_CONTROLLER_STATE, REQ_SET_CONTROLLER_STATE, REQ_GET_PARAM_VALUES,
        REQ_VIEW_CREATE,          REQ_VIEW_ATTACH};
    ASSERT_GE(ids.size(), expected.size()) << ::testing::PrintToString(ids);
    EXPECT_EQ(std::vector<uint32_t>(ids.begin(), ids.begin() + expected.size()), expected);
    auto payloadOf = [&](uint32_t id, int nth) {
        for (const auto& x : log) {
            if (x.id == id && nth-- == 0) {
                return x.payload;
            }
        }
        return std::vector<uint8_t>();
    };
    // The readers do not own their bytes: keep the payloads.
    const auto statePayload = payloadOf(REQ_SET_STATE, 0);
    const auto controllerComponentPayload = payloadOf(REQ_SET_CONTROLLER_STATE, 0);
    const auto controllerPayload = payloadOf(REQ_SET_CONTROLLER_STATE, 1);
    PayloadReader state(statePayload);
    EXPECT_EQ(state.readBytes(), last);
    PayloadReader controllerComponent(controllerComponentPayload);
    EXPECT_EQ(controllerComponent.readU8(), 1);
    EXPECT_EQ(controllerComponent.readBytes(), mine);
    PayloadReader controller(controllerPayload);
    EXPECT_EQ(controller.readU8(), 0);
    EXPECT_EQ(controller.readBytes(), own);
    Vst3SetBusArrangementsRequest arrangements;
    ASSERT_TRUE(decodeRecord(payloadOf(REQ_SET_BUS_ARRANGEMENTS, 0), arrangements));
    EXPECT_EQ(arrangements.inputs, std::vector<uint64_t>{fx::kSpeakerMono});
    EXPECT_EQ(c->getBusCount(Vst::kAudio, Vst::kInput), 1);
}

TEST_F(WrapperEditor, TheFixturesStateAfterARestartEqualsItsStateBeforeTheCrash) {
    open(fixturePath(kGainFxBridge));
    startProcessing(*w.plugin);
    const auto state = fx::makeGainFxState(0.25, fx::kModeInvert, false, 48, {3, 1, 4, 1, 5});
    const auto controllerState = fx::makeGainFxControllerState(2, {2, 7});
    w.plugin->restoreProject(state, controllerState);
    daw::DawAudioThread audio;
    w.plugin->inputs.fill(1.0);
    ASSERT_TRUE(audio.run([&] { w.plugin->process(64); }));
    EXPECT_FLOAT_EQ(w.plugin->outputs.channel32(0, 0)[0], -0.25f);
    const auto before = w.plugin->componentState();
    const auto controllerBefore = w.plugin->controllerState();
    ASSERT_EQ(w.plugin->openEditor(window), kResultOk);

    for (int press = 0; press < 2; ++press) {
        SCOPED_TRACE(press);
        ASSERT_NO_FATAL_FAILURE(killHostAndRestart());
        ASSERT_EQ(hostChildren().size(), 1u);
        EXPECT_TRUE(zombieChildren().empty());
        ASSERT_TRUE(audio.run([&] { w.plugin->process(64); }));
        EXPECT_FLOAT_EQ(w.plugin->outputs.channel32(0, 0)[0], -0.25f);
        EXPECT_EQ(w.plugin->componentState(), before);
        EXPECT_EQ(w.plugin->controllerState(), controllerBefore);
    }
}

// The DAW sets the gain through the parameter after the state was loaded (as automation or an
// edit does): the restarted host plays and shows that gain, not the state's, and the DAW's view
// keeps it.
TEST_F(WrapperEditor, ParameterValuesSetAfterTheStateComeBackWithARestart) {
    open(fixturePath(kGainFxBridge));
    startProcessing(*w.plugin);
    w.plugin->restoreProject(fx::makeGainFxState(0.25, fx::kModeNormal, false, 48, {1}),
                             fx::makeGainFxControllerState(2, {2}));
    daw::DawAudioThread audio;
    w.plugin->inputs.fill(1.0);
    ASSERT_EQ(w.plugin->controller()->setParamNormalized(fx::kParamGain, 0.75), kResultOk);
    int32 queueIndex = 0, pointIndex = 0;
    w.plugin->inputChanges.addParameterData(fx::kParamGain, queueIndex)
        ->addPoint(0, 0.75, pointIndex);
    ASSERT_TRUE(audio.run([&] { w.plugin->process(64); }));
    w.plugin->inputChanges.clear();
    ASSERT_FLOAT_EQ(w.plugin->outputs.channel32(0, 0)[0], 0.75f);
    ASSERT_EQ(w.plugin->openEditor(window), kResultOk);

    for (int press = 0; press < 2; ++press) {
        SCOPED_TRACE(press);
        ASSERT_NO_FATAL_FAILURE(killHostAndRestart());
        EXPECT_DOUBLE_EQ(w.plugin->controller()->getParamNormalized(fx::kParamGain), 0.75);
        ASSERT_TRUE(audio.run([&] { w.plugin->process(64); }));
        for (int i = 0; i < 64; ++i) {
            ASSERT_FLOAT_EQ(w.plugin->outputs.channel32(0, 0)[i], 0.75f) << i;
        }
    }
}

TEST_F(WrapperEditor, TerminateRightAfterARestartAndReleaseLeaveNothingBehind) {
    open(fixturePath(kGainFxBridge));
    ASSERT_EQ(w.plugin->openEditor(window), kResultOk);
    auto hosts = hostChildren();
    ASSERT_EQ(hosts.size(), 1u);
    ASSERT_TRUE(daw::DawDesktop::killProcess(hosts[0]));
    ASSERT_TRUE(desktop.runMainQueueUntil([&] { return restartShown(); }));
    ASSERT_TRUE(window.clickButton("Restart Plugin"));
    w.plugin->terminate();
    w.plugin.reset();
    desktop.drainMainQueue();
    EXPECT_TRUE(hostChildren().empty());
    EXPECT_TRUE(zombieChildren().empty());
}

} // namespace
} // namespace kelvarine::test
