// A plug-in-like image: when loaded it registers "KLImageProbe" (an NSObject subclass that
// adopts "KLProbeProtocol" and answers "probeAnswer" with 42) and "KLImageView" (an NSView
// subclass that counts viewDidMoveToWindow), as code compiled into a bundle would.
#include "platform/appkit/ns_view.h"
#include "platform/objc/objc.h"

using namespace kelvarine::objc;

namespace {

int gMovesToWindow = 0;
Class gProbe = nullptr;
Class gView = nullptr;

int probeAnswer(id, SEL) {
    return 42;
}

void viewDidMoveToWindow(id self, SEL) {
    ++gMovesToWindow;
    msgSendSuper<void>(self, gView, "viewDidMoveToWindow");
}

__attribute__((constructor)) void registerClasses() {
    gProbe = ClassBuilder(NSObject::classObject(), "KLImageProbe")
                 .method("probeAnswer", &probeAnswer)
                 .protocol("KLProbeProtocol")
                 .build();
    gView = ClassBuilder(kelvarine::cocoa::NSView::classObject(), "KLImageView")
                .method("viewDidMoveToWindow", &viewDidMoveToWindow)
                .build();
}

} // namespace

extern "C" __attribute__((visibility("default"))) Class klObjcImageProbeClass() {
    return gProbe;
}

extern "C" __attribute__((visibility("default"))) int klObjcImageMovesToWindow() {
    return gMovesToWindow;
}
