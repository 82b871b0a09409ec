// The stand-in DAW's surroundings.
#include "tests/daw/daw_desktop.h"

#include "core/host_launch.h"

#include <csignal>
#include <thread>

namespace kelvarine::daw {

using namespace cocoa;
using namespace objc;

DawDesktop::DawDesktop() {
    AutoreleaseScope pool;
    NSRunningApplication::setCurrentIdentity(kDawBundleIdentifier, kDawName);
    NSApplication* app = NSApplication::sharedApplication();
    app->setActivationPolicy(NSApplicationActivationPolicyRegular);
    app->finishLaunching();
    clearScreen();
    activateDaw();
    drainMainQueue();
}

DawDesktop::~DawDesktop() {
    AutoreleaseScope pool;
    clearScreen();
}

void DawDesktop::clearScreen() {
    for (NSWindow* w : NSWindow::orderedWindows()) {
        w->orderOut();
    }
    // A miniaturized window is off screen but still exists, so it is looked for among all windows
    // rather than the ordered ones.
    for (NSWindow* w : NSWindow::allWindows()) {
        if (w->isMiniaturized()) {
            w->orderOut();
        }
    }
    drainMainQueue();
}

void DawDesktop::activateDaw() {
    AutoreleaseScope pool;
    NSWorkspace::sharedWorkspace()->activateApplication(NSRunningApplication::currentApplication());
}

void DawDesktop::activateOtherApplication() {
    activateApplication(kOtherAppPid, kOtherAppBundleIdentifier, kOtherAppName);
}

void DawDesktop::activateApplication(pid_t pid, const std::string& bundleIdentifier,
                                     const std::string& name) {
    AutoreleaseScope pool;
    // app holds the reference until the call returns; the workspace gets a plain pointer.
    auto app = NSRunningApplication::make(pid, bundleIdentifier, name);
    NSWorkspace::sharedWorkspace()->activateApplication(app.get());
}

void DawDesktop::activateHostProcess(pid_t hostPid) {
    activateApplication(hostPid, kHostBundleIdentifier, "KelvarineHost");
}

bool DawDesktop::dawIsActive() const {
    // NSApp is null until the shared application has been created, which counts as not active.
    return NSApp && NSApp->isActive();
}

NSRunningApplication* DawDesktop::frontmostApplication() const {
    return NSWorkspace::sharedWorkspace()->frontmostApplication();
}

std::size_t DawDesktop::drainMainQueue() {
    return dispatch::MainQueue::shared().drainUntilIdle();
}

std::size_t DawDesktop::advanceClock(std::chrono::milliseconds by) {
    dispatch::MainQueue::shared().advanceClock(by);
    return drainMainQueue();
}

bool DawDesktop::runMainQueueUntil(const std::function<bool()>& condition,
                                   std::chrono::milliseconds timeout) {
    // The deadline runs on real time, not on the main queue's clock that advanceClock() moves. The
    // condition is tested before the deadline, so a time-out of zero still gets one drain and one
    // check.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        drainMainQueue();
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool DawDesktop::killProcess(pid_t pid, int signal) {
    // kill() takes 0 as the caller's own process group and negative values as other groups or, for
    // -1, as every process it may signal, so these pids are refused. True means the signal was
    // sent; the process may not have ended yet.
    return pid > 0 && ::kill(pid, signal) == 0;
}

} // namespace kelvarine::daw
