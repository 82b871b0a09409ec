// The VST 3 hosting session's editor requests: the plug-in's "editor" view, its frame, and the
// floating window it is attached to, kept over the plug-in side's placeholder.
#include "core/message_records.h"
#include "core/messages.h"
#include "host/vst3/session.h"

#include <algorithm>
#include <cmath>

using namespace Steinberg;

namespace kelvarine {
namespace {

constexpr int32_t kMinEditorWidth = 100;
constexpr int32_t kMinEditorHeight = 80;
// The smallest rectangle a sync applies to the view and the window.
constexpr double kMinSyncSide = 10;
// Bytes of the rectangle of REQ_VIEW_SYNC_RECT (four f64).
constexpr std::size_t kSyncRectBytes = 32;
constexpr int32_t kStatusNoView = kResultFalse;

ViewSizeReply raisedSize(const ViewRect& rect, bool resizable) {
    return ViewSizeReply{std::max(rect.getWidth(), kMinEditorWidth),
                         std::max(rect.getHeight(), kMinEditorHeight), resizable};
}

} // namespace

int32_t Vst3HostState::viewCreate(PayloadWriter& reply) {
    if (!controller) {
        return kStatusNoView;
    }
    if (!view) {
        view = owned(controller->createView(Vst::ViewType::kEditor));
        if (!view) {
            return kStatusNoView;
        }
        if (!plugFrame) {
            plugFrame = BridgePlugFrame::create(control, window);
        }
        view->setFrame(plugFrame);
    }
    ViewRect rect;
    view->getSize(&rect);
    writeRecord(reply, raisedSize(rect, view->canResize() == kResultTrue));
    return kResultOk;
}

int32_t Vst3HostState::viewDestroy() {
    releaseView();
    window.destroy();
    return kResultOk;
}

int32_t Vst3HostState::viewSyncRect(const std::vector<uint8_t>& payload) {
    ViewSyncRect sync;
    PayloadReader rd(payload);
    readRecord(rd, sync); // missing fields read as 0
    const bool wholeRect = payload.size() >= kSyncRectBytes;
    if (view && wholeRect && sync.width >= kMinSyncSide && sync.height >= kMinSyncSide) {
        const auto width = static_cast<int32>(std::trunc(sync.width));
        const auto height = static_cast<int32>(std::trunc(sync.height));
        ViewRect current;
        view->getSize(&current);
        if ((current.getWidth() != width || current.getHeight() != height) &&
            view->canResize() == kResultTrue) {
            ViewRect rect(0, 0, width, height);
            view->onSize(&rect);
        }
    }
    window.syncRect(sync.x, sync.y, sync.width, sync.height, sync.show, sync.raise,
                    sync.windowLevel);
    return kResultOk;
}

int32_t Vst3HostState::viewSetSize(const std::vector<uint8_t>& payload, PayloadWriter& reply) {
    if (!view) {
        return kStatusNoView;
    }
    PayloadReader rd(payload);
    const int32_t width = rd.readI32();
    const int32_t height = rd.readI32();
    ViewRect rect(0, 0, width, height);
    view->checkSizeConstraint(&rect);
    view->onSize(&rect);
    window.resizeContent(rect.getWidth(), rect.getHeight());
    reply.writeI32(rect.getWidth());
    reply.writeI32(rect.getHeight());
    return kResultOk;
}

int32_t Vst3HostState::viewGetSize(PayloadWriter& reply) {
    if (!view) {
        reply.writeI32(0);
        reply.writeI32(0);
        return kStatusNoView;
    }
    ViewRect rect;
    const tresult result = view->getSize(&rect);
    reply.writeI32(rect.getWidth());
    reply.writeI32(rect.getHeight());
    return result;
}

int32_t Vst3HostState::viewAttach(PayloadWriter& reply) {
    if (!view) {
        return kStatusNoView;
    }
    if (viewAttached) {
        // Attached again: it leaves the old window first.
        view->removed();
        viewAttached = false;
    }
    ViewRect rect;
    view->getSize(&rect);
    const ViewSizeReply initial = raisedSize(rect, false);
    cocoa::NSView* content = window.create(initial.width, initial.height, pluginName,
                                           [this] { control.sendEvent(EVT_EDITOR_CLOSED, {}); });
    const tresult result = view->attached(content, kPlatformTypeNSView);
    if (result != kResultOk) {
        window.destroy();
        return result;
    }
    viewAttached = true;
    view->getSize(&rect);
    const ViewSizeReply size = raisedSize(rect, view->canResize() == kResultTrue);
    window.resizeContent(size.width, size.height);
    // Hidden until the next REQ_VIEW_SYNC_RECT shows it.
    writeRecord(reply, size);
    return kResultOk;
}

} // namespace kelvarine
