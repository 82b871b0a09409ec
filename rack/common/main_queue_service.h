// Inside a DAW the main queue has no run loop of its own: the rack front ends run what other
// threads posted to it from their main-thread entry points.
#pragma once

#include "platform/dispatch/main_queue.h"

namespace kelvarine {

// Runs the blocks that are due when called on the main thread outside a drain.
inline void serviceMainQueue() {
    auto& queue = dispatch::MainQueue::shared();
    if (dispatch::isMainThread() && !queue.isCurrentThreadDraining())
        queue.drain();
}

} // namespace kelvarine
