// RackVst2Format: a VST 2 plug-in in a rack slot. Its set-up is REQ_SETUP_PROCESSING with
// mains and processing switched on; its kept state is the reply of REQ_GET_STATE as it travels.
#include "rack/common/rack_hosted_format.h"

#include "core/records/catalogue.h"
#include "rack/common/plugin_folders.h"
#include "rack/common/rack_session.h"

#include <algorithm>

namespace kelvarine {

namespace {

constexpr int32_t kVst2ProcessModeOffline = 2;

} // namespace

class RackVst2Format final : public RackHostedFormat {
public:
    const char* name() const override { return "vst2"; }

    std::vector<std::string> standardPlaces(const std::string& bundleName) const override {
        return {joinPath(vaultVst2Folder(), bundleName), joinPath(kSystemVst2Folder, bundleName),
                joinPath(userVst2Folder(), bundleName)};
    }

    uint64_t stateRequestBytes(const std::vector<uint8_t>& bytes) const override {
        uint64_t data = bytes.empty() ? 0 : bytes.size() - 1; // program and values
        if (!bytes.empty() && bytes[0] == 1) {
            // A chunk: its length as the kept reply gives it (one beyond the bytes is never
            // sent).
            const uint64_t length = bytes.size() >= 5
                                        ? uint64_t(bytes[1]) | uint64_t(bytes[2]) << 8 |
                                              uint64_t(bytes[3]) << 16 | uint64_t(bytes[4]) << 24
                                        : 0;
            data = bytes.size() >= 5 ? std::min<uint64_t>(length, bytes.size() - 5) : 0;
        }
        return encodedRecordSize(Vst2SetStateRequest{}) + data;
    }

    RackLaunch launch(RackSession& s, const HostedTarget& target,
                      std::string* error) const override {
        HostAnswerTo<Vst2InitRequest> answer;
        if (!s.launchHostProcess<Vst2InitRequest>(target, "", answer, error)) {
            return RackLaunch::Failed;
        }
        const Vst2InitReply& init = answer.reply; // a short reply reads its missing numbers as 0
        s.latencySamples_ = std::max<int32_t>(init.initialDelay, 0);
        s.numInputs_ = std::clamp<int32_t>(init.numInputs, 0, kMaxChannels);
        s.numOutputs_ = init.numOutputs < 1 ? 1 : std::min<int32_t>(init.numOutputs, kMaxChannels);
        configure(s);
        s.ask(SetActiveRequest{true});
        s.ask(SetProcessingRequest{true});
        return RackLaunch::Ready;
    }

    void configure(RackSession& s) const override {
        Vst2SetupProcessingRequest setup;
        setup.processMode = s.offline_.load() ? kVst2ProcessModeOffline : 0;
        setup.symbolicSampleSize = kSampleSize32;
        setup.maxSamplesPerBlock = s.blockSize_.load();
        setup.sampleRate = s.sampleRate_.load();
        s.ask(setup);
    }

    void setActive(RackSession& s, bool on) const override {
        s.ask(SetActiveRequest{on});
        s.ask(SetProcessingRequest{on});
        s.audioReady_ = true;
    }

    void setBypassed(RackSession&, bool) const override {} // the rack passes its input itself

    bool applyState(RackSession& s, const std::vector<uint8_t>& bytes) const override {
        // REQ_SET_STATE, not a preset, from the kept reply of REQ_GET_STATE: its chunk (flag
        // 1), or its program and values as one block.
        Vst2SetStateRequest request;
        if (bytes[0] == 1) {
            Vst2StateReply kept;
            if (!decodeRecord(bytes, kept)) {
                return false; // a chunk shorter than its length, which the host refuses
            }
            request.isChunk = true;
            request.data = std::move(kept.chunk);
        } else {
            request.data.assign(bytes.begin() + 1, bytes.end());
        }
        return s.ask(request);
    }

    bool queryState(RackSession& s, std::vector<uint8_t>& state) const override {
        const auto answer = s.send(Vst2GetStateRequest{false});
        if (!answer.ok() || !answer.complete) {
            return false;
        }
        // Kept as the reply's bytes: the envelope stores them as they travel.
        state = encodeRecord(answer.reply);
        return true;
    }
};

const RackHostedFormat& rackVst2Format() {
    static const RackVst2Format format;
    return format;
}

} // namespace kelvarine
