// BridgeRackVst2Plugin's editor (main thread): the rack view opened in the DAW's editor area,
// its rectangle, and the view's own size changes passed on to the DAW.
#include "rack/vst2/bridge_rack_vst2_plugin.h"

#include "plugins/common/host_numbers.h"

namespace kelvarine {
namespace {

// The editor rectangle of a view size (sides within 16 bits).
ERect rectOf(int32_t width, int32_t height) {
    return ERect{0, 0, VstInt16(clampedEditorSide(height)), VstInt16(clampedEditorSide(width))};
}

} // namespace

// effEditGetRect: the view's size now; 1 even for a null ptr.
VstIntPtr BridgeRackVst2Plugin::getEditorRect(void* ptr) {
    rect_ = rectOf(view_->width(), view_->height());
    if (ptr) {
        *static_cast<ERect**>(ptr) = &rect_;
    }
    return 1;
}

VstIntPtr BridgeRackVst2Plugin::openEditor(void* parent) {
    if (!parent) {
        return 0;
    }
    view_->open(parent);
    editorOpen_ = true;
    rect_ = rectOf(view_->width(), view_->height());
    return 1;
}

void BridgeRackVst2Plugin::closeEditor() {
    editorOpen_ = false;
    view_->close();
}

void BridgeRackVst2Plugin::viewResized(int32_t width, int32_t height) {
    rect_ = rectOf(width, height);
    if (editorOpen_) {
        callHost(audioMasterSizeWindow, width, height);
    }
}

} // namespace kelvarine
