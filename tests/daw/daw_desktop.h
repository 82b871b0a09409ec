// What surrounds the stand-in DAW's windows: the DAW as the active application, other
// applications (or a plug-in's host process) coming to the front, the main queue that the
// DAW's main thread runs, and other processes that a test ends. One per test: it makes the DAW
// the active, frontmost application on construction and leaves no window on screen and an
// empty main queue behind.
#pragma once

#include "platform/appkit/appkit.h"
#include "platform/dispatch/main_queue.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <sys/types.h>

namespace kelvarine::daw {

// The DAW's own identity as the workspace reports it.
inline constexpr char kDawBundleIdentifier[] = "org.kelvarine.testdaw";
inline constexpr char kDawName[] = "Kelvarine Test DAW";
// Another application a user can switch to (never this process or a host).
inline constexpr char kOtherAppBundleIdentifier[] = "org.example.notes";
inline constexpr char kOtherAppName[] = "Notes";
inline constexpr pid_t kOtherAppPid = 1;

// Main thread only.
class DawDesktop {
public:
    DawDesktop();
    ~DawDesktop();
    DawDesktop(const DawDesktop&) = delete;
    DawDesktop& operator=(const DawDesktop&) = delete;

    // The user clicks into the DAW: it becomes active and frontmost.
    void activateDaw();
    // The user switches to another application (the DAW resigns active).
    void activateOtherApplication();
    void activateApplication(pid_t pid, const std::string& bundleIdentifier,
                             const std::string& name);
    // The user clicks into a host's editor panel: the host process (with the host
    // application's bundle identifier) comes to the front.
    void activateHostProcess(pid_t hostPid);
    bool dawIsActive() const;
    cocoa::NSRunningApplication* frontmostApplication() const;

    // The DAW's main thread at work: runs every block that is due, until none is.
    std::size_t drainMainQueue();
    // Moves the main queue's clock forward (no real wait), then drains.
    std::size_t advanceClock(std::chrono::milliseconds by);
    // Drains the main queue until the condition holds (checked after every drain) or the
    // time-out passes; true when it held.
    bool runMainQueueUntil(const std::function<bool()>& condition,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Ends a process the way a crash or a user's kill -9 does. True when the signal was sent.
    static bool killProcess(pid_t pid, int signal = 9);

private:
    void clearScreen();
};

} // namespace kelvarine::daw
