// The Audio Unit's Cocoa view over the real host: made by the unit's view factory
// (REQ_VIEW_CREATE), shown in the host's panel (REQ_VIEW_ATTACH) with its frame changes
// forwarded, taken down (REQ_VIEW_DESTROY), and the messages when the factory or the view is
// missing.
#include "tests/host/au/au_host_support.h"

#include <algorithm>

namespace kelvarine::test::auhost {
namespace {

class AuView : public AuHostTest {};

int countResized(const std::vector<HostEvent>& events) {
    return int(std::count_if(events.begin(), events.end(),
                             [](const HostEvent& e) { return e.id == EVT_VIEW_RESIZED; }));
}

ViewSizeReply sizeOf(const HostAnswer<ViewSizeReply>& r) {
    EXPECT_TRUE(r.ok() && r.complete);
    return r.reply;
}

TEST_F(AuView, CreateAttachAndResize) {
    ASSERT_TRUE(launchEffect());
    EXPECT_EQ(host.viewAttach().status, -1) << "no view before REQ_VIEW_CREATE";

    const ViewSizeReply created = sizeOf(host.viewCreate());
    EXPECT_EQ(created, (ViewSizeReply{fx::kViewWidth, fx::kViewHeight, false}));
    EXPECT_EQ(sizeOf(host.viewCreate()), created) << "the same view again";

    const ViewSizeReply attached = sizeOf(host.viewAttach());
    EXPECT_EQ(attached, created);
    EXPECT_TRUE(host.viewSyncRect({300, 200, 420, 260, true, false, 3}).ok());

    // The unit resizes its view: the host follows and tells the plug-in side.
    ASSERT_TRUE(host.setParam(fx::kParamTrigger, fx::kTriggerResizeView).ok());
    auto resized = nextEvent(EVT_VIEW_RESIZED);
    ASSERT_TRUE(resized.has_value());
    ViewResizedEvent r;
    ASSERT_TRUE(decodeRecord(resized->payload, r));
    EXPECT_EQ(r, (ViewResizedEvent{fx::kResizedViewWidth, fx::kResizedViewHeight}));
    EXPECT_EQ(sizeOf(host.viewCreate()),
              (ViewSizeReply{fx::kResizedViewWidth, fx::kResizedViewHeight, false}));

    // Below 50 x 50 nothing is sent. The frame observer runs while the request is handled,
    // so its event would have come before the answer.
    ASSERT_TRUE(host.setParam(fx::kParamTrigger, fx::kTriggerShrinkView).ok());
    EXPECT_EQ(countResized(host.takeEvents()), 0);
    // Request 18 reports the small view raised to the minimum size.
    EXPECT_EQ(sizeOf(host.viewCreate()), (ViewSizeReply{100, 80, false}));
    ASSERT_TRUE(host.setParam(fx::kParamTrigger, fx::kTriggerResizeView).ok());
    resized = nextEvent(EVT_VIEW_RESIZED);
    ASSERT_TRUE(resized.has_value());
    ASSERT_TRUE(decodeRecord(resized->payload, r));
    EXPECT_EQ(r, (ViewResizedEvent{fx::kResizedViewWidth, fx::kResizedViewHeight}));

    // Destroyed: the view is gone, so showing it needs REQ_VIEW_CREATE again.
    EXPECT_TRUE(host.viewDestroy().ok());
    EXPECT_EQ(host.viewAttach().status, -1);
    EXPECT_TRUE(host.viewDestroy().ok()) << "also without a view";
    EXPECT_EQ(sizeOf(host.viewCreate()), created) << "a new view";
    EXPECT_EQ(sizeOf(host.viewAttach()), created);
    EXPECT_EQ(exitCodeOf(host.shutdown()), 0) << "shutdown with the view shown";
}

TEST_F(AuView, AttachingTwiceReplacesTheWindowAndKeepsOneObserver) {
    ASSERT_TRUE(launchEffect());
    ASSERT_TRUE(host.viewCreate().ok());
    ASSERT_TRUE(host.viewAttach().ok());
    ASSERT_TRUE(host.viewAttach().ok());
    ASSERT_TRUE(host.setParam(fx::kParamTrigger, fx::kTriggerResizeView).ok());
    // Sent while the request was handled, before its answer.
    EXPECT_EQ(countResized(host.takeEvents()), 1) << "one frame change, one event";
}

TEST_F(AuView, MissingFactoryClassPrintsItsPiecesAndAnswersMinusOne) {
    StderrCapture capture;
    ASSERT_TRUE(launch(fx::kOddCodesBundle));
    EXPECT_TRUE(init.hasCocoaView) << "the property is there; its class is not";
    const HostAnswer<ViewSizeReply> r = host.viewCreate();
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.payloadBytes, 0u);
    EXPECT_EQ(host.viewAttach().status, -1);
    ASSERT_EQ(exitCodeOf(host.shutdown()), 0);
    capture.restore();
    const std::string text = capture.text();
    const std::string head = "KelvarineHost AU: CocoaUI factoryCls invalid (nil) bundle=";
    const std::string tail =
        std::string("KLAUFixtureOddCodes.component cls=") + fx::kMissingViewFactoryClass + "\n";
    ASSERT_EQ(text.rfind(head, 0), 0u) << text;
    ASSERT_GE(text.size(), head.size() + tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

TEST_F(AuView, CocoaPropertyWithoutAClassNameIsRefusedQuietly) {
    StderrCapture capture;
    ASSERT_TRUE(launchEffect(classIdOf(fx::kEffectType, fx::kEffect2Subtype, fx::kManufacturer)));
    EXPECT_EQ(host.viewCreate().status, -1);
    ASSERT_EQ(exitCodeOf(host.shutdown()), 0);
    capture.restore();
    EXPECT_EQ(capture.text(), "");
}

TEST_F(AuView, InstrumentViewToo) {
    ASSERT_TRUE(launchSynth());
    EXPECT_EQ(sizeOf(host.viewCreate()), (ViewSizeReply{fx::kViewWidth, fx::kViewHeight, false}));
    EXPECT_TRUE(host.viewAttach().ok());
    EXPECT_EQ(exitCodeOf(host.closeControlAndWait()), 0);
}

} // namespace
} // namespace kelvarine::test::auhost
