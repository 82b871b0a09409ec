// RackSession's hosted editor: the view requests (REQ_VIEW_CREATE, REQ_VIEW_ATTACH,
// REQ_VIEW_DESTROY, REQ_VIEW_SYNC_RECT) and the host events the rack view hears of.
#include "rack/common/rack_session.h"

#include "core/records/catalogue.h"
#include "plugins/common/host_numbers.h"

namespace kelvarine {
namespace {

// The smallest side accepted in a resize event: 49 by 600 is dropped, 50 by 50 goes through.
constexpr int32_t kMinRemoteViewSide = 50;

} // namespace

// The state lock is held across the whole exchange with the host, so other users of that lock wait
// for the answer. With no host or a failed answer, width and height keep the caller's values.
template <class Request> bool RackSession::viewRequest(int32_t& width, int32_t& height) {
    std::lock_guard lock(stateMtx_);
    if (!host_.isConnected()) {
        return false;
    }
    const auto answer = host_.send(Request{});
    if (!answer.ok()) {
        return false;
    }
    // A reply without both numbers gives what it holds (missing ones 0) and fails.
    width = clampedEditorSide(answer.reply.width);
    height = clampedEditorSide(answer.reply.height);
    // Two 32-bit numbers take 8 bytes.
    return answer.payloadBytes >= 8;
}

bool RackSession::createRemoteView(int32_t& width, int32_t& height) {
    return viewRequest<ViewCreateRequest>(width, height);
}

bool RackSession::attachRemoteView(int32_t& width, int32_t& height) {
    return viewRequest<ViewAttachRequest>(width, height);
}

void RackSession::destroyRemoteView() {
    std::lock_guard lock(stateMtx_);
    if (host_.isConnected()) {
        ask(ViewDestroyRequest{});
    }
}

void RackSession::syncRemoteView(double x, double y, double width, double height, bool show,
                                 bool raise, int32_t level) {
    // The record is built before the lock is taken, as it needs nothing from the session.
    const ViewSyncRectRequest rect{x, y, width, height, show, raise, level};
    std::lock_guard lock(stateMtx_);
    if (host_.isConnected()) {
        ask(rect);
    }
}

void RackSession::handleHostEvent(uint32_t eventId, const std::vector<uint8_t>& payload) {
    switch (eventId) {
    // These four events end in the same notification, which carries no detail of what changed;
    // their payload is not read.
    case EVT_PERFORM_EDIT:
    case EVT_END_EDIT:
    case EVT_UPDATE_DISPLAY:
    case EVT_PROPERTY_CHANGED: {
        // The callback is copied under the lock and called after its release. stateMtx_ is not
        // recursive, so a callback that came back for saveEnvelope() or hostedParamValues() would
        // otherwise deadlock.
        ChangedCallback changed;
        {
            std::lock_guard lock(stateMtx_);
            changed = onChanged_;
        }
        if (changed) {
            changed();
        }
        break;
    }
    case EVT_VIEW_RESIZED: {
        if (payload.size() < 8) {
            return;
        }
        ViewResizedEvent size;
        decodeRecord(payload, size);
        // Tested on the numbers as the host sent them, before clamping can alter them. One short
        // side is enough to drop the event, and the rack view then hears nothing.
        if (size.width < kMinRemoteViewSide || size.height < kMinRemoteViewSide) {
            return;
        }
        size.width = clampedEditorSide(size.width);
        size.height = clampedEditorSide(size.height);
        RemoteResizeCallback resize;
        {
            std::lock_guard lock(stateMtx_);
            resize = onRemoteResize_;
        }
        if (resize) {
            resize(size.width, size.height);
        }
        break;
    }
    default:
        break;
    }
}

} // namespace kelvarine
