// NSWindow and NSPanel: headless windows that keep every value a real window has (frame in
// screen coordinates, level, order, visibility, key and main, miniaturised, style, colours),
// the front-to-back list of windows on screen, and the window notifications.
#pragma once

#include "platform/appkit/ns_color.h"
#include "platform/appkit/ns_event.h"
#include "platform/appkit/ns_view.h"
#include "platform/foundation/cocoa_geometry.h"
#include "platform/objc/objc.h"

#include <string>
#include <vector>

namespace kelvarine::cocoa {

class NSScreen;

enum : NSUInteger {
    NSWindowStyleMaskBorderless = 0,
    NSWindowStyleMaskTitled = 1 << 0,
    NSWindowStyleMaskClosable = 1 << 1,
    NSWindowStyleMaskMiniaturizable = 1 << 2,
    NSWindowStyleMaskResizable = 1 << 3,
    NSWindowStyleMaskUtilityWindow = 1 << 4,
    NSWindowStyleMaskDocModalWindow = 1 << 6,
    NSWindowStyleMaskNonactivatingPanel = 1 << 7,
    NSWindowStyleMaskHUDWindow = 1 << 13,
    NSWindowStyleMaskFullSizeContentView = 1 << 15,
};

enum : NSUInteger {
    NSBackingStoreRetained = 0,
    NSBackingStoreNonretained = 1,
    NSBackingStoreBuffered = 2,
};

enum : NSInteger {
    NSNormalWindowLevel = 0,
    NSFloatingWindowLevel = 3,
    NSSubmenuWindowLevel = 3,
    NSTornOffMenuWindowLevel = 3,
    NSModalPanelWindowLevel = 8,
    NSMainMenuWindowLevel = 24,
    NSStatusWindowLevel = 25,
    NSPopUpMenuWindowLevel = 101,
    NSScreenSaverWindowLevel = 1000,
};

enum : NSUInteger {
    NSWindowCollectionBehaviorDefault = 0,
    NSWindowCollectionBehaviorCanJoinAllSpaces = 1 << 0,
    NSWindowCollectionBehaviorMoveToActiveSpace = 1 << 1,
    NSWindowCollectionBehaviorManaged = 1 << 2,
    NSWindowCollectionBehaviorTransient = 1 << 3,
    NSWindowCollectionBehaviorStationary = 1 << 4,
    NSWindowCollectionBehaviorParticipatesInCycle = 1 << 5,
    NSWindowCollectionBehaviorIgnoresCycle = 1 << 6,
    NSWindowCollectionBehaviorFullScreenPrimary = 1 << 7,
    NSWindowCollectionBehaviorFullScreenAuxiliary = 1 << 8,
};

enum : NSUInteger { NSWindowOcclusionStateVisible = 1 << 1 };

// Height of the title bar of titled windows (the content rectangle is the frame less it).
inline constexpr CGFloat kTitleBarHeight = 28;

inline constexpr const char* NSWindowDidMoveNotification = "NSWindowDidMoveNotification";
inline constexpr const char* NSWindowDidResizeNotification = "NSWindowDidResizeNotification";
inline constexpr const char* NSWindowWillCloseNotification = "NSWindowWillCloseNotification";
inline constexpr const char* NSWindowDidMiniaturizeNotification =
    "NSWindowDidMiniaturizeNotification";
inline constexpr const char* NSWindowDidDeminiaturizeNotification =
    "NSWindowDidDeminiaturizeNotification";
inline constexpr const char* NSWindowDidBecomeKeyNotification = "NSWindowDidBecomeKeyNotification";
inline constexpr const char* NSWindowDidResignKeyNotification = "NSWindowDidResignKeyNotification";
inline constexpr const char* NSWindowDidBecomeMainNotification =
    "NSWindowDidBecomeMainNotification";
inline constexpr const char* NSWindowDidResignMainNotification =
    "NSWindowDidResignMainNotification";
inline constexpr const char* NSWindowDidChangeOcclusionStateNotification =
    "NSWindowDidChangeOcclusionStateNotification";

// Runtime methods of NSWindow (overridable; overrides call the superclass's):
//   initWithContentRect:styleMask:backing:defer: (@@:{CGRect}QQc), init, dealloc,
//   canBecomeKeyWindow (c@:), canBecomeMainWindow (c@:), sendEvent: (v@:@),
//   becomeKeyWindow, resignKeyWindow, becomeMainWindow, resignMainWindow (v@:),
//   setFrame:display: (v@:{CGRect}c), orderOut: orderFront: makeKeyAndOrderFront:
//   performClose: miniaturize: deminiaturize: (v@:@), orderFrontRegardless, close (v@:).
// The delegate (held weakly) is asked windowShouldClose: (c@:@) and is sent the
// notification methods it answers: windowDidMove:, windowDidResize:, windowWillClose:,
// windowDidMiniaturize:, windowDidDeminiaturize:, windowDidBecomeKey:, windowDidResignKey:,
// windowDidBecomeMain:, windowDidResignMain:, windowDidChangeOcclusionState: (v@:@).
//
// Order: windows on screen form one front-to-back list; a higher level is always in front
// of a lower one, and ordering a window front puts it in front of its level. The list holds
// a reference to each window on it. Key and main are one window each (or none) for the
// process, whether the application is active or not. Changes of place, size, level, order and
// title are published to the window server's list (window_server.h).
class NSWindow : public NSResponder {
public:
    static Class classObject();
    // [[cls alloc] initWithContentRect:styleMask:backing:defer:]; cls null means NSWindow.
    static Ref<NSWindow> create(NSRect contentRect, NSUInteger styleMask,
                                NSUInteger backing = NSBackingStoreBuffered, bool defer = false,
                                Class cls = nullptr);
    static NSRect frameRectForContentRect(NSRect content, NSUInteger styleMask);
    static NSRect contentRectForFrameRect(NSRect frame, NSUInteger styleMask);

    // Every window that exists, in creation order (test-facing, main thread).
    static std::vector<NSWindow*> allWindows();
    // The windows on screen, front to back.
    static std::vector<NSWindow*> orderedWindows();
    static NSWindow* keyWindow();
    static NSWindow* mainWindow();
    // The front-most window on screen that contains the screen point, or null.
    static NSWindow* windowAtScreenPoint(NSPoint point);

    NSRect frame() const { return frame_; }
    NSRect contentRect() const { return contentRectForFrameRect(frame_, styleMask_); }
    void setFrame(NSRect frame, bool display);
    void setFrameOrigin(NSPoint origin);
    void setFrameTopLeftPoint(NSPoint topLeft);
    void setContentSize(NSSize size);
    NSView* contentView() const { return contentView_.get(); }
    // The view is sized to the content rectangle and enters the window; the old one leaves.
    void setContentView(NSView* view);

    NSInteger level() const { return level_; }
    void setLevel(NSInteger level);
    NSUInteger styleMask() const { return styleMask_; }
    void setStyleMask(NSUInteger mask);
    NSUInteger collectionBehavior() const { return collectionBehavior_; }
    void setCollectionBehavior(NSUInteger behavior) { collectionBehavior_ = behavior; }
    bool hidesOnDeactivate() const { return hidesOnDeactivate_; }
    void setHidesOnDeactivate(bool on) { hidesOnDeactivate_ = on; }
    // Recorded only: the model never gives up a reference it does not own.
    bool isReleasedWhenClosed() const { return releasedWhenClosed_; }
    void setReleasedWhenClosed(bool on) { releasedWhenClosed_ = on; }
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool on) { opaque_ = on; }
    NSColor* backgroundColor() const { return backgroundColor_.get(); }
    void setBackgroundColor(NSColor* color);
    bool hasShadow() const { return hasShadow_; }
    void setHasShadow(bool on) { hasShadow_ = on; }
    const std::string& title() const { return title_; }
    void setTitle(const std::string& title);
    bool ignoresMouseEvents() const { return ignoresMouseEvents_; }
    void setIgnoresMouseEvents(bool on) { ignoresMouseEvents_ = on; }
    double alphaValue() const { return alpha_; }
    void setAlphaValue(double alpha) { alpha_ = alpha; }
    id delegate() const; // +0, null once the delegate is gone
    void setDelegate(id delegate);
    NSInteger windowNumber() const { return windowNumber_; }
    NSUInteger backingType() const { return backing_; }
    bool isDeferred() const { return deferred_; }
    NSScreen* screen() const;

    bool isVisible() const { return onScreen_; }
    bool isMiniaturized() const { return miniaturized_; }
    bool isKeyWindow() const { return keyWindow() == this; }
    bool isMainWindow() const { return mainWindow() == this; }
    bool isOnActiveSpace() const { return true; }
    NSUInteger occlusionState() const {
        return onScreen_ ? NSUInteger{NSWindowOcclusionStateVisible} : NSUInteger{0};
    }
    bool canBecomeKeyWindow();
    bool canBecomeMainWindow();

    void orderOut();
    void orderFront();
    void orderFrontRegardless();
    void orderBack();
    void makeKeyAndOrderFront();
    void makeKeyWindow();
    void makeMainWindow();
    void close();
    // The close button: only a closable window; asks windowShouldClose: first.
    void performClose();
    void miniaturize();
    void deminiaturize();
    void display() { ++displayCount_; }
    void sendEvent(NSEvent* event);

    NSRect convertRectToScreen(NSRect rect) const;
    NSRect convertRectFromScreen(NSRect rect) const;
    NSPoint convertPointToScreen(NSPoint point) const;
    NSPoint convertPointFromScreen(NSPoint point) const;

    // Test-facing: what a person or the system does to the window.
    // A close request from outside (close button, window manager, keyboard): asks
    // windowShouldClose: of the delegate and closes only when it answers yes (or is
    // absent). True when the window closed.
    bool requestClose();
    std::size_t displayCount() const { return displayCount_; }
    std::size_t eventCount() const { return eventCount_; }
    std::size_t beepCount() const { return beepCount_; }
    bool hasBeenClosed() const { return closed_; }

    NSWindow();
    ~NSWindow() override;

protected:
    // Panel defaults (set by NSPanel's initialiser).
    bool isPanel_ = false;

private:
    friend struct NSWindowMethods;
    friend class NSPanel;

    void initWith(NSRect contentRect, NSUInteger style, NSUInteger backing, bool defer);
    void setFrameNow(NSRect frame, bool display);
    void orderOutNow();
    void orderFrontNow();
    void closeNow();
    void miniaturizeNow();
    void deminiaturizeNow();
    void sendEventNow(NSEvent* event);
    bool askShouldClose();
    void post(const char* name, const char* delegateSelector);
    void insertOnScreen(bool front);
    void removeFromScreen();
    void loseKeyAndMain();
    void detachForDealloc();

    NSRect frame_{};
    NSUInteger styleMask_ = 0;
    NSUInteger backing_ = NSBackingStoreBuffered;
    bool deferred_ = false;
    Ref<NSView> contentView_;
    NSInteger level_ = NSNormalWindowLevel;
    NSUInteger collectionBehavior_ = 0;
    bool hidesOnDeactivate_ = false;
    bool releasedWhenClosed_ = true;
    bool opaque_ = true;
    Ref<NSColor> backgroundColor_;
    bool hasShadow_ = true;
    std::string title_;
    bool ignoresMouseEvents_ = false;
    double alpha_ = 1.0;
    WeakRef<objc_object> delegate_;
    NSInteger windowNumber_ = 0;
    bool onScreen_ = false;
    bool miniaturized_ = false;
    bool closed_ = false;
    bool hiddenByDeactivation_ = false;
    std::size_t displayCount_ = 0;
    std::size_t eventCount_ = 0;
    std::size_t beepCount_ = 0;

    friend class NSApplication;
};

// A panel: hides on deactivate by default, never becomes main, may float.
// Runtime methods as NSWindow's; its class is "NSPanel".
class NSPanel : public NSWindow {
public:
    static Class classObject();
    static Ref<NSPanel> create(NSRect contentRect, NSUInteger styleMask,
                               NSUInteger backing = NSBackingStoreBuffered, bool defer = false,
                               Class cls = nullptr);

    bool isFloatingPanel() const { return floatingPanel_; }
    // Yes: level NSFloatingWindowLevel (3); no: NSNormalWindowLevel.
    void setFloatingPanel(bool on);
    bool becomesKeyOnlyIfNeeded() const { return becomesKeyOnlyIfNeeded_; }
    void setBecomesKeyOnlyIfNeeded(bool on) { becomesKeyOnlyIfNeeded_ = on; }
    bool worksWhenModal() const { return worksWhenModal_; }
    void setWorksWhenModal(bool on) { worksWhenModal_ = on; }

    NSPanel();

private:
    bool floatingPanel_ = false;
    bool becomesKeyOnlyIfNeeded_ = false;
    bool worksWhenModal_ = false;
};

} // namespace kelvarine::cocoa
