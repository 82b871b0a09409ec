// One 64-frame stereo block through KelvarineHost in "vst3" mode with the fixture gain effect,
// against the same block processed by the fixture's process call in this process (through our
// VST 3 hosting pieces) and against the bare one-byte round trip to the same host process, in
// the same run. The same block also goes through a process that only copies inputs to outputs:
// the floor that the region and the handshake set for any host. Prints the medians and 99th
// percentiles, the host's overhead per block (round trip less the in-process processing) and
// its ratio to the bare round trip, block / bare, copying host / bare and VST 3 / copying host
// with their targets, and the heap allocations the host's audio thread made while it served the
// timed blocks, counted by a build of the host made for the benchmarks (there must be none).
#include "bench/bench_support.h"
#include "core/host_client.h"
#include "core/records/catalogue.h"
#include "host/common/audio_thread_policy.h"
#include "host/vst3/hosting/event_list.h"
#include "host/vst3/hosting/module.h"
#include "host/vst3/hosting/parameter_changes.h"
#include "host/vst3/hosting/plugin_context.h"
#include "host/vst3/hosting/plugin_provider.h"
#include "host/vst3/hosting/process_data.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "tests/fixtures/vst3/fixture_ids.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace kelvarine;
using namespace kelvarine::bench;
using namespace Steinberg;
using namespace Steinberg::Vst;

constexpr double kTargetRatio = 1.3; // overhead / bare
// Medians and 99th percentiles: the block through the host and through the copying host
// against the bare round trip, and the host against the copying host.
constexpr Target kBlockTarget{1.1, 1.3};
constexpr Target kCopyingTarget{1.05, 1.3};
constexpr Target kToCopyingTarget{1.1, 1.3};
constexpr double kRate = 48000.0;

const std::string kGainFixture =
    std::string(KELVARINE_FIXTURE_DIR) + "/" + kelvarine::fixtures::vst3::kGainFxBundle;
const std::string kHost =
    std::string(KELVARINE_BUNDLE_DIR) + "/KelvarineHost.app/Contents/MacOS/KelvarineHost";
const std::string kCountingHost =
    std::string(KELVARINE_BENCH_BUNDLE_DIR) + "/KelvarineHost.app/Contents/MacOS/KelvarineHost";

// A host with the gain effect set up, active and processing.
bool launchGainHost(HostClient& host, const std::string& hostPath) {
    return launchProcessingHost<Vst3InitRequest, Vst3SetupProcessingRequest>(
        host, hostPath, "vst3", kVst3ShmPrefix, kGainFixture, "KLGainFx");
}

// The fixture in this process, driven as the host drives it: the same pools, the same bus
// layout (main input from the block, the inactive side chain silent), the same transport.
class InProcessGain {
public:
    bool open(const float (&in)[kChannels][kFrames], float (&out)[kChannels][kFrames]) {
        vst3::PluginContextFactory::instance().setPluginContext(&app_);
        std::string error;
        module_ = vst3::Module::load(kGainFixture, error);
        if (!module_) {
            std::fprintf(stderr, "cannot load %s: %s\n", kGainFixture.c_str(), error.c_str());
            return false;
        }
        provider_ =
            std::make_unique<vst3::PlugProvider>(module_, module_->factory().classInfos()[0]);
        if (!provider_->initialize()) {
            return false;
        }
        component_ = provider_->getComponent();
        FUnknownPtr<IAudioProcessor> processor(component_);
        if (!processor) {
            return false;
        }
        processor_ = processor.getInterface();
        ProcessSetup setup{kRealtime, kSample32, kFrames, kRate};
        if (processor_->setupProcessing(setup) != kResultOk ||
            !data_.prepare(*component_, kSample32)) {
            return false;
        }
        component_->setActive(true);
        processor_->setProcessing(true);
        for (int c = 0; c < kChannels; ++c) {
            data_.setInputChannel(0, c, const_cast<float*>(in[c]));
            data_.setOutputChannel(0, c, out[c]);
            data_.setInputChannel(1, c, silence_);
        }
        data_.inputs[0].silenceFlags = 0;
        data_.inputs[1].silenceFlags = ~uint64(0);
        context_.state = ProcessContext::kPlaying | ProcessContext::kTempoValid;
        context_.tempo = 120.0;
        data_.processContext = &context_;
        data_.numSamples = kFrames;
        data_.inputEvents = &inputEvents_;
        data_.outputEvents = &outputEvents_;
        data_.inputParameterChanges = &inputChanges_;
        data_.outputParameterChanges = &outputChanges_;
        return true;
    }
    void process() {
        inputEvents_.clear();
        outputEvents_.clear();
        inputChanges_.clear();
        outputChanges_.clear();
        data_.outputs[0].silenceFlags = 0;
        processor_->process(data_);
    }
    ~InProcessGain() {
        if (processor_) {
            processor_->setProcessing(false);
        }
        if (component_) {
            component_->setActive(false);
        }
        data_.unprepare();
        processor_ = nullptr;
        component_ = nullptr;
        provider_.reset();
        module_.reset();
        vst3::PluginContextFactory::instance().setPluginContext(nullptr);
    }

private:
    HostApplication app_;
    std::shared_ptr<vst3::Module> module_;
    std::unique_ptr<vst3::PlugProvider> provider_;
    IPtr<IComponent> component_;
    IPtr<IAudioProcessor> processor_;
    vst3::HostProcessData data_;
    vst3::EventList inputEvents_{kMaxEvents};
    vst3::EventList outputEvents_{kMaxEvents};
    vst3::ParameterChanges inputChanges_{kMaxParamChanges};
    vst3::ParameterChanges outputChanges_{kMaxParamChanges};
    ProcessContext context_{};
    float silence_[kFrames] = {};
};

} // namespace

int main() {
    float in[kChannels][kFrames], out[kChannels][kFrames] = {}, local[kChannels][kFrames] = {};
    fillRamp(in);

    // Forked before any thread of this process exists; under the same scheduling as the host's
    // audio thread.
    CopyHost copy;
    if (!copy.start("/klv3bench_", &setRealTimeAudioThreadPolicy)) {
        std::fprintf(stderr, "cannot start the copying host\n");
        return 1;
    }
    float copied[kChannels][kFrames] = {};

    InProcessGain gain;
    if (!gain.open(in, local)) {
        std::fprintf(stderr, "cannot run %s in process\n", kGainFixture.c_str());
        return 1;
    }
    HostClient host;
    if (!launchGainHost(host, kHost)) {
        return 1;
    }
    const auto process = [&] { gain.process(); };
    if (!warmUpHost(host, process, in, out, local, &copy, &copied)) {
        return 1;
    }
    HostTimings t;
    const bool timed = timeHostBlocks(host, process, in, out, t, &copy, &copied);
    host.stop();
    if (!timed) {
        return 1;
    }
    uint64_t totalAllocations = 0;
    const long long allocations = countHostAllocations(
        [](HostClient& counted) { return launchGainHost(counted, kCountingHost); }, in, out,
        totalAllocations);

    const Stats b = stats(t.block), r = stats(t.bare), p = stats(t.inproc), o = stats(t.overhead),
                f = stats(t.floor);
    std::printf(
        "VST 3 block through the host (64 frames, stereo, 32-bit, fixture gain), %d rounds\n",
        kRounds);
    printTiming("host block", b, 2);
    printTiming("in process", p, 3);
    printTiming("overhead", o, 2, "   (host block less in-process)");
    printTiming("bare", r, 2);
    std::printf("  overhead / bare: median %5.2fx   p99 %5.2fx   (target: median <= %.2fx) %s\n",
                o.median / r.median, o.p99 / r.p99, kTargetRatio,
                o.median <= kTargetRatio * r.median ? "met" : "missed");
    printTiming("copying host", f, 2);
    printHostRatios("VST 3", b, f, r, kBlockTarget, kCopyingTarget, kToCopyingTarget);
    return reportHostAllocations(allocations, totalAllocations);
}
