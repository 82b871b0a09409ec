// The host's editor panel, its delegate class and the controller that keeps the panel over
// the DAW-side placeholder.
#include "host/common/host_window_controller.h"

#include "core/editor_size.h"
#include "core/messages.h"
#include "platform/appkit/ns_color.h"
#include "platform/appkit/ns_event.h"

#include <utility>

namespace kelvarine {

using namespace objc;
using namespace cocoa;

namespace {

constexpr NSUInteger kPanelStyle = NSWindowStyleMaskNonactivatingPanel; // 128, no border
constexpr NSInteger kPanelLevel = 4;
constexpr NSInteger kLowestSyncLevel = 5; // levels below this become kPanelLevel
constexpr NSUInteger kPanelCollectionBehavior =
    NSWindowCollectionBehaviorMoveToActiveSpace | NSWindowCollectionBehaviorTransient; // 10
constexpr CGFloat kPanelOrigin = 200;

// The C++ object of a KLHostWindowDelegate: its closeCallback property.
class HostWindowDelegate : public NSObject {
public:
    HostWindowController::CloseCallback closeCallback;
};

BOOL panelCanBecomeKey(id, SEL) {
    return YES;
}

BOOL panelCanBecomeMain(id, SEL) {
    return NO;
}

void panelSendEvent(id self, SEL, id event) {
    // A click into the panel brings it in front of the windows above it before the editor
    // sees the click (the panel does not activate the host on its own).
    auto* e = dynamic_cast<NSEvent*>(event);
    if (e && isMouseDownEventType(e->type())) {
        msgSend<void>(self, "orderFrontRegardless");
    }
    msgSendSuper<void>(self, hostPanelWindowClass(), "sendEvent:", event);
}

BOOL delegateWindowShouldClose(id self, SEL, id) {
    // The callback may end the controller and with it this delegate's last reference: keep
    // the delegate alive and call a copy.
    auto hold = StrongId::retain(self);
    if (auto* d = dynamic_cast<HostWindowDelegate*>(self)) {
        HostWindowController::CloseCallback callback = d->closeCallback;
        if (callback) {
            callback();
        }
    }
    return NO;
}

// Lets a panel go: no delegate, hidden, no content view, closed.
void retirePanel(NSPanel* panel) {
    panel->setDelegate(nullptr);
    panel->orderOut();
    panel->setContentView(nullptr);
    panel->close();
}

} // namespace

Class hostPanelWindowClass() {
    static const Class cls = ClassBuilder(NSPanel::classObject(), "KLHostPanelWindow")
                                 .method("canBecomeKeyWindow", &panelCanBecomeKey)
                                 .method("canBecomeMainWindow", &panelCanBecomeMain)
                                 .method("sendEvent:", &panelSendEvent)
                                 .build();
    return cls;
}

Class hostWindowDelegateClass() {
    static const Class cls = ClassBuilder(NSObject::classObject(), "KLHostWindowDelegate")
                                 .cxxClass<HostWindowDelegate>()
                                 .protocol("NSWindowDelegate")
                                 .method("windowShouldClose:", &delegateWindowShouldClose)
                                 .build();
    return cls;
}

HostWindowController::~HostWindowController() {
    destroy();
}

NSView* HostWindowController::create(int width, int height, const std::string& title,
                                     CloseCallback onClose) {
    destroy();
    closeCallback_ = std::move(onClose);
    if (width < kMinCreateSide) {
        width = kFallbackWindowWidth;
    }
    if (height < kMinCreateSide) {
        height = kFallbackWindowHeight;
    }

    Ref<NSPanel> panel =
        NSPanel::create(NSMakeRect(kPanelOrigin, kPanelOrigin, width, height), kPanelStyle,
                        NSBackingStoreBuffered, false, hostPanelWindowClass());
    if (!panel) {
        return nullptr;
    }
    panel->setFloatingPanel(true);
    panel->setHidesOnDeactivate(false);
    panel->setBecomesKeyOnlyIfNeeded(false);
    panel->setReleasedWhenClosed(false);
    panel->setOpaque(true);
    panel->setBackgroundColor(NSColor::windowBackgroundColor().get());
    panel->setHasShadow(false);
    panel->setLevel(kPanelLevel);
    panel->setCollectionBehavior(kPanelCollectionBehavior);
    if (!title.empty()) {
        panel->setTitle(title);
    }

    Ref<HostWindowDelegate> delegate = newInstance<HostWindowDelegate>(hostWindowDelegateClass());
    if (delegate) {
        delegate->closeCallback = closeCallback_;
        panel->setDelegate(delegate.asId());
    }

    Ref<NSView> content = NSView::create(NSMakeRect(0, 0, width, height));
    content->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable); // 18
    panel->setContentView(content.get());

    panel_ = std::move(panel);
    contentView_ = std::move(content);
    delegate_ = std::move(delegate);
    return contentView_.get();
}

void HostWindowController::syncRect(double x, double y, double width, double height, bool show,
                                    bool raise, int level) {
    if (!panel_) {
        return;
    }
    Ref<NSPanel> panel = panel_; // alive for the whole call
    const NSInteger wanted = level < kLowestSyncLevel ? kPanelLevel : level;
    if (panel->level() != wanted) {
        panel->setLevel(wanted);
    }
    if (width >= kMinSyncSide && height >= kMinSyncSide) {
        // Borderless: the frame is the content rectangle.
        const NSRect rect = NSMakeRect(x, y, width, height);
        if (!(panel->frame() == rect)) {
            panel->setFrame(rect, true);
        }
    }
    if (show) {
        if (!panel->isVisible() || raise) {
            panel->orderFrontRegardless();
        }
    } else if (panel->isVisible()) {
        panel->orderOut();
    }
}

void HostWindowController::resizeContent(int width, int height) {
    if (width < kMinSyncSide || height < kMinSyncSide || !panel_) {
        return;
    }
    const NSRect old = panel_->frame();
    const NSRect frame =
        NSMakeRect(old.origin.x, old.origin.y + old.size.height - height, width, height);
    panel_->setFrame(frame, true);
}

void HostWindowController::destroy() {
    if (Ref<NSPanel> panel = std::move(panel_)) {
        retirePanel(panel.get());
    }
    contentView_ = nullptr;
    delegate_ = nullptr;
}

} // namespace kelvarine
