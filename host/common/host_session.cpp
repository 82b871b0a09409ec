// The run of the application's main loop that every hosting session ends with, and its stop.
#include "host/common/host_session.h"

#include "platform/appkit/appkit.h"

namespace kelvarine {

void runHostMainLoop() {
    cocoa::NSApplication::sharedApplication()->run();
}

void stopHostMainLoop() {
    cocoa::NSApplication* app = cocoa::NSApplication::sharedApplication();
    app->stop(nullptr);
    auto wake = cocoa::NSEvent::otherEvent(cocoa::NSEventTypeApplicationDefined,
                                           cocoa::NSMakePoint(0, 0), 0, 0, 0, 0, 0, 0);
    app->postEvent(wake.get(), true);
}

} // namespace kelvarine
