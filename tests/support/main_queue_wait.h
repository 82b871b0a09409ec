// Waiting on the main thread for what other threads post: the main queue drained until a
// condition holds, with a generous upper bound.
#pragma once

#include "platform/dispatch/main_queue.h"

#include <chrono>
#include <thread>

namespace kelvarine::test {

// Drains the main queue until pred holds or limit passes; the last value of pred.
template <class Pred>
bool drainUntil(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return pred();
        }
        dispatch::MainQueue::shared().drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace kelvarine::test
