// The editor: createView of BridgeVst3Plugin and BridgeVst3PlugView, the placeholder in the
// DAW's editor area with the host's panel kept over it.
#include "plugins/vst3/plug_view.h"

#include "plugins/vst3/bridge_plugin.h"

#include <cstring>

namespace kelvarine {

using namespace Steinberg;

namespace {

constexpr const char* kEditorViewName = "editor";

bool isNSView(FIDString type) {
    return type != nullptr && std::strcmp(type, kPlatformTypeNSView) == 0;
}

} // namespace

// Gives a view for the name "editor" alone, and only after the host has answered
// ViewCreateRequest, so a null name, a lost host or a failed request yields null.
IPlugView* PLUGIN_API BridgeVst3Plugin::createView(FIDString name) {
    serviceMainQueue();
    if (name == nullptr || std::strcmp(name, kEditorViewName) != 0 || !host_.isConnected()) {
        return nullptr;
    }
    const auto answer = send(ViewCreateRequest{});
    if (!answer.ok()) {
        return nullptr;
    }
    // An answer that is ok but incomplete carries no usable size, so the view starts at a fixed
    // 500 x 350 until the attach reply or getSize brings a real one.
    const ViewSizeReply size = answer.complete ? answer.reply : ViewSizeReply{500, 350, false};
    auto* view = new BridgeVst3PlugView(this, alive_, size.width, size.height, size.resizable);
    // A plain pointer with no reference added; the view's release() clears it again when the last
    // reference goes.
    currentView_ = view;
    return view;
}

BridgeVst3PlugView::BridgeVst3PlugView(BridgeVst3Plugin* plugin,
                                       std::shared_ptr<std::atomic<bool>> alive, int32_t width,
                                       int32_t height, bool resizable)
    : plugin_(plugin), alive_(std::move(alive)), rect_(0, 0, width, height), resizable_(resizable) {
}

BridgeVst3PlugView::~BridgeVst3PlugView() = default;

// The order of the tests matters: plugin_ is a raw pointer, so alive_ has to be read before
// anything is called through it.
bool BridgeVst3PlugView::linked() const {
    return alive_->load() && plugin_ != nullptr && plugin_->hostConnected();
}

tresult PLUGIN_API BridgeVst3PlugView::queryInterface(const TUID iid, void** obj) {
    if (obj == nullptr) {
        return kInvalidArgument;
    }
    QUERY_INTERFACE(iid, obj, FUnknown::iid, IPlugView)
    QUERY_INTERFACE(iid, obj, IPlugView::iid, IPlugView)
    *obj = nullptr;
    return kNoInterface;
}

uint32 PLUGIN_API BridgeVst3PlugView::addRef() {
    return refs_.add();
}

// The last release runs removed() first, so the run loop, the dock and the host's view are let go
// even when the DAW never called it. The plug-in's current view is cleared only if it is still
// this one, because a later createView may have put another there.
uint32 PLUGIN_API BridgeVst3PlugView::release() {
    const uint32 left = refs_.drop();
    if (left == 0) {
        removed();
        if (alive_->load() && plugin_->currentView() == this) {
            plugin_->setCurrentView(nullptr);
        }
        delete this;
    }
    return left;
}

tresult PLUGIN_API BridgeVst3PlugView::isPlatformTypeSupported(FIDString type) {
    return isNSView(type) ? kResultTrue : kResultFalse;
}

// A request that fails returns before the dock is attached and before isAttached_ is set, so a
// later removed() has nothing to undo. An incomplete answer keeps the size known so far.
tresult PLUGIN_API BridgeVst3PlugView::attached(void* parent, FIDString type) {
    if (!isNSView(type) || !linked()) {
        return kResultFalse;
    }
    parent_ = parent;
    const auto answer = plugin_->send(ViewAttachRequest{});
    if (!answer.ok()) {
        return kResultFalse;
    }
    if (answer.complete) {
        rect_ = ViewRect(0, 0, answer.reply.width, answer.reply.height);
        resizable_ = answer.reply.resizable;
    }
    // The restart re-attaches the dock view: the view is held while it runs.
    auto restart = [view = this] {
        view->addRef();
        view->restartHost();
        view->release();
    };
    plugin_->attachDock(dock_, parent, rect_.right - rect_.left, rect_.bottom - rect_.top,
                        std::move(restart));
    isAttached_ = true;
    runLoop_.attach(frame_);
    return kResultOk;
}

// parent_ is null until the first attached(), so a view that was never shown cannot start a
// restart.
void BridgeVst3PlugView::restartHost() {
    if (!alive_->load() || parent_ == nullptr) {
        return;
    }
    // A failed start leaves the error text and "Restart Plugin"; a new host lost during the
    // replay shows its loss; one that took it opens the editor again (reopenAfterRestart).
    plugin_->restart();
}

// A new host process knows nothing of this view, so ViewCreateRequest has to succeed before
// attached() runs again with the kept parent. The size in the create reply is not read, as the
// attach reply brings its own.
void BridgeVst3PlugView::reopenAfterRestart() {
    if (!alive_->load() || parent_ == nullptr ||
        !plugin_->send(ViewCreateRequest{}, kDefaultTimeoutMs).ok()) {
        return;
    }
    dock_.setStatusText(kDockBridgedText, false);
    attached(parent_, kPlatformTypeNSView);
}

// The flag makes a second call harmless, which release() relies on. The run loop and dock are
// detached without a host too; only the request needs the link.
tresult PLUGIN_API BridgeVst3PlugView::removed() {
    if (!isAttached_) {
        return kResultOk;
    }
    isAttached_ = false;
    runLoop_.detach();
    dock_.detach();
    if (linked()) {
        plugin_->send(ViewDestroyRequest{});
    }
    return kResultOk;
}

tresult PLUGIN_API BridgeVst3PlugView::onWheel(float /*distance*/) {
    return kResultFalse;
}

tresult PLUGIN_API BridgeVst3PlugView::onKeyDown(char16, int16, int16) {
    return kResultFalse;
}

tresult PLUGIN_API BridgeVst3PlugView::onKeyUp(char16, int16, int16) {
    return kResultFalse;
}

// Asks the host each time and takes only a complete answer with both sides above zero. Otherwise
// the last known rectangle is returned, so a reply of 0 x 0 leaves 500 x 350 as it was.
tresult PLUGIN_API BridgeVst3PlugView::getSize(ViewRect* size) {
    if (size == nullptr) {
        return kInvalidArgument;
    }
    if (linked()) {
        const auto answer = plugin_->send(Vst3ViewGetSizeRequest{});
        const Vst3ViewSize& got = answer.reply;
        if (answer.ok() && answer.complete && got.width > 0 && got.height > 0) {
            rect_ = ViewRect(0, 0, got.width, got.height);
        }
    }
    *size = rect_;
    return kResultOk;
}

// Keeps the DAW's rectangle with its origin but passes on only the extent: (10, 20, 810, 620)
// reaches the host and the dock as 800 x 600. The host is told only while attached; the dock is
// resized either way.
tresult PLUGIN_API BridgeVst3PlugView::onSize(ViewRect* newSize) {
    if (newSize == nullptr) {
        return kInvalidArgument;
    }
    rect_ = *newSize;
    const int32_t width = rect_.right - rect_.left;
    const int32_t height = rect_.bottom - rect_.top;
    if (isAttached_ && linked()) {
        plugin_->send(Vst3ViewSetSizeRequest{{width, height}});
    }
    dock_.resize(width, height);
    return kResultOk;
}

tresult PLUGIN_API BridgeVst3PlugView::onFocus(TBool state) {
    if (state) {
        dock_.forceSync(true);
    }
    return kResultOk;
}

// The frame may come before or after attached(); whichever call is second gives the run loop the
// frame.
tresult PLUGIN_API BridgeVst3PlugView::setFrame(IPlugFrame* frame) {
    frame_ = frame;
    if (isAttached_) {
        runLoop_.attach(frame_);
    }
    return kResultOk;
}

tresult PLUGIN_API BridgeVst3PlugView::canResize() {
    return resizable_ ? kResultTrue : kResultFalse;
}

// A view of fixed size overwrites the DAW's proposal with its current rectangle; a resizable one
// accepts every proposal unchanged, without asking the host.
tresult PLUGIN_API BridgeVst3PlugView::checkSizeConstraint(ViewRect* rect) {
    if (rect == nullptr) {
        return kInvalidArgument;
    }
    if (!resizable_) {
        *rect = rect_;
    }
    return kResultOk;
}

// rect_ is set before resizeView because its address is what the DAW is handed. Without a frame
// only the stored size and the dock change.
void BridgeVst3PlugView::hostResized(int32_t width, int32_t height) {
    rect_ = ViewRect(0, 0, width, height);
    if (frame_ != nullptr) {
        frame_->resizeView(this, &rect_);
    }
    dock_.resize(width, height);
}

void BridgeVst3PlugView::showHostFailure(const char* text) {
    dock_.setStatusText(text, true);
}

} // namespace kelvarine
