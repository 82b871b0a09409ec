// BridgeVst2Plugin's editor: its size, the placeholder of the dock view in the DAW's editor area,
// with the host's panel kept over it, and "Restart Plugin" (main thread).
#include "plugins/vst2/bridge_plugin.h"

#include "core/messages.h"

#include <algorithm>

namespace kelvarine {

// The size of a REQ_VIEW_CREATE or REQ_VIEW_ATTACH answer; the resizable flag is not needed.
bool BridgeVst2Plugin::readEditorSize(const HostAnswer<ViewSizeReply>& answer) {
    if (!answer.ok() || answer.payloadBytes < 8) {
        return false;
    }
    const ViewSizeReply& size = answer.reply;
    if (size.width <= 0 || size.height <= 0) {
        return false;
    }
    editorRect_ =
        ERect{0, 0, VstInt16(std::min(size.height, 32767)), VstInt16(std::min(size.width, 32767))};
    return true;
}

// effEditGetRect: the size the host's editor takes (asked once a host runs), else the last
// one known.
VstIntPtr BridgeVst2Plugin::getEditorRect(void* ptr) {
    if (ptr == nullptr) {
        return 0;
    }
    if (ensureHostStarted()) {
        readEditorSize(send(ViewCreateRequest{}));
    }
    *static_cast<ERect**>(ptr) = &editorRect_;
    return 1;
}

VstIntPtr BridgeVst2Plugin::openEditor(void* parent) {
    if (parent == nullptr || !ensureHostStarted()) {
        return 0;
    }
    editorParent_ = parent;
    const auto answer = send(ViewAttachRequest{});
    if (!answer.ok()) {
        return 0;
    }
    readEditorSize(answer);
    attachDock();
    return 1;
}

void BridgeVst2Plugin::attachDock() {
    PluginSession::attachDock(dock_, editorParent_, editorRect_.right - editorRect_.left,
                              editorRect_.bottom - editorRect_.top,
                              [plugin = this] { plugin->restart(); });
}

void BridgeVst2Plugin::closeEditor() {
    editorParent_ = nullptr;
    dock_.detach();
    if (host_.isConnected()) {
        ask(ViewDestroyRequest{});
    }
}

} // namespace kelvarine
