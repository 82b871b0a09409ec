/*
 * Answers a hosted editor's resize request by passing one size to the window, then the view, then
 * the control channel, and deletes itself when its last reference is released.
 */
#include "host/vst3/plug_frame.h"

#include "core/records/common_records.h"
#include "host/common/host_event.h"

using namespace Steinberg;

namespace kelvarine {

IPtr<BridgePlugFrame> BridgePlugFrame::create(ControlChannel& control,
                                              HostWindowController& window) {
    // Starts with the one reference that owned() takes over.
    return owned(new BridgePlugFrame(control, window));
}

tresult PLUGIN_API BridgePlugFrame::queryInterface(const TUID iid, void** obj) {
    if (obj == nullptr) {
        return kInvalidArgument;
    }
    // The macro returns from the method on a match, after adding a reference, so the null below is
    // reached when neither id fits.
    QUERY_INTERFACE(iid, obj, FUnknown::iid, IPlugFrame)
    QUERY_INTERFACE(iid, obj, IPlugFrame::iid, IPlugFrame)
    *obj = nullptr;
    return kNoInterface;
}

uint32 PLUGIN_API BridgePlugFrame::addRef() {
    return refs_.add();
}

uint32 PLUGIN_API BridgePlugFrame::release() {
    // Kept in a local because the members are gone after the delete.
    const uint32 left = refs_.drop();
    if (left == 0) {
        delete this;
    }
    return left;
}

tresult PLUGIN_API BridgePlugFrame::resizeView(IPlugView* view, ViewRect* newSize) {
    if (newSize == nullptr) {
        return kInvalidArgument;
    }
    // Only the extent counts: a rectangle from left 10 to right 650 gives 640, passed on as 0 to
    // 640.
    const int32 width = newSize->right - newSize->left;
    const int32 height = newSize->bottom - newSize->top;
    window_.resizeContent(width, height);
    if (view != nullptr) {
        ViewRect applied(0, 0, width, height);
        view->onSize(&applied);
    }
    sendHostEvent(control_, ViewResizedEvent{width, height});
    return kResultOk;
}

} // namespace kelvarine
