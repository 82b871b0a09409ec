// The VST 2 hosting session's editor: its size, the floating window it opens in, the idle
// timer that keeps it running, closing it again, and the editor requests (main thread).
#include "core/editor_size.h"
#include "core/records/catalogue.h"
#include "host/vst2/session.h"

#include <chrono>
#include <optional>

namespace kelvarine {
namespace {

// Integer division gives 33,333,333 ns, so the editor gets about 30 idle calls a second.
constexpr auto kIdleInterval = std::chrono::nanoseconds(1000000000 / 30);

// The editor's rectangle as the plug-in gives it; null when it gives none.
const ERect* editorRect(const Vst2Session& state) {
    // The plug-in writes the address of its own rectangle here. Starting from null makes an
    // unanswered opcode read as "no rectangle". Callers copy the size out at once and don't keep
    // the pointer.
    ERect* rect = nullptr;
    state.dispatch(effEditGetRect, 0, 0, &rect);
    return rect;
}

ViewSizeReply sizeOf(const ERect& rect) {
    ViewSizeReply size;
    // Edges become a size: left 10 and right 610 give a width of 600, raised to kMinEditorWidth if
    // that is larger. An empty or inverted rectangle gives zero or less and also ends at the
    // minimum.
    const int32_t width = int32_t(rect.right) - int32_t(rect.left);
    const int32_t height = int32_t(rect.bottom) - int32_t(rect.top);
    size.width = width > kMinEditorWidth ? width : kMinEditorWidth;
    size.height = height > kMinEditorHeight ? height : kMinEditorHeight;
    size.resizable = false;
    return size;
}

bool hasEditor(const AEffect* e) {
    return e != nullptr && (e->flags & effFlagsHasEditor) != 0;
}

} // namespace

// Nothing means the plug-in has no editor. An editor that gives no rectangle still gets a size,
// the default one, so callers can tell the two apart.
std::optional<ViewSizeReply> Vst2Session::editorSize() {
    if (!hasEditor(effect)) {
        return std::nullopt;
    }
    if (const ERect* rect = editorRect(*this)) {
        return sizeOf(*rect);
    }
    return ViewSizeReply{kDefaultEditorWidth, kDefaultEditorHeight, false};
}

std::optional<ViewSizeReply> Vst2Session::openEditor() {
    std::optional<ViewSizeReply> size = editorSize();
    if (!size) {
        return std::nullopt;
    }
    // The window must exist before effEditOpen, which receives its view as the parent. The close
    // callback only sends an event; the plug-in's editor stays open until closeEditor runs.
    auto* view = window.create(size->width, size->height, pluginName,
                               [this] { sendEvent(EditorClosedEvent{}); });
    dispatch(effEditOpen, 0, 0, view);
    // The rectangle is asked for again because the plug-in may report another size once its editor
    // is open. The window then follows it, and the reply carries this later size.
    if (const ERect* rect = editorRect(*this)) {
        size = sizeOf(*rect);
        window.resizeContent(size->width, size->height);
    }
    editorOpen = true;
    // An earlier timer is stopped before it is replaced, so a repeated open doesn't leave two of
    // them sending effEditIdle.
    if (idleTimer) {
        idleTimer->invalidate();
    }
    idleTimer = ::kelvarine::dispatch::Timer::scheduled(kIdleInterval, true,
                                                        [this](::kelvarine::dispatch::Timer&) {
                                                            if (editorOpen && effect != nullptr) {
                                                                dispatch(effEditIdle);
                                                            }
                                                        });
    return size;
}

void Vst2Session::closeEditor() {
    // The order matters: idle calls stop first, then the plug-in closes its editor while the
    // parent view still exists, and the window goes last. A plug-in that is already gone is
    // skipped, but the window is still destroyed.
    editorOpen = false;
    if (idleTimer) {
        idleTimer->invalidate();
        idleTimer.reset();
    }
    if (effect != nullptr) {
        dispatch(effEditClose);
    }
    window.destroy();
}

AnswerTo<ViewCreateRequest> Vst2Session::handle(const Received<ViewCreateRequest>&) {
    // This only answers the size. The window and the plug-in's editor are created by
    // ViewAttachRequest, whose reply may hold a different size.
    if (std::optional<ViewSizeReply> size = editorSize()) {
        return {kOk, *size};
    }
    return {kRefused};
}

AnswerTo<ViewDestroyRequest> Vst2Session::handle(const Received<ViewDestroyRequest>&) {
    closeEditor();
    return {kOk};
}

AnswerTo<ViewSyncRectRequest> Vst2Session::handle(const Received<ViewSyncRectRequest>& in) {
    const ViewSyncRectRequest& rect = in.record; // missing fields read as 0
    window.syncRect(rect.x, rect.y, rect.width, rect.height, rect.show, rect.raise,
                    rect.windowLevel);
    return {kOk};
}

AnswerTo<ViewAttachRequest> Vst2Session::handle(const Received<ViewAttachRequest>&) {
    if (std::optional<ViewSizeReply> size = openEditor()) {
        return {kOk, *size};
    }
    return {kRefused};
}

} // namespace kelvarine
