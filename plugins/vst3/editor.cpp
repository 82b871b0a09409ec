// The editor: createView of BridgeVst3Plugin and BridgeVst3PlugView, the placeholder in the
// DAW's editor area with the host's panel kept over it.
#include "plugins/vst3/plug_view.h"

#include "core/message_records.h"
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

IPlugView* PLUGIN_API BridgeVst3Plugin::createView(FIDString name) {
    serviceMainQueue();
    if (name == nullptr || std::strcmp(name, kEditorViewName) != 0 || !link_.control.isConnected())
        return nullptr;
    std::vector<uint8_t> reply;
    int32_t status = 0;
    if (!request(REQ_VIEW_CREATE, {}, reply, status) || status != 0)
        return nullptr;
    ViewSizeReply size{500, 350, false};
    if (reply.size() >= 9)
        decodeRecord(reply, size);
    auto* view = new BridgeVst3PlugView(this, alive_, size.width, size.height, size.resizable);
    currentView_ = view;
    return view;
}

BridgeVst3PlugView::BridgeVst3PlugView(BridgeVst3Plugin* plugin,
                                       std::shared_ptr<std::atomic<bool>> alive, int32_t width,
                                       int32_t height, bool resizable)
    : plugin_(plugin), alive_(std::move(alive)), rect_(0, 0, width, height), resizable_(resizable) {
}

BridgeVst3PlugView::~BridgeVst3PlugView() = default;

bool BridgeVst3PlugView::linked() const {
    return alive_->load() && plugin_ != nullptr && plugin_->hostConnected();
}

tresult PLUGIN_API BridgeVst3PlugView::queryInterface(const TUID iid, void** obj) {
    if (obj == nullptr)
        return kInvalidArgument;
    if (FUnknownPrivate::iidEqual(iid, FUnknown::iid) ||
        FUnknownPrivate::iidEqual(iid, IPlugView::iid)) {
        addRef();
        *obj = static_cast<IPlugView*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

uint32 PLUGIN_API BridgeVst3PlugView::addRef() {
    return static_cast<uint32>(++refCount_);
}

uint32 PLUGIN_API BridgeVst3PlugView::release() {
    const int32_t left = --refCount_;
    if (left == 0) {
        removed();
        if (alive_->load() && plugin_->currentView() == this)
            plugin_->setCurrentView(nullptr);
        delete this;
    }
    return static_cast<uint32>(left);
}

tresult PLUGIN_API BridgeVst3PlugView::isPlatformTypeSupported(FIDString type) {
    return isNSView(type) ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API BridgeVst3PlugView::attached(void* parent, FIDString type) {
    if (!isNSView(type) || !linked())
        return kResultFalse;
    parent_ = parent;
    std::vector<uint8_t> reply;
    int32_t status = 0;
    if (!plugin_->request(REQ_VIEW_ATTACH, {}, reply, status) || status != 0)
        return kResultFalse;
    if (reply.size() >= 9) {
        ViewSizeReply size;
        decodeRecord(reply, size);
        rect_ = ViewRect(0, 0, size.width, size.height);
        resizable_ = size.resizable;
    }
    // Both callbacks hold the view and a share of the instance's flag.
    BridgeVst3Plugin* plugin = plugin_;
    std::shared_ptr<std::atomic<bool>> alive = alive_;
    auto sync = [plugin, alive](double x, double y, double width, double height, bool show,
                                bool raise, int level) {
        if (!alive->load() || !plugin->hostConnected())
            return;
        std::vector<uint8_t> ignored;
        int32_t status = 0;
        plugin->request(REQ_VIEW_SYNC_RECT,
                        encodeRecord(ViewSyncRect{x, y, width, height, show, raise, level}),
                        ignored, status);
    };
    auto restart = [this, alive] {
        // The restart re-attaches the dock view, which destroys this function: run from copies.
        BridgeVst3PlugView* view = this;
        std::shared_ptr<std::atomic<bool>> keep = alive;
        if (!keep->load())
            return;
        view->addRef();
        view->restartHost();
        view->release();
    };
    dock_.attach(parent, rect_.right - rect_.left, rect_.bottom - rect_.top, plugin_->hostPid(),
                 plugin_->manifest().pluginName, std::move(sync), std::move(restart));
    isAttached_ = true;
    return kResultOk;
}

void BridgeVst3PlugView::restartHost() {
    if (!alive_->load() || parent_ == nullptr)
        return;
    if (!plugin_->restart())
        return; // the error text and "Restart Plugin" stay
    std::vector<uint8_t> reply;
    int32_t status = 0;
    if (!plugin_->request(REQ_VIEW_CREATE, {}, reply, status, kDefaultTimeoutMs) || status != 0)
        return;
    dock_.setStatusText(kDockBridgedText, false);
    attached(parent_, kPlatformTypeNSView);
}

tresult PLUGIN_API BridgeVst3PlugView::removed() {
    if (!isAttached_)
        return kResultOk;
    isAttached_ = false;
    dock_.detach();
    if (linked()) {
        std::vector<uint8_t> ignored;
        int32_t status = 0;
        plugin_->request(REQ_VIEW_DESTROY, {}, ignored, status);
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

tresult PLUGIN_API BridgeVst3PlugView::getSize(ViewRect* size) {
    if (size == nullptr)
        return kInvalidArgument;
    if (linked()) {
        std::vector<uint8_t> reply;
        int32_t status = 0;
        if (plugin_->request(REQ_VIEW_GET_SIZE, {}, reply, status) && status == 0 &&
            reply.size() >= 8) {
            PayloadReader r(reply);
            const int32_t width = r.readI32();
            const int32_t height = r.readI32();
            if (width > 0 && height > 0)
                rect_ = ViewRect(0, 0, width, height);
        }
    }
    *size = rect_;
    return kResultOk;
}

tresult PLUGIN_API BridgeVst3PlugView::onSize(ViewRect* newSize) {
    if (newSize == nullptr)
        return kInvalidArgument;
    rect_ = *newSize;
    const int32_t width = rect_.right - rect_.left;
    const int32_t height = rect_.bottom - rect_.top;
    if (isAttached_ && linked()) {
        PayloadWriter w;
        w.writeI32(width);
        w.writeI32(height);
        std::vector<uint8_t> ignored;
        int32_t status = 0;
        plugin_->request(REQ_VIEW_SET_SIZE, w.take(), ignored, status);
    }
    dock_.resize(width, height);
    return kResultOk;
}

tresult PLUGIN_API BridgeVst3PlugView::onFocus(TBool state) {
    if (state)
        dock_.forceSync(true);
    return kResultOk;
}

tresult PLUGIN_API BridgeVst3PlugView::setFrame(IPlugFrame* frame) {
    frame_ = frame;
    return kResultOk;
}

tresult PLUGIN_API BridgeVst3PlugView::canResize() {
    return resizable_ ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API BridgeVst3PlugView::checkSizeConstraint(ViewRect* rect) {
    if (rect == nullptr)
        return kInvalidArgument;
    if (!resizable_)
        *rect = rect_;
    return kResultOk;
}

void BridgeVst3PlugView::hostResized(int32_t width, int32_t height) {
    rect_ = ViewRect(0, 0, width, height);
    if (frame_ != nullptr)
        frame_->resizeView(this, &rect_);
    dock_.resize(width, height);
}

void BridgeVst3PlugView::showHostFailure(const char* text) {
    dock_.setStatusText(text, true);
}

} // namespace kelvarine
