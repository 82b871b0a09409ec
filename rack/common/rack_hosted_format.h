// The plug-in formats a rack slot hosts (VST 2 and Audio Unit) behind one small interface: what
// differs between them when a slot loads its plug-in, sets up its audio, switches it and keeps
// its state. Each entry that takes the session runs on the main thread with its state lock held.
#pragma once

#include "plugins/common/plugin_session.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kelvarine {

class RackSession;

// How a launch went.
enum class RackLaunch {
    Failed,      // no host: the launch's error text says why
    SetUpFailed, // the host runs, but refused the audio set-up
    Ready,
};

class RackHostedFormat {
public:
    virtual ~RackHostedFormat() = default;

    // ---- Any thread ----

    // The format's name, as the envelope and the host's command line give it.
    virtual const char* name() const = 0;
    // The standard folders where a bundle of this name may lie: the Vault's, the system's and
    // the user's.
    virtual std::vector<std::string> standardPlaces(const std::string& bundleName) const = 0;
    // The payload of the request that hands the plug-in its kept state.
    virtual uint64_t stateRequestBytes(const std::vector<uint8_t>& state) const = 0;

    // ---- Main thread, the state lock held ----

    // Launches the slot's host for target and sets its audio up from REQ_INIT's answer: the
    // channel counts, latency and tail, and the plug-in switched on.
    virtual RackLaunch launch(RackSession& s, const HostedTarget& target,
                              std::string* error) const = 0;
    // The slot's rate, block size and offline flag given to a loaded plug-in.
    virtual void configure(RackSession& s) const = 0;
    virtual void setActive(RackSession& s, bool on) const = 0;
    virtual void setBypassed(RackSession& s, bool on) const = 0;
    // Hands the plug-in a kept state; true when it took it.
    virtual bool applyState(RackSession& s, const std::vector<uint8_t>& state) const = 0;
    // The plug-in's state as the slot keeps it; false (state untouched) when not answered.
    virtual bool queryState(RackSession& s, std::vector<uint8_t>& state) const = 0;
};

// The format of this name; null for one a rack does not host.
const RackHostedFormat* rackHostedFormat(const std::string& name);
// The two formats (rack_vst2_format.cpp, rack_au_format.cpp).
const RackHostedFormat& rackVst2Format();
const RackHostedFormat& rackAuFormat();

} // namespace kelvarine
