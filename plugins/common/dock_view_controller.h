// The editor dock view that every DAW-side plug-in shows in the DAW's editor area: a dark
// placeholder with the plug-in's name, a status line and the "Show Bridged UI" and hidden
// "Restart Plugin" buttons. It watches the placeholder, its window and the front application
// and reports the placeholder's screen rectangle, visibility, raise wish and window level
// through a sync callback, so that the host keeps its editor panel exactly over it.
#pragma once

#include "platform/appkit/ns_view.h"
#include "platform/objc/objc.h"

#include <functional>
#include <memory>
#include <string>

namespace kelvarine {

// The texts of the placeholder.
inline constexpr char kDockBridgedText[] = "Bridged x86_64 via Rosetta 2";
inline constexpr char kDockShowButtonTitle[] = "Show Bridged UI";
inline constexpr char kDockRestartButtonTitle[] = "Restart Plugin";
// A restarted host that was lost while it loaded the plug-in's saved state.
inline constexpr char kDockStateLoadStoppedText[] =
    "Bridged plugin stopped while loading its saved state";

// How long the dock waits after the DAW resigns active before it decides whether the host's
// panel stays shown (the user may have clicked into it).
inline constexpr int kDockResignActiveDelayMs = 80;

struct DockImpl;

// Main thread only: every operation, notification, button action and deferred block of the
// dock runs there. Held by value inside its owner; starts detached.
class DockViewController {
public:
    // x, y, width, height: the placeholder in screen coordinates (origin at the bottom left of
    // the primary screen); show: the panel should be visible; raise: bring it to the front
    // now; level: the window level the panel should take.
    using SyncFunction = std::function<void(double x, double y, double width, double height,
                                            bool show, bool raise, int level)>;
    using RestartFunction = std::function<void()>;

    DockViewController() = default;
    // detach(), then the references to the placeholder and the helper are dropped.
    ~DockViewController();
    DockViewController(const DockViewController&) = delete;
    DockViewController& operator=(const DockViewController&) = delete;

    // Shows the placeholder in parentView (an NSView; anything else, or null, leaves the
    // controller detached) and starts syncing. A width or height of 0 or below is the
    // parent's; then a width below 100 becomes 400 and a height below 80 becomes 300; the
    // placeholder then fills the parent. hostPid is the host process (its being in front
    // keeps the panel shown). The callbacks may detach or re-attach this controller.
    void attach(void* parentView, int width, int height, int hostPid, const std::string& title,
                SyncFunction sync, RestartFunction restart);
    // Removes the placeholder and stops all observation; makes no sync call (the caller tells
    // the host itself).
    void detach();
    // The status line: red with "Restart Plugin" shown for an error, the secondary label
    // colour with the button hidden otherwise.
    void setStatusText(const std::string& text, bool isError);
    // A new placeholder size from the hosted editor (both sides at least 10), then a sync.
    void resize(int width, int height);
    // Syncs now even if nothing changed.
    void forceSync(bool raise);

    bool isAttached() const { return impl_ != nullptr; }
    // The placeholder and the helper object while attached (null otherwise).
    cocoa::NSView* view() const;
    objc::id helper() const { return helper_.get(); }

private:
    objc::StrongId view_;
    objc::StrongId helper_;
    // Shared with the notification and button actions that run while it is detached, so a
    // callback that detaches cannot free the attachment under them.
    std::shared_ptr<DockImpl> impl_;
};

// The run-time classes of the calling image ("KLPlaceholderView_<address>",
// "KLDockHelper_<address>", unique per loaded image), created on first use.
objc::Class dockPlaceholderClass();
objc::Class dockHelperClass();

} // namespace kelvarine
