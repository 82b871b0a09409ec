// NSApplication: the shared application (NSApp) with activation policy, launching, the run
// loop over the main queue (run/stop), its event queue (postEvent:atStart:, sendEvent:),
// activation and deactivation with their notifications, and test-facing clicks.
#pragma once

#include "platform/appkit/ns_event.h"
#include "platform/appkit/ns_view.h"
#include "platform/appkit/ns_window.h"
#include "platform/objc/objc.h"

#include <deque>
#include <vector>

namespace kelvarine::cocoa {

enum NSApplicationActivationPolicy : NSInteger {
    NSApplicationActivationPolicyRegular = 0,
    NSApplicationActivationPolicyAccessory = 1,
    NSApplicationActivationPolicyProhibited = 2,
};

inline constexpr const char* NSApplicationWillFinishLaunchingNotification =
    "NSApplicationWillFinishLaunchingNotification";
inline constexpr const char* NSApplicationDidFinishLaunchingNotification =
    "NSApplicationDidFinishLaunchingNotification";
inline constexpr const char* NSApplicationWillBecomeActiveNotification =
    "NSApplicationWillBecomeActiveNotification";
inline constexpr const char* NSApplicationDidBecomeActiveNotification =
    "NSApplicationDidBecomeActiveNotification";
inline constexpr const char* NSApplicationWillResignActiveNotification =
    "NSApplicationWillResignActiveNotification";
inline constexpr const char* NSApplicationDidResignActiveNotification =
    "NSApplicationDidResignActiveNotification";

class NSApplication;
// The shared application once sharedApplication() made it (null before), as on the platform.
extern NSApplication* NSApp;

// Runtime methods: sendEvent: (v@:@), run (v@:), stop: (v@:@), finishLaunching (v@:).
// The delegate (held weakly) is sent applicationWillFinishLaunching:,
// applicationDidFinishLaunching:, applicationDidBecomeActive:, applicationDidResignActive:
// when it answers them.
class NSApplication : public NSResponder {
public:
    static Class classObject();
    static NSApplication* sharedApplication();

    NSInteger activationPolicy() const { return activationPolicy_; }
    bool setActivationPolicy(NSInteger policy);
    void finishLaunching();
    bool isLaunched() const { return launched_; }

    // Runs the main queue's run loop until stop (finishing launching first if needed).
    void run();
    // Ends run after the block in progress (no effect on a loop that is not running).
    void stop(id sender);
    bool isRunning() const { return running_; }
    // Queues the event (at the front when atStart) and wakes the run loop; the event is
    // then delivered through sendEvent:.
    void postEvent(NSEvent* event, bool atStart);
    // Mouse events go to their window's sendEvent:; application-defined ones are consumed.
    void sendEvent(NSEvent* event);

    bool isActive() const { return active_; }
    // Becomes the active application (not with the prohibited policy): windows hidden on
    // deactivation come back; the workspace's front application becomes this process.
    void activateIgnoringOtherApps(bool flag);
    void activate() { activateIgnoringOtherApps(true); }
    // Stops being active: windows that hide on deactivate are ordered out.
    void deactivate();
    id delegate() const;
    void setDelegate(id delegate);

    NSWindow* keyWindow() const { return NSWindow::keyWindow(); }
    NSWindow* mainWindow() const { return NSWindow::mainWindow(); }
    std::vector<NSWindow*> windows() const { return NSWindow::allWindows(); }
    std::vector<NSWindow*> orderedWindows() const { return NSWindow::orderedWindows(); }

    // Test-facing: a mouse-down (event type 1, 3 or 25) at a screen point goes to the
    // front-most visible window there (through the application's sendEvent: and the
    // window's sendEvent:). Returns that window, or null when the point hits none.
    NSWindow* clickAt(NSPoint screenPoint, NSUInteger type = NSEventTypeLeftMouseDown);
    std::size_t pendingEventCount() const { return events_.size(); }
    std::size_t postedEventCount() const { return postedEvents_; }
    std::size_t deliveredEventCount() const { return deliveredEvents_; }
    NSUInteger lastDeliveredEventType() const { return lastDeliveredType_; }

    NSApplication();
    ~NSApplication() override;

private:
    friend struct NSApplicationMethods;
    void sendEventNow(NSEvent* event);
    void deliverNextEvent();
    void tellDelegate(const char* selector, const char* notificationName);

    NSInteger activationPolicy_ = NSApplicationActivationPolicyRegular;
    bool launched_ = false;
    bool running_ = false;
    bool active_ = false;
    WeakRef<objc_object> delegate_;
    std::deque<Ref<NSEvent>> events_;
    std::size_t postedEvents_ = 0;
    std::size_t deliveredEvents_ = 0;
    NSUInteger lastDeliveredType_ = 0;
};

} // namespace kelvarine::cocoa
