// Scroll views.
#include "platform/appkit/ns_scroll_view.h"

#include <algorithm>

namespace kelvarine::cocoa {

// Keeps a document view fitted to the scroll view's width. The setFrameSize: override lets the
// superclass store the new size first, since tile works from the current frame. setDocumentView
// runs the same tile when it is given a view, and tile does nothing while there is none.
struct NSScrollViewMethods {
    static void setFrameSize(id self, SEL, NSSize size) {
        msgSendSuper<void>(self, NSScrollView::classObject(), "setFrameSize:", size);
        static_cast<NSScrollView*>(static_cast<NSObject*>(self))->tile();
    }
};

Class NSScrollView::classObject() {
    static const Class cls = ClassBuilder(NSView::classObject(), "NSScrollView")
                                 .cxxClass<NSScrollView>()
                                 .method("setFrameSize:", &NSScrollViewMethods::setFrameSize)
                                 .build();
    return cls;
}

namespace {
const bool gRegisteredAtLoad = (NSScrollView::classObject(), true);
}

Ref<NSScrollView> NSScrollView::make(NSRect frame) {
    (void)gRegisteredAtLoad;
    return allocInit<NSScrollView>(classObject(), "initWithFrame:", frame);
}

NSSize NSScrollView::contentSize() const {
    // Every border type takes one point per side: a bordered 200 x 100 frame leaves 198 x 98, and
    // a 1-point width gives 0, not -1.
    const CGFloat inset = borderType_ == NSNoBorder ? 0 : 1;
    return NSMakeSize(std::max<CGFloat>(frame().size.width - 2 * inset, 0),
                      std::max<CGFloat>(frame().size.height - 2 * inset, 0));
}

void NSScrollView::setDocumentView(NSView* view) {
    // Setting the current view again must not take it out of the tree.
    if (document_.get() == view) {
        return;
    }
    if (document_) {
        document_->removeFromSuperview();
    }
    document_ = Ref<NSView>::retain(view);
    if (document_) {
        addSubview(document_.get());
        tile();
    }
}

void NSScrollView::tile() {
    if (!document_) {
        return;
    }
    const NSSize content = contentSize();
    const CGFloat inset = borderType_ == NSNoBorder ? 0 : 1;
    document_->setFrameOrigin(NSMakePoint(inset, inset));
    // Only the width follows the scroll view; the document keeps its own height.
    document_->setFrameSize(NSMakeSize(content.width, document_->frame().size.height));
}

} // namespace kelvarine::cocoa
