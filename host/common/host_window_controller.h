// The host's editor window: a borderless floating panel (KLHostPanelWindow) that the host
// keeps exactly over the DAW-side placeholder, and whose close requests become a callback.
#pragma once

#include "platform/appkit/ns_view.h"
#include "platform/appkit/ns_window.h"
#include "platform/objc/objc.h"

#include <functional>
#include <string>

namespace kelvarine {

// Main thread only. Every operation does nothing while no panel exists.
class HostWindowController {
public:
    using CloseCallback = std::function<void()>;

    HostWindowController() = default;
    // destroy(); the close callback is released with the controller.
    ~HostWindowController();
    HostWindowController(const HostWindowController&) = delete;
    HostWindowController& operator=(const HostWindowController&) = delete;

    // Makes a new hidden panel (replacing any old one) with a content area of width x height
    // at (200, 200) (a side below 50 becomes 400 x 300's), titled when the title is not
    // empty, and returns its content view, into which the editor goes. onClose runs on the
    // main thread each time the panel is asked to close; the panel stays open. onClose may
    // destroy the panel or this controller.
    cocoa::NSView* create(int width, int height, const std::string& title, CloseCallback onClose);

    // Follows the placeholder: level (below 5 becomes 4), frame in screen coordinates
    // (ignored unless both sides are at least 10), shown (brought to the front without
    // activating the host when it was hidden or raise is set) or hidden.
    void syncRect(double x, double y, double width, double height, bool show, bool raise,
                  int level);

    // Sizes the panel to the editor, keeping its left and top edges; ignored for a side
    // below 10.
    void resizeContent(int width, int height);

    // Hides, empties and closes the panel and lets it go. The close callback is kept.
    void destroy();

    cocoa::NSPanel* panel() const { return panel_.get(); }
    cocoa::NSView* contentView() const { return contentView_.get(); }
    objc::id windowDelegate() const { return delegate_.asId(); }

private:
    objc::Ref<cocoa::NSPanel> panel_;
    objc::Ref<cocoa::NSView> contentView_;
    objc::Ref<objc::NSObject> delegate_;
    CloseCallback closeCallback_;
};

// The run-time classes, registered on first use:
// KLHostPanelWindow (NSPanel): canBecomeKeyWindow YES, canBecomeMainWindow NO, sendEvent:
// brings the panel to the front for mouse-down events (types 1, 3, 25) before passing every
// event on.
objc::Class hostPanelWindowClass();
// KLHostWindowDelegate (NSObject): windowShouldClose: runs the close callback and answers NO.
objc::Class hostWindowDelegateClass();

} // namespace kelvarine
