// The VST 3 hosting session's editor requests: the plug-in's "editor" view, its frame, and the
// floating window it is attached to, kept over the plug-in side's placeholder.
#include "core/records/catalogue.h"
#include "host/common/host_event.h"
#include "host/common/request_table.h"
#include "host/vst3/session.h"

#include <algorithm>
#include <cmath>

using namespace Steinberg;

namespace kelvarine {
namespace {

constexpr int32_t kStatusNoView = kResultFalse;

// Each side is raised on its own, so an empty rectangle, as left by a view that fills in no size,
// becomes kMinEditorWidth by kMinEditorHeight.
ViewSizeReply raisedSize(const ViewRect& rect, bool resizable) {
    return ViewSizeReply{std::max(rect.getWidth(), kMinEditorWidth),
                         std::max(rect.getHeight(), kMinEditorHeight), resizable};
}

} // namespace

// Asking again while a view exists makes no second one; it only reports the present size and
// whether the view can be resized.
AnswerTo<ViewCreateRequest> Vst3Session::handle(const Received<ViewCreateRequest>&) {
    if (!controller) {
        return {kStatusNoView};
    }
    if (!view) {
        view = owned(controller->createView(Vst::ViewType::kEditor));
        if (!view) {
            return {kStatusNoView};
        }
        if (!plugFrame) {
            plugFrame = BridgePlugFrame::create(control, window);
        }
        // Set before the view is attached, so that the view already has a frame to ask for
        // resizes.
        view->setFrame(plugFrame);
    }
    ViewRect rect;
    view->getSize(&rect);
    return {kResultOk, raisedSize(rect, view->canResize() == kResultTrue)};
}

AnswerTo<ViewDestroyRequest> Vst3Session::handle(const Received<ViewDestroyRequest>&) {
    // The view has to let go before the window it may be attached to is destroyed.
    releaseView();
    window.destroy();
    return {kResultOk};
}

AnswerTo<ViewSyncRectRequest> Vst3Session::handle(const Received<ViewSyncRectRequest>& in) {
    const ViewSyncRectRequest& sync = in.record; // missing fields read as 0
    const bool wholeRect = in.bytes >= ViewSyncRectRequest::kRectBytes;
    // The view is resized only for a complete rectangle of at least the minimum sides; the window
    // below is synced in either case.
    if (view && wholeRect && sync.width >= kMinSyncSide && sync.height >= kMinSyncSide) {
        const auto width = static_cast<int32>(std::trunc(sync.width));
        const auto height = static_cast<int32>(std::trunc(sync.height));
        ViewRect current;
        view->getSize(&current);
        // A sync that only moves the window, or changes less than a whole unit (640.0 and 640.9
        // both truncate to 640), causes no onSize call.
        if ((current.getWidth() != width || current.getHeight() != height) &&
            view->canResize() == kResultTrue) {
            ViewRect rect(0, 0, width, height);
            view->onSize(&rect);
        }
    }
    window.syncRect(sync.x, sync.y, sync.width, sync.height, sync.show, sync.raise,
                    sync.windowLevel);
    return {kResultOk};
}

AnswerTo<Vst3ViewSetSizeRequest> Vst3Session::handle(const Received<Vst3ViewSetSizeRequest>& in) {
    if (!view) {
        return {kStatusNoView};
    }
    ViewRect rect(0, 0, in.record.width, in.record.height);
    // The view may rewrite rect here, and the outcome drives all that follows: if 500 x 300
    // becomes 600 x 300, the view, the window and the reply all get 600 x 300.
    view->checkSizeConstraint(&rect);
    view->onSize(&rect);
    window.resizeContent(rect.getWidth(), rect.getHeight());
    return {kResultOk, Vst3ViewSize{rect.getWidth(), rect.getHeight()}};
}

AnswerTo<Vst3ViewGetSizeRequest> Vst3Session::handle(const Received<Vst3ViewGetSizeRequest>&) {
    if (!view) {
        return {kStatusNoView, Vst3ViewSize{0, 0}};
    }
    ViewRect rect;
    const tresult result = view->getSize(&rect);
    return {result, Vst3ViewSize{rect.getWidth(), rect.getHeight()}};
}

AnswerTo<ViewAttachRequest> Vst3Session::handle(const Received<ViewAttachRequest>&) {
    if (!view) {
        return {kStatusNoView};
    }
    if (viewAttached) {
        // Attached again: it leaves the old window first.
        view->removed();
        viewAttached = false;
    }
    ViewRect rect;
    view->getSize(&rect);
    const ViewSizeReply initial = raisedSize(rect, false);
    // The window comes first because attached() needs its content view. The callback captures this
    // session, so it must not run once the session is gone.
    cocoa::NSView* content = window.create(initial.width, initial.height, pluginName,
                                           [this] { sendHostEvent(control, EditorClosedEvent{}); });
    const tresult result = view->attached(content, kPlatformTypeNSView);
    if (result != kResultOk) {
        // viewAttached is still false and the view is kept, so the request can be repeated.
        window.destroy();
        return {result};
    }
    viewAttached = true;
    // Read again because the view may have changed its size while it was being attached.
    view->getSize(&rect);
    const ViewSizeReply size = raisedSize(rect, view->canResize() == kResultTrue);
    window.resizeContent(size.width, size.height);
    // Hidden until the next REQ_VIEW_SYNC_RECT shows it.
    return {kResultOk, size};
}

} // namespace kelvarine
