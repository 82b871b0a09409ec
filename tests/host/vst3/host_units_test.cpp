// The host's VST 3 units in this process, against the AppKit model: the host context's name,
// the component handler and plug frame as COM objects whose calls become events, and the
// editor window that the requests open, size, move, show and close (which a test of the real
// host cannot see from outside), and the audio path's pools of a session, made when processing is
// first prepared.
#include "core/audio_sync_channel.h"
#include "core/control_channel.h"
#include "core/messages.h"
#include "core/records/catalogue.h"
#include "core/shm_region.h"
#include "core/string_convert.h"
#include "host/vst3/component_handler.h"
#include "host/vst3/host_app.h"
#include "host/vst3/hosting/connection_proxy.h"
#include "host/vst3/hosting/event_list.h"
#include "host/vst3/hosting/parameter_changes.h"
#include "host/vst3/plug_frame.h"
#include "host/vst3/session.h"
#include "platform/appkit/appkit.h"
#include "platform/darwin/socket.h"
#include "tests/fixtures/vst3/fixture_ids.h"
#include "tests/fixtures/vst3/fixture_probe.h"
#include "tests/support/com_interfaces.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace kelvarine {
namespace {

using namespace Steinberg;
namespace fx = ::kelvarine::fixtures::vst3;

struct Frame {
    uint32_t word = 0;
    uint32_t callId = 0;
    int32_t status = 0;
    std::vector<uint8_t> payload;
};

// The far end of a control channel: reads the frames the host side writes.
class PeerEnd {
public:
    PeerEnd() {
        int fds[2] = {-1, -1};
        EXPECT_EQ(darwin::socketPairCloexec(fds), 0);
        control.attach(fds[0]);
        fd_ = fds[1];
    }
    ~PeerEnd() {
        control.close();
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // The next frame, or none when nothing arrives within the wait.
    std::optional<Frame> read(int waitMs = 10000) {
        uint8_t header[16];
        if (!readExactly(header, sizeof header, waitMs)) {
            return std::nullopt;
        }
        Frame f;
        uint32_t length = 0;
        std::memcpy(&f.word, header, 4);
        std::memcpy(&f.callId, header + 4, 4);
        std::memcpy(&length, header + 8, 4);
        std::memcpy(&f.status, header + 12, 4);
        f.payload.resize(length);
        if (length > 0 && !readExactly(f.payload.data(), length, waitMs)) {
            return std::nullopt;
        }
        return f;
    }

    ControlChannel control; // the host's end (attached, never started)

private:
    bool readExactly(uint8_t* out, std::size_t size, int waitMs) {
        std::size_t done = 0;
        while (done < size) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, waitMs) <= 0) {
                return false;
            }
            const ssize_t n = ::read(fd_, out + done, size - done);
            if (n <= 0) {
                return false;
            }
            done += std::size_t(n);
        }
        return true;
    }
    int fd_ = -1;
};

TEST(Vst3HostUnits, TheHostContextNamesItself) {
    BridgeHostApp app;
    Vst::String128 name;
    std::memset(name, 0xFF, sizeof name);
    EXPECT_EQ(app.getName(name), kResultOk);
    EXPECT_EQ(vst3::fromString128(name), "Ableton Live");
    EXPECT_EQ(name[12], 0);
    EXPECT_EQ(app.getName(nullptr), kInternalError);
    // The SDK's host application below it still answers its interfaces.
    void* obj = nullptr;
    EXPECT_EQ(app.queryInterface(Vst::IHostApplication::iid, &obj), kResultOk);
    EXPECT_EQ(obj, static_cast<Vst::IHostApplication*>(&app));
}

TEST(Vst3HostUnits, TheComponentHandlerTurnsCallsIntoEventsFromAnyThread) {
    PeerEnd peer;
    IPtr<BridgeComponentHandler> handler = BridgeComponentHandler::create(peer.control);
    // Interfaces: the base, both handler interfaces, nothing else.
    void* obj = nullptr;
    EXPECT_EQ(handler->queryInterface(Vst::IComponentHandler2::iid, &obj), kResultOk);
    auto* second = static_cast<Vst::IComponentHandler2*>(obj);
    EXPECT_EQ(second->setDirty(true), kResultOk);
    EXPECT_EQ(second->requestOpenEditor("editor"), kResultOk);
    EXPECT_EQ(second->startGroupEdit(), kResultOk);
    EXPECT_EQ(second->finishGroupEdit(), kResultOk);
    EXPECT_EQ(second->release(), 1u);
    EXPECT_EQ(handler->queryInterface(Vst::IComponentHandler::iid, &obj), kResultOk);
    EXPECT_EQ(obj, static_cast<Vst::IComponentHandler*>(handler.get()));
    static_cast<Vst::IComponentHandler*>(obj)->release();
    EXPECT_EQ(handler->queryInterface(IPlugFrame::iid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);

    EXPECT_EQ(handler->beginEdit(7), kResultOk);
    std::thread audioThread([&] { handler->performEdit(7, 0.625); });
    audioThread.join();
    EXPECT_EQ(handler->endEdit(7), kResultOk);
    EXPECT_EQ(handler->restartComponent(12), kResultOk);
    const uint32_t ids[] = {EVT_BEGIN_EDIT, EVT_PERFORM_EDIT, EVT_END_EDIT, EVT_RESTART_COMPONENT};
    std::vector<Frame> frames;
    for (uint32_t id : ids) {
        std::optional<Frame> f = peer.read();
        ASSERT_TRUE(f.has_value());
        EXPECT_EQ(f->word, id);
        EXPECT_EQ(f->callId, 0u);
        frames.push_back(*f);
    }
    PerformEditEvent edit;
    ASSERT_TRUE(decodeRecord(frames[1].payload, edit));
    EXPECT_EQ(edit, (PerformEditEvent{7, 0.625}));
    RestartComponentEvent restart;
    ASSERT_TRUE(decodeRecord(frames[3].payload, restart));
    EXPECT_EQ(restart.flags, 12);
    // Without a connection the calls still answer 0.
    peer.control.close();
    EXPECT_EQ(handler->beginEdit(1), kResultOk);
}

// A session state on a socket pair, with the gain effect loaded in this process.
class Vst3EditorWindow : public ::testing::Test {
protected:
    void SetUp() override {
        state = std::make_unique<Vst3Session>(peer.control, audio, region, "KL Gain Editor");
        ASSERT_EQ(state->load(test::fixturePath(fx::kGainFxBundle), ""), 0);
    }
    void TearDown() override {
        state.reset();
        for (cocoa::NSWindow* w : cocoa::NSWindow::orderedWindows()) {
            w->orderOut();
        }
    }

    // Runs a request as the main queue would and returns its response; events written before
    // it are collected.
    Frame request(uint32_t id, const std::vector<uint8_t>& payload = {}) {
        const uint32_t callId = ++callId_;
        state->handleRequest(id, callId, payload);
        for (;;) {
            std::optional<Frame> f = peer.read();
            if (!f) {
                ADD_FAILURE() << "no response to " << id;
                return {};
            }
            if (f->word == (id | kResponseBit)) {
                EXPECT_EQ(f->callId, callId);
                return *f;
            }
            events.push_back(*f);
        }
    }
    template <class Record> Frame requestRecord(uint32_t id, const Record& r) {
        return request(id, encodeRecord(r));
    }
    cocoa::NSPanel* panel() const { return state->window.panel(); }
    cocoa::NSRect frame() const { return panel()->frame(); }
    std::pair<int32, int32> viewSize() {
        ViewRect r;
        EXPECT_EQ(state->view->getSize(&r), kResultOk);
        return {r.getWidth(), r.getHeight()};
    }

    PeerEnd peer;
    AudioSyncChannel audio;
    ShmAudioRegion region;
    std::unique_ptr<Vst3Session> state;
    std::vector<Frame> events;

private:
    uint32_t callId_ = 0;
};

TEST_F(Vst3EditorWindow, AttachOpensAHiddenPanelWithTheViewInIt) {
    EXPECT_EQ(request(REQ_VIEW_ATTACH).status, 1);
    EXPECT_EQ(panel(), nullptr);
    ASSERT_EQ(request(REQ_VIEW_CREATE).status, 0);
    EXPECT_EQ(panel(), nullptr); // created, attached nowhere yet
    const Frame attach = request(REQ_VIEW_ATTACH);
    ASSERT_EQ(attach.status, 0);
    ViewSizeReply size;
    ASSERT_TRUE(decodeRecord(attach.payload, size));
    EXPECT_EQ(size, (ViewSizeReply{100, 80, true}));

    ASSERT_NE(panel(), nullptr);
    EXPECT_FALSE(panel()->isVisible());
    EXPECT_EQ(panel()->title(), "KL Gain Editor");
    EXPECT_EQ(frame().size.width, 100);
    EXPECT_EQ(frame().size.height, 80);
    // The view went into the panel's content view, as an "NSView".
    FUnknownPtr<fx::IFixtureViewProbe> probe(state->view);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->attachedParent(), static_cast<void*>(panel()->contentView()));
    EXPECT_EQ(probe->attachedParent(), static_cast<void*>(state->window.contentView()));

    // Asking the panel to close sends the event and leaves it open.
    EXPECT_FALSE(panel()->requestClose());
    std::optional<Frame> closed = peer.read();
    ASSERT_TRUE(closed.has_value());
    EXPECT_EQ(closed->word, EVT_EDITOR_CLOSED);
    EXPECT_TRUE(closed->payload.empty());
    EXPECT_NE(panel(), nullptr);

    // Removed: view released, panel gone.
    EXPECT_EQ(request(REQ_VIEW_DESTROY).status, 0);
    EXPECT_EQ(panel(), nullptr);
    EXPECT_EQ(state->view, nullptr);
    const Frame attached = request(REQ_GET_PARAM, {uint8_t(fx::kParamEditorAttached), 0, 0, 0});
    EXPECT_EQ(PayloadReader(attached.payload).readF64(), 0.0);
}

TEST_F(Vst3EditorWindow, SyncFollowsThePlaceholderAndResizesTheView) {
    ASSERT_EQ(request(REQ_VIEW_CREATE).status, 0);
    ASSERT_EQ(request(REQ_VIEW_ATTACH).status, 0);

    ASSERT_EQ(
        requestRecord(REQ_VIEW_SYNC_RECT, ViewSyncRectRequest{100, 200, 400, 300, true, false, 8})
            .status,
        0);
    EXPECT_EQ(frame().origin.x, 100);
    EXPECT_EQ(frame().origin.y, 200);
    EXPECT_EQ(frame().size.width, 400);
    EXPECT_EQ(frame().size.height, 300);
    EXPECT_TRUE(panel()->isVisible());
    EXPECT_EQ(panel()->level(), 8);
    EXPECT_EQ(viewSize(), std::make_pair(400, 300));

    // 8 x 600: show, raise and level only; neither the view nor the panel changes size or place.
    ASSERT_EQ(
        requestRecord(REQ_VIEW_SYNC_RECT, ViewSyncRectRequest{500, 50, 8, 600, false, false, 2})
            .status,
        0);
    EXPECT_FALSE(panel()->isVisible());
    EXPECT_EQ(panel()->level(), 4);
    EXPECT_EQ(frame().origin.x, 100);
    EXPECT_EQ(frame().size.width, 400);
    EXPECT_EQ(frame().size.height, 300);
    EXPECT_EQ(viewSize(), std::make_pair(400, 300));
    ASSERT_EQ(requestRecord(REQ_VIEW_SYNC_RECT, ViewSyncRectRequest{500, 50, 8, 600, true, true, 5})
                  .status,
              0);
    EXPECT_TRUE(panel()->isVisible());
    EXPECT_EQ(panel()->level(), 5);
    EXPECT_EQ(frame().origin.x, 100);
    EXPECT_EQ(viewSize(), std::make_pair(400, 300));
    EXPECT_TRUE(events.empty());
}

TEST_F(Vst3EditorWindow, TheViewsResizeRequestMovesThePanelKeepingItsTopEdge) {
    ASSERT_EQ(request(REQ_VIEW_CREATE).status, 0);
    ASSERT_EQ(request(REQ_VIEW_ATTACH).status, 0);
    ASSERT_EQ(
        requestRecord(REQ_VIEW_SYNC_RECT, ViewSyncRectRequest{100, 200, 400, 300, true, false, 3})
            .status,
        0);

    // The controller moves its editor to the large size through the frame.
    const Frame set = requestRecord(REQ_SET_PARAM, ParamIdValue{fx::kParamEditorSize, 1.0});
    EXPECT_EQ(set.status, 0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].word, EVT_VIEW_RESIZED);
    ViewResizedEvent resized;
    ASSERT_TRUE(decodeRecord(events[0].payload, resized));
    EXPECT_EQ(resized, (ViewResizedEvent{640, 480}));
    EXPECT_EQ(frame().size.width, 640);
    EXPECT_EQ(frame().size.height, 480);
    EXPECT_EQ(frame().origin.x, 100);
    EXPECT_EQ(frame().origin.y + frame().size.height, 500); // top edge kept
    EXPECT_EQ(viewSize(), std::make_pair(640, 480));

    // REQ_VIEW_SET_SIZE sizes view and panel alike.
    const Frame sized = request(REQ_VIEW_SET_SIZE, {0x2C, 0x01, 0, 0, 0xC8, 0, 0, 0}); // 300 x 200
    EXPECT_EQ(sized.status, 0);
    EXPECT_EQ(frame().size.width, 300);
    EXPECT_EQ(frame().size.height, 200);
    EXPECT_EQ(frame().origin.y + frame().size.height, 500);
    EXPECT_EQ(viewSize(), std::make_pair(300, 200));
}

TEST_F(Vst3EditorWindow, ThePlugFrameRefusesAMissingRectangleAndIgnoresTinySizesForThePanel) {
    ASSERT_EQ(request(REQ_VIEW_CREATE).status, 0);
    ASSERT_EQ(request(REQ_VIEW_ATTACH).status, 0);
    BridgePlugFrame* frameObject = state->plugFrame.get();
    ASSERT_NE(frameObject, nullptr);
    EXPECT_EQ(frameObject->resizeView(state->view, nullptr), kInvalidArgument);
    EXPECT_FALSE(peer.read(50).has_value()); // no event

    void* obj = nullptr;
    EXPECT_EQ(frameObject->queryInterface(IPlugFrame::iid, &obj), kResultOk);
    EXPECT_EQ(obj, static_cast<IPlugFrame*>(frameObject));
    static_cast<IPlugFrame*>(obj)->release();
    EXPECT_EQ(frameObject->queryInterface(Vst::IComponentHandler::iid, &obj), kNoInterface);

    // A size below 10 leaves the panel as it is; the view and the plug-in side still hear.
    const cocoa::NSRect before = frame();
    ViewRect tiny(0, 0, 8, 40);
    EXPECT_EQ(frameObject->resizeView(state->view, &tiny), kResultOk);
    EXPECT_EQ(frame().size.width, before.size.width);
    EXPECT_EQ(viewSize(), std::make_pair(8, 40));
    std::optional<Frame> f = peer.read();
    ASSERT_TRUE(f.has_value());
    ViewResizedEvent resized;
    ASSERT_TRUE(decodeRecord(f->payload, resized));
    EXPECT_EQ(resized, (ViewResizedEvent{8, 40}));
    // No view: only the panel follows.
    ViewRect other(10, 20, 410, 320);
    EXPECT_EQ(frameObject->resizeView(nullptr, &other), kResultOk);
    EXPECT_EQ(frame().size.width, 400);
    EXPECT_EQ(frame().size.height, 300);
    EXPECT_EQ(viewSize(), std::make_pair(8, 40));
}

TEST_F(Vst3EditorWindow, TheShutdownReleasesEditorAndPlugin) {
    ASSERT_EQ(request(REQ_VIEW_CREATE).status, 0);
    ASSERT_EQ(request(REQ_VIEW_ATTACH).status, 0);
    ASSERT_NE(panel(), nullptr);
    state->releasePlugin();
    EXPECT_EQ(panel(), nullptr);
    EXPECT_EQ(state->view, nullptr);
    EXPECT_EQ(state->component, nullptr);
    EXPECT_EQ(state->controller, nullptr);
    EXPECT_EQ(state->provider, nullptr);
    // Requests after it find no plug-in and answer with their failure status.
    EXPECT_EQ(request(REQ_INIT).status, -1);
    EXPECT_EQ(request(REQ_VIEW_CREATE).status, 1);
    EXPECT_EQ(request(REQ_GET_STATE).status, 1);
    EXPECT_EQ(request(REQ_SET_ACTIVE, {1}).status, 2);
    EXPECT_EQ(request(REQ_SET_PROCESSING, {1}).status, 2);
    EXPECT_EQ(request(REQ_PING).status, 0);
}

// The same session, for what happens between load and the first block.
class Vst3SessionPools : public Vst3EditorWindow {};

TEST_F(Vst3SessionPools, TheAudioPoolsAreMadeWhenProcessingIsPreparedSizedByTheParameters) {
    // Loaded and answering requests (as for a scan), nothing of the audio path is made yet.
    EXPECT_EQ(request(REQ_INIT).status, 0);
    EXPECT_EQ(state->scratch, nullptr);
    EXPECT_EQ(state->inputEvents.capacity(), 0);
    EXPECT_EQ(state->outputEvents.capacity(), 0);
    EXPECT_EQ(state->inputParamChanges.queueCapacity(), 0);
    EXPECT_EQ(state->outputParamChanges.queueCapacity(), 0);

    Vst3SetupProcessingRequest setup;
    setup.processMode = 0;
    setup.symbolicSampleSize = Vst::kSample32;
    setup.maxSamplesPerBlock = 512;
    setup.sampleRate = 48000;
    ASSERT_EQ(requestRecord(REQ_SETUP_PROCESSING, setup).status, kResultOk);
    ASSERT_EQ(request(REQ_SET_ACTIVE, {1}).status, kResultOk);
    request(REQ_SET_PROCESSING, {1});
    EXPECT_TRUE(state->processDataPrepared);
    ASSERT_NE(state->scratch, nullptr);
    EXPECT_EQ(state->inputEvents.capacity(), kMaxEvents);
    EXPECT_EQ(state->outputEvents.capacity(), kMaxEvents);
    // One queue per parameter and the headroom; every point of a block.
    const int32 queues = fx::kGainFxParamCount + kVst3ParameterQueueHeadroom;
    EXPECT_EQ(state->inputParamChanges.queueCapacity(), queues);
    EXPECT_EQ(state->outputParamChanges.queueCapacity(), queues);
    EXPECT_EQ(state->inputParamChanges.pointCapacity(), vst3::kParameterPointCapacity);
    EXPECT_EQ(state->outputParamChanges.pointCapacity(), vst3::kParameterPointCapacity);

    // Switched off and on again, the same pools serve.
    const Vst3Scratch* scratch = state->scratch.get();
    request(REQ_SET_PROCESSING, {0});
    ASSERT_EQ(request(REQ_SET_ACTIVE, {0}).status, kResultOk);
    ASSERT_EQ(request(REQ_SET_ACTIVE, {1}).status, kResultOk);
    EXPECT_EQ(state->scratch.get(), scratch);
    EXPECT_EQ(state->inputParamChanges.queueCapacity(), queues);
}

std::atomic<uint64_t> gUnitsRegionCounter{1};

// Runs one block as the audio thread does (stateMutex held): 64 frames of 32-bit samples,
// the header describing one stereo bus each way (or none), input slot s holding s + 1 and
// every output slot 9 beforehand.
void runGainBlock(Vst3Session& session, const ShmAudioRegion& region, bool describeBuses) {
    BridgeShmHeader& h = *region.header();
    h.numSamples = 64;
    h.symbolicSampleSize = Vst::kSample32;
    h.numInputBuses = describeBuses ? 1 : 0;
    h.numOutputBuses = describeBuses ? 1 : 0;
    h.inputBusChannels[0] = 2;
    h.outputBusChannels[0] = 2;
    h.inputSilenceFlags = 0;
    h.outputSilenceFlags = 0;
    for (int slot = 0; slot < 2; ++slot) {
        std::fill_n(region.inputSlot<float>(slot), 64, float(slot + 1));
        std::fill_n(region.outputSlot<float>(slot), 64, 9.0f);
    }
    std::lock_guard<SessionStateMutex> lock(session.stateMutex);
    session.processBlock();
}

TEST_F(Vst3SessionPools, BlocksBeforeThePoolsAreSilentAndBlocksAfterThemAreProcessed) {
    ASSERT_TRUE(region.createNext("/klv3u_", gUnitsRegionCounter));
    // Before any set-up: silence, and nothing of the audio path is touched.
    runGainBlock(*state, region, true);
    EXPECT_EQ(region.header()->outputSilenceFlags, ~uint64_t(0));
    EXPECT_EQ(region.outputSlot<float>(0)[0], 0.0f);
    EXPECT_EQ(state->scratch, nullptr);

    // Switched on without REQ_SETUP_PROCESSING (a DAW may skip it): the pools are made for the
    // 32-bit samples a session starts with, and the plug-in gets its blocks.
    ASSERT_EQ(request(REQ_SET_ACTIVE, {1}).status, kResultOk);
    request(REQ_SET_PROCESSING, {1});
    ASSERT_NE(state->scratch, nullptr);
    runGainBlock(*state, region, true);
    for (int slot = 0; slot < 2; ++slot) {
        EXPECT_FLOAT_EQ(region.outputSlot<float>(slot)[63], float(fx::kDefaultGain * (slot + 1)))
            << slot;
    }
    // A header that describes no bus: the plug-in reads the silent input and writes the
    // scratch output of the pools, and the region's outputs stay as they were.
    runGainBlock(*state, region, false);
    EXPECT_EQ(region.outputSlot<float>(0)[0], 9.0f);
    EXPECT_EQ(region.outputSlot<float>(1)[63], 9.0f);

    // After a set-up, blocks go on.
    request(REQ_SET_PROCESSING, {0});
    ASSERT_EQ(request(REQ_SET_ACTIVE, {0}).status, kResultOk);
    Vst3SetupProcessingRequest setup;
    setup.processMode = 0;
    setup.symbolicSampleSize = Vst::kSample32;
    setup.maxSamplesPerBlock = 64;
    setup.sampleRate = 44100;
    ASSERT_EQ(requestRecord(REQ_SETUP_PROCESSING, setup).status, kResultOk);
    ASSERT_EQ(request(REQ_SET_ACTIVE, {1}).status, kResultOk);
    request(REQ_SET_PROCESSING, {1});
    runGainBlock(*state, region, true);
    EXPECT_FLOAT_EQ(region.outputSlot<float>(1)[0], float(fx::kDefaultGain * 2));
}

TEST_F(Vst3SessionPools, APlugInWithoutAControllerGetsEveryQueue) {
    state->controller = nullptr;
    EXPECT_EQ(state->parameterQueueCount(), vst3::kParameterQueueCapacity);
}

// Every COM object the host writes itself answers the ids of its interfaces, each with its
// face and one reference more, and no other id of the SDK.
TEST(Vst3HostUnits, EveryHostObjectAnswersItsInterfacesAndNoOther) {
    using test::ComId;
    using test::ComObjectCase;
    using test::referencesOf;
    PeerEnd peer;
    HostWindowController window;
    IPtr<BridgeComponentHandler> handler = BridgeComponentHandler::create(peer.control);
    IPtr<BridgePlugFrame> frame = BridgePlugFrame::create(peer.control, window);
    IPtr<vst3::ConnectionProxy> proxy = vst3::ConnectionProxy::create(nullptr);
    vst3::EventList events;
    vst3::ParameterChanges changes;
    int32 index = -1;
    Vst::IParamValueQueue* queue = changes.addParameterData(7, index);
    ASSERT_NE(queue, nullptr);

    const std::vector<ComObjectCase> cases = {
        {"component handler",
         static_cast<Vst::IComponentHandler*>(handler.get()),
         true,
         {{"FUnknown", 0}, {"IComponentHandler", 0}, {"IComponentHandler2", 1}},
         {{0, static_cast<Vst::IComponentHandler*>(handler.get())},
          {1, static_cast<Vst::IComponentHandler2*>(handler.get())}}},
        {"plug frame",
         frame.get(),
         true,
         {{"FUnknown", 0}, {"IPlugFrame", 0}},
         {{0, static_cast<IPlugFrame*>(frame.get())}}},
        {"connection proxy",
         proxy.get(),
         true,
         {{"FUnknown", 0}, {"IConnectionPoint", 0}},
         {{0, static_cast<Vst::IConnectionPoint*>(proxy.get())}}},
        {"event list",
         &events,
         false,
         {{"FUnknown", 0}, {"IEventList", 0}},
         {{0, static_cast<Vst::IEventList*>(&events)}}},
        {"parameter changes",
         &changes,
         false,
         {{"FUnknown", 0}, {"IParameterChanges", 0}},
         {{0, static_cast<Vst::IParameterChanges*>(&changes)}}},
        {"parameter value queue",
         queue,
         false,
         {{"FUnknown", 0}, {"IParamValueQueue", 0}},
         {{0, queue}}},
    };
    const std::vector<ComId> ids = test::sdkComIds();
    for (const ComObjectCase& c : cases) {
        test::expectComInterfaces(c, ids);
    }
    // Each object is held by its creator's reference alone again.
    EXPECT_EQ(referencesOf(static_cast<Vst::IComponentHandler*>(handler.get())), 1u);
    EXPECT_EQ(referencesOf(frame.get()), 1u);
    EXPECT_EQ(referencesOf(proxy.get()), 1u);
}

} // namespace
} // namespace kelvarine
