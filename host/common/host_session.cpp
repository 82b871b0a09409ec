// The run of the application's main loop that every hosting session ends with, its stop, the
// watch on the parent process and the region of a plug-in side that has gone.
#include "host/common/host_session.h"

#include "platform/appkit/appkit.h"

#include <unistd.h>

namespace kelvarine {
namespace {

std::atomic<bool> gPluginSideGone{false};
ShmAudioRegion* gSessionRegion = nullptr; // main thread
// The process that started the host, read before anything else can have ended it.
const pid_t gParentPid = ::getppid();

} // namespace

void markPluginSideGone() {
    gPluginSideGone.store(true);
}

bool pluginSideGone() {
    return gPluginSideGone.load();
}

void setSessionRegion(ShmAudioRegion* region) {
    gSessionRegion = region;
}

void removeRegionOfGonePluginSide() {
    if (gSessionRegion != nullptr && pluginSideGone()) {
        gSessionRegion->removeNameIfStillMapped();
    }
}

void watchParentProcess(std::shared_ptr<std::atomic<bool>> alive,
                        std::function<void()> parentGone) {
    dispatch::Timer::scheduled(
        kParentWatchInterval, true,
        [alive = std::move(alive), parentGone = std::move(parentGone)](dispatch::Timer& timer) {
            if (!alive->load()) {
                timer.invalidate();
            } else if (::getppid() != gParentPid) {
                // invalidate() releases this block and its captures.
                const std::function<void()> gone = parentGone;
                timer.invalidate();
                gone();
            }
        });
}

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
