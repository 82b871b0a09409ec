// RackAuFormat: an Audio Unit in a rack slot. Its set-up is the stream formats of element 0 and
// REQ_AU_INITIALIZE; its kept state is its class info.
#include "rack/common/rack_hosted_format.h"

#include "core/records/catalogue.h"
#include "plugins/common/host_numbers.h"
#include "rack/common/plugin_folders.h"
#include "rack/common/rack_session.h"

#include <algorithm>
#include <optional>

namespace kelvarine {

namespace {

constexpr int32_t kAuScopeInput = 1;
constexpr int32_t kAuScopeOutput = 2;

// A value below low becomes lowFallback, not low: clampChannels(0, 2, 1) gives 2, while 1 stays 1.
// Large values are cut to kMaxChannels.
int32_t clampChannels(int32_t value, int32_t lowFallback, int32_t low) {
    if (value < low) {
        return lowFallback;
    }
    return std::min<int32_t>(value, kMaxChannels);
}

} // namespace

// Holds no data of its own: what belongs to a slot lives in the RackSession passed in, so one
// instance serves every slot.
class RackAuFormat final : public RackHostedFormat {
public:
    const char* name() const override { return "au"; }

    std::vector<std::string> standardPlaces(const std::string& bundleName) const override {
        return {joinPath(vaultAuFolder(), bundleName),
                joinPath(kSystemComponentsFolder, bundleName),
                joinPath(userComponentsFolder(), bundleName)};
    }

    // The size of a request with no state plus the state's length, which avoids copying a large
    // state into a request just to measure it.
    uint64_t stateRequestBytes(const std::vector<uint8_t>& bytes) const override {
        return encodedRecordSize(AuSetClassInfoRequest{}) + bytes.size();
    }

    RackLaunch launch(RackSession& s, const HostedTarget& target,
                      std::string* error) const override {
        HostAnswerTo<AuInitRequest> answer;
        if (!s.launchHostProcess<AuInitRequest>(target, "", answer, error)) {
            return RackLaunch::Failed;
        }
        // An answer this short brings no channel description to use, so the slot takes no inputs
        // and stereo output, and no stream format is sent before the unit is initialized.
        if (answer.payloadBytes <= 3) {
            s.numInputs_ = 0;
            s.numOutputs_ = 2;
        } else {
            setUpChannels(s, answer.reply);
        }
        std::optional<AuInitializeReply> times;
        // The channel counts are already overwritten here. On SetUpFailed, loadTarget stops the
        // host and puts the slot's earlier counts, latency and tail back.
        if (!initialize(s, &times)) {
            return RackLaunch::SetUpFailed;
        }
        if (times) {
            s.latencySamples_ = samplesWithin(times->latencySeconds, s.sampleRate_.load());
            s.tailSeconds_ = clampedTailSeconds(times->tailSeconds);
        }
        // The bypass switch belongs to the slot and outlives a host, so a freshly launched one has
        // to be told about it.
        if (s.bypassed_.load()) {
            s.ask(AuSetBypassRequest{1});
        }
        return RackLaunch::Ready;
    }

    void configure(RackSession& s) const override {
        // Cleared before the unit is touched, so that the slot does not count as ready for audio
        // while its formats change. The old value tells whether there is an initialized unit to
        // undo.
        const bool wasReady = s.audioReady_.exchange(false);
        if (wasReady) {
            // An Audio Unit refuses a new stream format while it is initialized, so this has to
            // come before the formats and initialize after them.
            s.ask(AuUninitializeRequest{});
        }
        if (s.numInputs_ > 0) {
            sendStreamFormat(s, kAuScopeInput, s.numInputs_);
        }
        if (s.numOutputs_ > 0) {
            sendStreamFormat(s, kAuScopeOutput, s.numOutputs_);
        }
        // A refusal leaves audioReady_ false, and the next configure then skips the uninitialize
        // request. Passing null leaves latencySamples_ and tailSeconds_ as they were.
        if (initialize(s, nullptr)) {
            s.audioReady_ = true;
        }
    }

    void setActive(RackSession& s, bool on) const override {
        // Switching off only resets the unit and leaves it initialized, so switching on has
        // nothing to send.
        if (!on) {
            s.ask(AuResetRequest{0, 0}); // global scope, element 0
        }
    }

    void setBypassed(RackSession& s, bool on) const override {
        s.ask(AuSetBypassRequest{on ? 1u : 0u});
    }

    bool applyState(RackSession& s, const std::vector<uint8_t>& bytes) const override {
        return s.ask(AuSetClassInfoRequest{bytes});
    }

    bool queryState(RackSession& s, std::vector<uint8_t>& state) const override {
        auto answer = s.send(AuGetClassInfoRequest{});
        // Empty class info counts as no answer, so the caller's state is replaced only by a
        // complete, non-empty one.
        if (!answer.ok() || !answer.complete || answer.reply.bytes.empty()) {
            return false;
        }
        state = std::move(answer.reply.bytes);
        return true;
    }

private:
    // The channels of element 0 on each side from REQ_INIT's answer, given to the unit.
    static void setUpChannels(RackSession& s, const AuInitReply& init) {
        const bool hasInputs = init.inputElementCount > 0;
        const bool hasOutputs = init.outputElementCount > 0;
        // The count arrives unsigned. Capping it at INT32_MAX before the cast keeps a huge value
        // from turning negative.
        int32_t inChannels = init.inputs.empty()
                                 ? 0
                                 : int32_t(std::min<uint32_t>(init.inputs[0].channels, INT32_MAX));
        int32_t outChannels =
            init.outputs.empty() ? 0
                                 : int32_t(std::min<uint32_t>(init.outputs[0].channels, INT32_MAX));
        if (outChannels == 0) {
            outChannels = 2;
        }
        if (hasInputs) {
            // Stereo in and out wins over the reported counts if one configuration allows it, with
            // -1 standing for any number of channels. A mono unit listing {1, 1} and {-1, 2} is
            // set to 2 and 2; with {1, 1} alone it keeps its reported counts.
            for (const AuChannelConfig& c : init.channelConfigs) {
                if ((c.inputs == 2 || c.inputs == -1) && (c.outputs == 2 || c.outputs == -1)) {
                    inChannels = 2;
                    outChannels = 2;
                    break;
                }
            }
            // An input element that reports 0 channels gets 2 here.
            s.numInputs_ = clampChannels(inChannels, 2, 1);
            s.numOutputs_ = hasOutputs && outChannels > 0 ? std::min(outChannels, kMaxChannels) : 2;
            sendStreamFormat(s, kAuScopeInput, s.numInputs_);
            if (hasOutputs) {
                sendStreamFormat(s, kAuScopeOutput, s.numOutputs_);
            }
        } else {
            // Without inputs the channel configurations are not consulted: the output keeps its
            // reported count, within the limits of clampChannels.
            s.numInputs_ = 0;
            if (hasOutputs) {
                s.numOutputs_ = clampChannels(outChannels, 2, 1);
                sendStreamFormat(s, kAuScopeOutput, s.numOutputs_);
            } else {
                s.numOutputs_ = 2;
            }
        }
    }

    static void sendStreamFormat(RackSession& s, int32_t scope, int32_t channels) {
        AuSetStreamFormatRequest format;
        format.scope = scope;
        format.element = 0;
        format.sampleRate = s.sampleRate_.load();
        format.channels = channels;
        // The answer is not looked at. Whether the set-up as a whole succeeded is decided by
        // initialize alone.
        s.ask(format);
    }

    // REQ_AU_INITIALIZE; true when answered with status 0, with the latency and tail in times
    // (when given) when the reply held both.
    static bool initialize(RackSession& s, std::optional<AuInitializeReply>* times) {
        const auto answer = s.send(AuInitializeRequest{s.blockSize_.load(), s.sampleRate_.load()});
        // Filled whenever the reply is complete, whatever its status, so a caller must check the
        // returned value before using the times, as launch does.
        if (times != nullptr && answer.complete) {
            *times = answer.reply;
        }
        return answer.ok();
    }
};

const RackHostedFormat& rackAuFormat() {
    static const RackAuFormat format;
    return format;
}

} // namespace kelvarine
