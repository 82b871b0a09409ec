// How a DAW-side plug-in hears from its host between the DAW's calls: host events and the
// lost-host notice arrive on the control channel's reader thread and are posted to the main
// queue, where they run only while the instance lives and only for the host they came from;
// and the main queue, serviced from the plug-in's main-thread entry points.
#pragma once

#include "core/control_channel.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kelvarine {

// Main thread: runs what other threads posted to the main queue, unless a drain is already
// running (inside a DAW the platform's main queue has no run loop of its own).
void serviceMainQueue();

// Main thread: services the main queue (when asked to) as the scope it is made in ends, so
// that what the host said during a call reaches the DAW before the call returns.
class ServiceOnReturn {
public:
    explicit ServiceOnReturn(bool service = true) : service_(service) {}
    ServiceOnReturn(const ServiceOnReturn&) = delete;
    ServiceOnReturn& operator=(const ServiceOnReturn&) = delete;
    ~ServiceOnReturn() {
        if (service_) {
            serviceMainQueue();
        }
    }

private:
    bool service_;
};

// Any thread: posts block to the main queue for the current host, so that it runs only while
// `alive` still holds and `generation` still has the value it has now.
void postForCurrentHost(std::weak_ptr<std::atomic<bool>> alive,
                        const std::atomic<uint64_t>& generation, std::function<void()> block);

struct HostNoticeCallbacks {
    ControlChannel::EventCallback onEvent;   // for HostLink::launch
    ControlChannel::ClosedCallback onClosed; // for HostLink::launch
};

// Takes the next host generation from `generation` (the owner's counter, bumped at every
// launch) and makes the reader-thread callbacks of that host: each posts a block that calls
// onEvent or onLost on the main queue when `alive` still holds and `generation` has not moved
// on. Events outside firstEvent ... lastEvent are dropped on the reader thread.
HostNoticeCallbacks
postHostNotices(std::weak_ptr<std::atomic<bool>> alive, std::atomic<uint64_t>& generation,
                std::function<void(uint32_t id, const std::vector<uint8_t>& payload)> onEvent,
                std::function<void()> onLost, uint32_t firstEvent = 0,
                uint32_t lastEvent = UINT32_MAX);

} // namespace kelvarine
