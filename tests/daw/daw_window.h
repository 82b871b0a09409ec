// The stand-in DAW's plug-in window: a titled window of the AppKit model whose editor area is
// the parent view a plug-in's editor is given, and what a user does to that window and to the
// controls a plug-in puts into it. Format-neutral: the VST 3, VST 2, Audio Unit and rack
// sides of the stand-in DAW hand editorArea() to their plug-ins' editors.
#pragma once

#include "platform/appkit/appkit.h"

#include <string>
#include <vector>

namespace kelvarine::daw {

struct DawWindowOptions {
    // The editor area's size and the window's bottom-left corner on screen.
    double x = 300;
    double y = 200;
    double editorWidth = 640;
    double editorHeight = 480;
    // A strip below the editor area (the DAW's own controls), so that the editor area does not
    // start at the window's content origin.
    double footerHeight = 30;
    std::string title = "Kelvarine Test DAW - Plug-in";
    bool show = true; // ordered front (and made key) at once
};

// Main thread only.
class DawWindow {
public:
    explicit DawWindow(const DawWindowOptions& options = {});
    // Orders the window out and lets it go (no close notification: the window simply goes).
    ~DawWindow();
    DawWindow(const DawWindow&) = delete;
    DawWindow& operator=(const DawWindow&) = delete;

    cocoa::NSWindow* window() const { return window_.get(); }
    // The view a plug-in editor is attached to, and the same as the untyped pointer a plug-in
    // receives (an "NSView" parent).
    cocoa::NSView* editorArea() const { return editorArea_.get(); }
    void* parentView() const { return static_cast<objc::objc_object*>(editorArea_.get()); }
    // The editor area in screen coordinates (origin at the bottom left of the primary screen).
    cocoa::NSRect editorAreaOnScreen() const;

    // What a user does to the window.
    void moveTo(double x, double y); // the window's bottom-left corner
    void moveBy(double dx, double dy);
    // Drags the window's corner so the editor area becomes width x height; the top edge stays.
    void resizeEditorArea(double width, double height);
    void miniaturize();
    void deminiaturize();
    void hide(); // ordered out, as when the DAW hides its plug-in window
    void show(); // ordered front and made key
    // The close button: asks the delegate first; true when the window closed.
    bool clickCloseButton();
    void close(); // closed outright (the DAW closes it)

    // The controls a plug-in put into the editor area (the whole subtree, in tree order).
    cocoa::NSButton* findButton(const std::string& title) const;
    cocoa::NSTextField* findLabel(const std::string& text) const;
    std::vector<cocoa::NSTextField*> labels() const;
    std::vector<cocoa::NSButton*> buttons() const;
    // A click at the centre of the button titled so, as a person clicks: only a button that is
    // on screen (visible window, not hidden, front-most at that point) receives it. True when
    // the button's action was sent.
    bool clickButton(const std::string& title);

private:
    objc::Ref<cocoa::NSWindow> window_;
    objc::Ref<cocoa::NSView> editorArea_;
    objc::Ref<cocoa::NSView> footer_;
};

} // namespace kelvarine::daw
