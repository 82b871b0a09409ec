// One rack slot's link to its own KelvarineHost: loading a chosen Intel plug-in into a fresh
// host, its audio set-up, cached state and events, view requests, the audio path and the
// saved-state envelope. A host runs only while a plug-in is loaded. What differs between the
// hosted formats lives behind RackHostedFormat; the units by role: rack_session.cpp (loading
// and the host link), rack_session_setup.cpp, rack_session_state.cpp, rack_session_editor.cpp
// and rack_session_audio.cpp.
#pragma once

#include "core/host_client.h"
#include "core/shm_layout.h"
#include "plugins/common/plugin_session.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelvarine {

// The text of a load refused because the plug-in's state is beyond what a host can read.
inline constexpr char kStateTooLargeText[] = "The plug-in's saved state is too large to restore";

class RackHostedFormat;

class RackSession : public PluginSession<RackSession> {
public:
    using ChangedCallback = std::function<void()>;
    using RemoteResizeCallback = std::function<void(int32_t width, int32_t height)>;
    using TargetChangedCallback = std::function<void()>;

    // Starts nothing. bundlePath is the rack bundle's root (its manifest, the host search).
    RackSession(bool isInstrument, std::string bundlePath);
    // Main thread: stops any host.
    ~RackSession();
    RackSession(const RackSession&) = delete;
    RackSession& operator=(const RackSession&) = delete;

    // Main thread. The callbacks always run on the main queue.
    void setCallbacks(ChangedCallback onChanged, RemoteResizeCallback onRemoteResize,
                      TargetChangedCallback onTargetChanged);

    // Main thread: the rack view's wish to hear, on the main queue, that the running host went
    // away (the slot is then marked crashed). Empty to stop.
    void setHostGoneCallback(std::function<void()> onHostGone);

    // Copies taken under the state lock.
    std::string hostedFormat() const;
    std::string hostedPath() const;
    std::string hostedClassId() const;
    std::string hostedName() const;

    // Any thread.
    bool isInstrument() const { return isInstrument_; }
    bool isLoaded() const { return loaded_.load(); }
    bool isAudioReady() const { return audioReady_.load(); }
    bool isCrashed() const { return crashed_.load(); }
    int32_t latencySamples() const { return latencySamples_.load(); }
    double tailSeconds() const { return tailSeconds_.load(); }
    double sampleRate() const { return sampleRate_.load(); }
    int32_t blockSize() const { return blockSize_.load(); }
    int32_t numInputs() const { return numInputs_.load(); }
    int32_t numOutputs() const { return numOutputs_.load(); }
    // The host process, -1 when none was started since the last stop.
    pid_t hostPid() const;

    // Main thread. A positive rate, a positive block size (at most 8,192) and the offline
    // flag are stored; a loaded host is reconfigured.
    void setSampleRateAndBlockSize(double sampleRate, int32_t blockSize, bool offline);
    void setActiveProcessing(bool on);
    void setBypassed(bool on);

    // Main thread. Stops any host, then loads the plug-in into a new one. On failure error
    // (when given) holds the text; the slot keeps its target, state and loaded flag, with no
    // host running. A state beyond the frame limit is refused before anything is stopped:
    // the slot, its host included, stays as it was.
    bool loadTarget(const std::string& format, const std::string& targetPath,
                    const std::string& classId, const std::string& pluginName,
                    const std::vector<uint8_t>& innerState, std::string* error = nullptr);
    // Main thread: stops the host and forgets the target.
    void unloadTarget();
    // The bundle to load for a saved path: the path itself while it exists and is not one of
    // our bundles, else the same name in the Vault, the standard folders and the custom
    // folders of the format; empty when none. Any thread; no lock.
    std::string resolveTargetPathFallback(const std::string& format,
                                          const std::string& targetPath) const;
    // Main thread: loads the last target again with its cached state (false for an empty slot).
    bool restartCrashedTarget();
    // The hosted plug-in's parameter values as its host reported them right after the last
    // load and state restore (VST 2: by index; Audio Unit: by parameter id), in the host's
    // order; empty with no plug-in loaded or a host that does not report them. Copied under
    // the state lock.
    std::vector<ParamIdValue> hostedParamValues() const;

    // Main thread. REQ_VIEW_CREATE and REQ_VIEW_ATTACH under the state lock: true with the
    // reported size; on a failed or short answer false (see the reply rules in the source).
    bool createRemoteView(int32_t& width, int32_t& height);
    bool attachRemoteView(int32_t& width, int32_t& height);
    // Main thread, no lock: REQ_VIEW_DESTROY and REQ_VIEW_SYNC_RECT.
    void destroyRemoteView();
    void syncRemoteView(double x, double y, double width, double height, bool show, bool raise,
                        int32_t level);

    // Main thread: a host event (the reader posts them here).
    void handleHostEvent(uint32_t eventId, const std::vector<uint8_t>& payload);

    // Audio thread: one DAW block. Outputs are always fully written (processed, passed
    // through for an effect slot, or silent); never waits for the main thread.
    void process(const float* const* inputs, int32_t inputCount, float* const* outputs,
                 int32_t outputCount, int32_t frames, const BridgeEvent* events, int32_t eventCount,
                 const BridgeProcessContext* context);

    // The saved state (binary property list); empty when serialisation fails. Main thread.
    std::vector<uint8_t> saveEnvelope();
    // Acts on a saved state: loads its plug-in or empties the slot. False, with the slot as it
    // was and nothing started, for anything but a valid envelope that names a plug-in
    // discovery would accept, and when the load fails.
    bool loadEnvelope(const std::vector<uint8_t>& bytes);

    // Any thread. Whether the request that hands a plug-in of the format this kept state fits
    // a frame (an empty state always does).
    static bool innerStateFits(const std::string& format, const std::vector<uint8_t>& innerState);
    // False only for a valid envelope naming a plug-in whose state does not fit.
    static bool envelopeStateFits(const std::vector<uint8_t>& envelope);

private:
    // The formats act on the slot's host and audio numbers with the state lock held.
    friend class PluginSession<RackSession>;
    friend class RackVst2Format;
    friend class RackAuFormat;

    bool applyInnerStateLocked(const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> queryInnerStateLocked();
    // One REQ_GET_PARAM_VALUES into hostedParamValues_ (emptied when it is not answered).
    void refreshParamValuesLocked();
    void shutdownHostLocked();
    // REQ_VIEW_CREATE or REQ_VIEW_ATTACH under the state lock: true with the editor's size.
    template <class Request> bool viewRequest(int32_t& width, int32_t& height);
    void fallbackFill(const float* const* inputs, int32_t inputCount, float* const* outputs,
                      int32_t outputCount, int32_t from, int32_t frames) const;
    void markCrashed();

    // ---- PluginSession (main thread) ----
    void onHostEvent(uint32_t id, const std::vector<uint8_t>& payload) {
        handleHostEvent(id, payload);
    }
    // The slot falls back and the rack view hears of it (the text is the wrappers'). A slot
    // restarts by loading its target again (restartCrashedTarget).
    void showHostLost(const char* text);

    const bool isInstrument_;
    mutable std::mutex stateMtx_;
    // Held by a block (try-lock, never waiting) while it uses the region and the audio channel,
    // and by the main thread while it stops or starts the host.
    std::mutex blockMutex_;
    std::atomic<bool> loaded_{false};
    std::atomic<bool> audioReady_{false};
    std::atomic<bool> crashed_{false};
    std::atomic<bool> bypassed_{false};
    std::atomic<bool> offline_{false};
    std::atomic<int32_t> latencySamples_{0};
    std::atomic<double> tailSeconds_{0};
    std::atomic<double> sampleRate_{44100};
    std::atomic<int32_t> blockSize_{512};
    // The loaded plug-in's format (null with none) and its name.
    const RackHostedFormat* format_ = nullptr;
    std::string hostedFormat_;
    std::string hostedPath_;
    std::string hostedClassId_;
    std::string hostedName_;
    std::atomic<int32_t> numInputs_{2};
    std::atomic<int32_t> numOutputs_{2};
    std::vector<uint8_t> innerState_;
    std::vector<ParamIdValue> hostedParamValues_;
    ChangedCallback onChanged_;
    RemoteResizeCallback onRemoteResize_;
    TargetChangedCallback onTargetChanged_;
    std::function<void()> onHostGone_;
};

} // namespace kelvarine
