// The VST 3 wrapper's front of the shared host-link cases: the gain bridge's class created and
// initialised as a DAW does, processing set up, blocks on the DAW's audio thread.
#include "tests/plugins/vst3/wrapper_support.h"
#include "tests/plugins/wrappers/wrapper_front.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace kelvarine::test {
namespace {

using namespace Steinberg;

// load creates the instance, start initialises it and switches processing on, and the rest relies
// on both. The controller and the processor each hold their own parameter values, so a change has
// to be delivered to both, the processor's by way of inputChanges with a block.
class Vst3Front final : public WrapperFront {
public:
    explicit Vst3Front(std::string bundle) : bundle_(std::move(bundle)) {}

    bool load() override {
        std::string error;
        module_ = daw::loadVst3Bundle(bundle_, error);
        EXPECT_TRUE(module_) << error;
        if (!module_) {
            return false;
        }
        plugin_ = daw::Vst3DawInstance::create(module_, fx::kGainFxCid, error);
        EXPECT_TRUE(plugin_) << error;
        return plugin_ != nullptr;
    }
    bool start() override {
        if (plugin_->initialize() != kResultOk) {
            return false;
        }
        // The assertions in startProcessing return only from that helper. If one fails, the test
        // is marked as failed but start still answers true.
        startProcessing(*plugin_);
        return true;
    }
    float block(float in, bool offline) override {
        plugin_->inputs.fill(in);
        plugin_->outputs.fill(0.25);
        // run has to finish the block before the outputs are read below, and the lambda uses this
        // call's arguments by reference. The mode goes with each process call, so an offline block
        // leaves nothing to undo.
        EXPECT_TRUE(audio_.run([&] {
            EXPECT_EQ(plugin_->process(64, offline ? Vst::kOffline : Vst::kRealtime), kResultOk);
        }));
        // Bus 0, channel 1: the right channel's last frame.
        return plugin_->outputs.channel32(0, 1)[63];
    }
    bool lastBlockWasAll(float value) const override {
        for (int c = 0; c < 2; ++c) {
            const float* o = plugin_->outputs.channel32(0, c);
            if (!std::all_of(o, o + 64, [&](float v) { return v == value; })) {
                return false;
            }
        }
        return true;
    }
    bool hasOfflineBlocks() const override { return true; }
    bool readState() override {
        tresult result = kResultFalse;
        plugin_->componentState(&result);
        return result == kResultOk;
    }
    bool keepState() override {
        tresult result = kResultFalse;
        kept_ = plugin_->componentState(&result);
        return result == kResultOk;
    }
    bool loadKeptState() override { return plugin_->setComponentState(kept_) == kResultOk; }
    bool stateIsKept() override {
        tresult result = kResultFalse;
        // The left side of the && runs first and fills in result, so the status tested is that of
        // this very read. Equal bytes from a failed read do not count.
        return plugin_->componentState(&result) == kept_ && result == kResultOk;
    }
    double latencySeconds() override { return plugin_->processor()->getLatencySamples() / 48000.0; }
    double tailSeconds() override { return plugin_->processor()->getTailSamples() / 48000.0; }
    bool openEditor(daw::DawWindow& window) override {
        return plugin_->openEditor(window) == kResultOk;
    }
    void closeEditor() override { plugin_->closeEditor(); }
    void close() override {
        // The instance's code lives in the module, so the instance must go before the last
        // reference to the module does.
        plugin_.reset();
        module_.reset();
    }
    std::vector<uint8_t> saveState() override {
        tresult result = kResultFalse;
        std::vector<uint8_t> state = plugin_->componentState(&result);
        return result == kResultOk ? state : std::vector<uint8_t>{};
    }
    bool loadState(const std::vector<uint8_t>& state) override {
        // The component, then the controller, as a DAW restores a project.
        const tresult component = plugin_->setComponentState(state);
        // Called even when the component refused the state. Both results are then needed for true.
        const tresult controller = plugin_->setControllerComponentState(state);
        return component == kResultOk && controller == kResultOk;
    }
    void setGain(double value) override { setParam(fx::kParamGain, value); }
    double gain() override { return plugin_->controller()->getParamNormalized(fx::kParamGain); }
    void setGainWhilePlaying(double value) override {
        // The controller's value now, the processor's with the next playing block.
        plugin_->controller()->setParamNormalized(fx::kParamGain, value);
        playingGain_.store(value);
    }
    std::vector<float> playWhile(const std::function<void()>& during) override {
        std::vector<float> heard;
        std::atomic<bool> playing{true};
        plugin_->inputs.fill(0.5f);
        audio_.start([&] {
            while (playing.load()) {
                plugin_->outputs.fill(0.25);
                // Takes the gain and empties the slot in one step, so each value is sent once.
                // With 0.2 and then 0.7 stored between two blocks, only 0.7 is sent; one stored
                // after the exchange waits for the next block.
                const double gain = playingGain_.exchange(-1);
                // A gain of 0 is a real value, which is why the empty mark is negative.
                if (gain >= 0) {
                    int32 queueIndex = 0, pointIndex = 0;
                    // The point sits at sample offset 0, so the change applies from the start of
                    // the block.
                    plugin_->inputChanges.addParameterData(fx::kParamGain, queueIndex)
                        ->addPoint(0, gain, pointIndex);
                }
                plugin_->process(64);
                if (gain >= 0) {
                    // Left in place, the change would be sent again with the following block.
                    plugin_->inputChanges.clear();
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200)); // a DAW's pace
                heard.push_back(plugin_->outputs.channel32(0, 1)[63]);
            }
        });
        during();
        playing = false;
        // Waits for the loop to end before heard is returned, as the audio thread is still adding
        // to it until then.
        EXPECT_TRUE(audio_.wait());
        return heard;
    }
    void setOtherValue() override {
        setParam(fx::kParamMode, fx::stepValue(fx::kModeInvert, fx::kModeSteps));
    }
    // Calls process on the calling thread, which already is the audio thread, and not through
    // audio_ as block does. The result is not checked, so the caller judges by out.
    void play(const std::vector<float>& in, std::vector<float>& out) override {
        for (int c = 0; c < 2; ++c) {
            std::copy(in.begin() + c * 64, in.begin() + (c + 1) * 64,
                      plugin_->inputs.channel32(0, c));
        }
        plugin_->outputs.fill(0.25);
        plugin_->process(64);
        for (int c = 0; c < 2; ++c) {
            const float* o = plugin_->outputs.channel32(0, c);
            std::copy(o, o + 64, out.begin() + c * 64);
        }
    }

private:
    // The controller's value and the processor's, with one block.
    void setParam(Vst::ParamID id, double value) {
        plugin_->controller()->setParamNormalized(id, value);
        int32 queueIndex = 0, pointIndex = 0;
        plugin_->inputChanges.addParameterData(id, queueIndex)->addPoint(0, value, pointIndex);
        block(0.5f, false);
        plugin_->inputChanges.clear();
    }

    std::string bundle_;
    // Declared before plugin_, so it is destroyed after it even when close was not called.
    std::shared_ptr<vst3::Module> module_;
    std::unique_ptr<daw::Vst3DawInstance> plugin_;
    // Runs the blocks of block and playWhile. One job at a time: playWhile keeps it busy until its
    // wait returns.
    daw::DawAudioThread audio_;
    std::vector<uint8_t> kept_;
    // A gain the next playing block carries (-1: none).
    std::atomic<double> playingGain_{-1};
};

} // namespace

std::unique_ptr<WrapperFront> makeVst3GainFront() {
    return std::make_unique<Vst3Front>(fixturePath(kGainFxBridge));
}

// Same steps as the other formats, over the VST 3 bridge. With "fixture" as the behaviour the copy
// keeps the bridge's own host and plug-in name.
std::unique_ptr<WrapperFront> makeVst3Front(const std::string& dir, const std::string& behaviour) {
    return std::make_unique<Vst3Front>(
        makeWrapperCopy(BridgeFormat::Vst3, dir, scriptedCopyName("vst3"),
                        scriptedManifest(bridgeManifest(kGainFxBridge), dir, behaviour)));
}

} // namespace kelvarine::test
