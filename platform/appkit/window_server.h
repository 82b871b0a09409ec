// The window server's list of every process's windows, as the platform gives it to any process
// (the window list of the session: owner process, window number, level, bounds, on screen,
// title). Each process that has windows publishes its own list into the session folder named
// by KELVARINE_WINDOW_SERVER_DIR whenever a window's place, size, level, order or title
// changes; any process reads all lists from there. Without the variable the list holds this
// process's windows only. Bounds are in the model's screen coordinates (origin at the bottom
// left of the primary screen).
#pragma once

#include "platform/foundation/cocoa_geometry.h"
#include "platform/objc/objc.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace kelvarine::cocoa {

inline constexpr char kWindowServerDirEnv[] = "KELVARINE_WINDOW_SERVER_DIR";
// A published list holds at most this many windows; a longer file is not read.
inline constexpr std::size_t kWindowServerMaxWindows = 256;

struct WindowServerEntry {
    pid_t ownerPid = 0;
    objc::NSInteger number = 0;
    objc::NSInteger level = 0;
    NSRect bounds{};
    bool onScreen = false;
    std::string title;
};

// The windows of every living process that published a list (this process's own from memory),
// each process's in its creation order.
std::vector<WindowServerEntry> windowServerList();
// The windows of one process.
std::vector<WindowServerEntry> windowServerList(pid_t ownerPid);

// Called by NSWindow (main thread) when something the list shows changed.
void windowServerPublish();

} // namespace kelvarine::cocoa
