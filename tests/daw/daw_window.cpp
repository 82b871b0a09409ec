// The stand-in DAW's plug-in window.
#include "tests/daw/daw_window.h"

namespace kelvarine::daw {

using namespace cocoa;
using namespace objc;

namespace {

constexpr NSUInteger kDawWindowStyle = NSWindowStyleMaskTitled | NSWindowStyleMaskClosable |
                                       NSWindowStyleMaskMiniaturizable | NSWindowStyleMaskResizable;

// Goes depth first, each view before its own subviews; view itself is not a candidate. The
// dynamic_cast lets subclasses of T match too. The pointers are borrowed from the view tree and do
// not keep the views alive.
template <class T> void collect(NSView* view, std::vector<T*>& out) {
    for (const auto& sub : view->subviews()) {
        if (auto* match = dynamic_cast<T*>(sub.get())) {
            out.push_back(match);
        }
        collect(sub.get(), out);
    }
}

} // namespace

DawWindow::DawWindow(const DawWindowOptions& options) {
    AutoreleaseScope pool;
    // With the default options the content is 640 x 510: the footer takes y 0 to 30 and the editor
    // area 30 to 510.
    const NSRect content = NSMakeRect(options.x, options.y, options.editorWidth,
                                      options.editorHeight + options.footerHeight);
    window_ = NSWindow::create(content, kDawWindowStyle);
    window_->setTitle(options.title);
    // window_ holds a reference of its own, so closing must not release the window as well; other
    // methods may still use it after close().
    window_->setReleasedWhenClosed(false);
    NSView* contentView = window_->contentView();
    footer_ = NSView::create(NSMakeRect(0, 0, options.editorWidth, options.footerHeight));
    // The footer keeps its height and the margin above it is flexible, so extra height goes to the
    // editor area; resizeEditorArea() relies on this.
    footer_->setAutoresizingMask(NSViewWidthSizable | NSViewMaxYMargin);
    editorArea_ = NSView::create(
        NSMakeRect(0, options.footerHeight, options.editorWidth, options.editorHeight));
    editorArea_->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    contentView->addSubview(footer_.get());
    contentView->addSubview(editorArea_.get());
    if (options.show) {
        show();
    }
}

DawWindow::~DawWindow() {
    AutoreleaseScope pool;
    window_->orderOut();
}

NSRect DawWindow::editorAreaOnScreen() const {
    return editorArea_->convertRectToScreen(editorArea_->bounds());
}

void DawWindow::moveTo(double x, double y) {
    AutoreleaseScope pool;
    window_->setFrameOrigin(NSMakePoint(x, y));
}

void DawWindow::moveBy(double dx, double dy) {
    const NSRect frame = window_->frame();
    moveTo(frame.origin.x + dx, frame.origin.y + dy);
}

void DawWindow::resizeEditorArea(double width, double height) {
    AutoreleaseScope pool;
    // The content is resized by the difference the editor area needs: from a 640 x 480 area in 640
    // x 510 content, asking for 800 x 600 gives content of 800 x 630, and the autoresizing masks
    // pass the growth on to the editor area.
    const NSRect area = editorArea_->frame();
    const NSSize content = window_->contentRect().size;
    window_->setContentSize(NSMakeSize(content.width + (width - area.size.width),
                                       content.height + (height - area.size.height)));
}

void DawWindow::miniaturize() {
    AutoreleaseScope pool;
    window_->miniaturize();
}

void DawWindow::deminiaturize() {
    AutoreleaseScope pool;
    window_->deminiaturize();
}

void DawWindow::hide() {
    AutoreleaseScope pool;
    window_->orderOut();
}

void DawWindow::show() {
    AutoreleaseScope pool;
    window_->makeKeyAndOrderFront();
}

bool DawWindow::clickCloseButton() {
    AutoreleaseScope pool;
    if (!window_->isVisible()) {
        return false;
    }
    return window_->requestClose();
}

void DawWindow::close() {
    AutoreleaseScope pool;
    window_->close();
}

NSButton* DawWindow::findButton(const std::string& title) const {
    // The title must match exactly; among buttons with the same title the first in tree order
    // wins.
    for (NSButton* button : buttons()) {
        if (button->title() == title) {
            return button;
        }
    }
    return nullptr;
}

NSTextField* DawWindow::findLabel(const std::string& text) const {
    for (NSTextField* label : labels()) {
        if (label->stringValue() == text) {
            return label;
        }
    }
    return nullptr;
}

std::vector<NSTextField*> DawWindow::labels() const {
    std::vector<NSTextField*> out;
    collect(editorArea_.get(), out);
    return out;
}

std::vector<NSButton*> DawWindow::buttons() const {
    std::vector<NSButton*> out;
    collect(editorArea_.get(), out);
    return out;
}

bool DawWindow::clickButton(const std::string& title) {
    AutoreleaseScope pool;
    NSButton* button = findButton(title);
    if (!button || !window_->isVisible()) {
        return false;
    }
    // The click may run an action that takes the button out of the view tree; this reference keeps
    // it alive for the count read afterwards.
    Ref<NSButton> hold = Ref<NSButton>::retain(button);
    const NSRect onScreen = button->convertRectToScreen(button->bounds());
    const std::size_t before = button->actionCount();
    // The click goes to a screen point rather than to the button, so a view covering that point
    // can take it; the count then stays the same and the result is false.
    NSApplication::sharedApplication()->clickAt(NSMakePoint(NSMidX(onScreen), NSMidY(onScreen)));
    return button->actionCount() > before;
}

} // namespace kelvarine::daw
