// Stopping the host's main loop and ending a hosting session, shared by the three sessions.
#include "host/common/session_support.h"

#include "platform/appkit/appkit.h"

namespace kelvarine {

void stopHostMainLoop() {
    cocoa::NSApplication* app = cocoa::NSApplication::sharedApplication();
    app->stop(nullptr);
    auto wake = cocoa::NSEvent::otherEvent(cocoa::NSEventTypeApplicationDefined,
                                           cocoa::NSMakePoint(0, 0), 0, 0, 0, 0, 0, 0);
    app->postEvent(wake.get(), true);
}

void endSession(std::atomic<bool>& stopping, AudioSyncChannel& audio, std::thread& audioThread,
                ControlChannel& control) {
    stopping.store(true);
    audio.close();
    if (audioThread.joinable()) {
        audioThread.join();
    }
    control.close();
}

} // namespace kelvarine
