// BridgeVst2Plugin's editor: the placeholder of the dock view in the DAW's editor area, with
// the host's panel kept over it, and "Restart Plugin" (main thread).
#include "plugins/vst2/bridge_plugin.h"

#include "core/messages.h"

#include <algorithm>

namespace kelvarine {

// The size of a REQ_VIEW_CREATE or REQ_VIEW_ATTACH answer; the resizable flag is not needed.
bool BridgeVst2Plugin::readEditorSize(const HostAnswer<ViewSizeReply>& answer) {
    if (!answer.ok() || answer.payloadBytes < 8)
        return false;
    const ViewSizeReply& size = answer.reply;
    if (size.width <= 0 || size.height <= 0)
        return false;
    editorRect_ =
        ERect{0, 0, VstInt16(std::min(size.height, 32767)), VstInt16(std::min(size.width, 32767))};
    return true;
}

VstIntPtr BridgeVst2Plugin::openEditor(void* parent) {
    if (parent == nullptr || !ensureHostStarted())
        return 0;
    editorParent_ = parent;
    const auto answer = send(ViewAttachRequest{});
    if (!answer.ok())
        return 0;
    readEditorSize(answer);
    attachDock();
    return 1;
}

void BridgeVst2Plugin::attachDock() {
    std::shared_ptr<std::atomic<bool>> alive = alive_;
    auto sync = [this, alive](double x, double y, double width, double height, bool show,
                              bool raise, int level) {
        if (!alive->load() || !host_.isConnected())
            return;
        ask(ViewSyncRectRequest{x, y, width, height, show, raise, level});
    };
    auto restartHost = [this, alive] {
        // The restart detaches the dock view, which destroys this function: run from copies.
        BridgeVst2Plugin* plugin = this;
        std::shared_ptr<std::atomic<bool>> keep = alive;
        if (keep->load())
            plugin->restart();
    };
    dock_.attach(editorParent_, editorRect_.right - editorRect_.left,
                 editorRect_.bottom - editorRect_.top, host_.link.pid, manifest_.pluginName,
                 std::move(sync), std::move(restartHost));
}

void BridgeVst2Plugin::closeEditor() {
    editorParent_ = nullptr;
    dock_.detach();
    if (host_.isConnected())
        ask(ViewDestroyRequest{});
}

} // namespace kelvarine
