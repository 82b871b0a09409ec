// Host events and the lost-host notice posted to the main queue.
#include "plugins/common/host_notices.h"

#include "platform/dispatch/main_queue.h"

namespace kelvarine {

// Brings host events and the loss of a host to the main queue and drops those that have gone
// stale. Each posted block remembers the generation it was made under and runs only if the
// instance still lives and that number is unchanged; postHostNotices starts a new generation,
// postForCurrentHost joins the present one. Pending blocks can also be run by hand from the main
// thread, though not from inside a drain.
void serviceMainQueue() {
    auto& queue = dispatch::MainQueue::shared();
    if (dispatch::isMainThread() && !queue.isCurrentThreadDraining()) {
        queue.drain();
    }
}

namespace {

// True while the instance lives and its host is still the one of generation `mine`.
bool isCurrent(const std::weak_ptr<std::atomic<bool>>& alive,
               const std::atomic<uint64_t>& generation, uint64_t mine) {
    auto flag = alive.lock();
    // The flag is tested first because generation is only a reference: it must stay valid for as
    // long as the flag reads true.
    return flag && flag->load() && generation.load() == mine;
}

} // namespace

void postForCurrentHost(std::weak_ptr<std::atomic<bool>> alive,
                        const std::atomic<uint64_t>& generation, std::function<void()> block) {
    const uint64_t mine = generation.load();
    dispatch::async([alive = std::move(alive), &generation, mine, block = std::move(block)] {
        if (isCurrent(alive, generation, mine)) {
            block();
        }
    });
}

HostNoticeCallbacks
postHostNotices(std::weak_ptr<std::atomic<bool>> alive, std::atomic<uint64_t>& generation,
                std::function<void(uint32_t id, const std::vector<uint8_t>& payload)> onEvent,
                std::function<void()> onLost, uint32_t firstEvent, uint32_t lastEvent) {
    // Raising the number retires the earlier callbacks: going from 4 to 5, blocks still queued
    // under 4 are dropped.
    const uint64_t mine = ++generation;
    auto current = [alive = std::move(alive), &generation, mine] {
        return isCurrent(alive, generation, mine);
    };
    HostNoticeCallbacks callbacks;
    callbacks.onEvent = [current, onEvent = std::move(onEvent), firstEvent,
                         lastEvent](uint32_t id, std::vector<uint8_t> payload) {
        // Both bounds are included; other ids are dropped before anything is queued.
        if (id < firstEvent || id > lastEvent) {
            return;
        }
        dispatch::async([current, onEvent, id, payload = std::move(payload)] {
            if (current()) {
                onEvent(id, payload);
            }
        });
    };
    callbacks.onClosed = [current, onLost = std::move(onLost)] {
        dispatch::async([current, onLost] {
            if (current()) {
                onLost();
            }
        });
    };
    return callbacks;
}

} // namespace kelvarine
