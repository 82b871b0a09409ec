// The rack's own editor: one root view with a header strip over two faces, the picker of the
// Intel plug-ins discovery found (or a bundle the user browses to) and the hosted editor, where
// the dock view keeps the host's editor window over the rack's view.
#pragma once

#include "core/editor_size.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace kelvarine {

namespace cocoa {
class NSView;
}

class RackSession;

// Sizes of the rack view.
inline constexpr int32_t kRackViewWidth = 680;
inline constexpr int32_t kRackViewHeight = 460;
inline constexpr int32_t kRackHeaderHeight = 38;
inline constexpr int32_t kRackHostedMinWidth = 580;
inline constexpr int32_t kRackEditorMinWidth = kMinEditorWidth;
inline constexpr int32_t kRackEditorMinHeight = kMinEditorHeight;
inline constexpr int32_t kRackEditorDefaultWidth = 640;
inline constexpr int32_t kRackEditorDefaultHeight = 420;
inline constexpr int32_t kRackMinContentHeight = 60;

// What the dock view shows when the slot's host has gone; "Restart Plugin" appears with it.
inline constexpr char kRackHostGoneText[] = "Rosetta plugin host exited unexpectedly";

// Main thread only. Held by a rack front end for the life of its plug-in instance; views come
// and go with open and close while the session and its plug-in keep running.
class RackUIController {
public:
    using ResizeCallback = std::function<void(int32_t width, int32_t height)>;
    struct Impl;

    // No view yet; the size is 680 x 460. onResize hears of every size change of the view.
    RackUIController(RackSession& session, ResizeCallback onResize);
    ~RackUIController();
    RackUIController(const RackUIController&) = delete;
    RackUIController& operator=(const RackUIController&) = delete;

    // Closes any open view, builds a new one and adds it to parentView (an NSView) when one is
    // given. Returns the root view (held by the controller until close).
    cocoa::NSView* open(void* parentView);
    // Tears the view down; the session and its plug-in keep running.
    void close();
    bool isOpen() const { return impl_ != nullptr; }
    cocoa::NSView* rootView() const;

    // The host's editor changed size (the session forwards sizes of at least 50 x 50).
    void handleRemoteResize(int32_t width, int32_t height);
    // The DAW restored the rack's state: show the face that fits it.
    void refreshForExternalStateChange();

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }

private:
    friend struct Impl;
    std::shared_ptr<Impl> impl_;
    RackSession& session_;
    ResizeCallback onResize_;
    int32_t width_ = kRackViewWidth;
    int32_t height_ = kRackViewHeight;
};

} // namespace kelvarine
