// A plug-in-like image with the dock view compiled in, built twice (two images), for the test
// that two of the system's plug-ins in one DAW keep their run-time classes apart.
#include "plugins/common/dock_view_controller.h"

#include "platform/objc/objc.h"

namespace {

kelvarine::DockViewController gDock;
int gSyncs = 0;

} // namespace

#define KL_EXPORT extern "C" __attribute__((visibility("default")))

KL_EXPORT const char* klDockImageViewClassName() {
    return kelvarine::objc::class_getName(kelvarine::dockPlaceholderClass());
}

KL_EXPORT const char* klDockImageHelperClassName() {
    return kelvarine::objc::class_getName(kelvarine::dockHelperClass());
}

// Attaches the image's dock into parent and returns its placeholder.
KL_EXPORT void* klDockImageAttach(void* parent) {
    gDock.attach(
        parent, 0, 0, 0, "Image Plug-in",
        [](double, double, double, double, bool, bool, int) { ++gSyncs; }, nullptr);
    return static_cast<kelvarine::objc::objc_object*>(gDock.view());
}

KL_EXPORT void klDockImageDetach() {
    gDock.detach();
}

KL_EXPORT int klDockImageSyncCount() {
    return gSyncs;
}
