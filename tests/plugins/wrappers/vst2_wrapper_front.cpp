// The VST 2 wrapper's front of the shared host-link cases: the gain bridge loaded through its
// entry point, opened and switched on as a DAW does.
#include "tests/plugins/vst2/wrapper_support.h"
#include "tests/plugins/wrappers/wrapper_front.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace kelvarine::test {
namespace {

// The plug-in is loaded by load but its host starts only in start, so a loaded instance without a
// host is a valid state here, the one checkFallbacksWithoutHost examines. All the methods after
// load, except close, need plugin_ to be set.
class Vst2Front final : public WrapperFront {
public:
    explicit Vst2Front(std::string bundle) : bundle_(std::move(bundle)) {}

    bool load() override {
        plugin_ = loadVst2(bundle_);
        if (plugin_) {
            plugin_->record = false; // the front reads nothing of what the plug-in asked
        }
        return plugin_ != nullptr;
    }
    bool start() override {
        plugin_->open(48000, 64); // effOpen starts the host
        plugin_->layOutBuffers(64);
        // Success is judged by whether a host process can be found, scripted or real, and not by
        // an answer from the open call.
        return !scriptedHostChildren().empty() || !hostChildren().empty();
    }
    // The offline argument is ignored, in line with hasOfflineBlocks. As the outputs start at
    // 0.25, a result of 0.25 can mean that process wrote nothing.
    float block(float in, bool) override {
        for (auto& c : plugin_->inputs) {
            std::fill(c.begin(), c.end(), in);
        }
        for (auto& o : plugin_->outputs) {
            std::fill(o.begin(), o.end(), 0.25f);
        }
        plugin_->process(64);
        return plugin_->outputs[1][63];
    }
    bool lastBlockWasAll(float value) const override {
        return std::all_of(plugin_->outputs.begin(), plugin_->outputs.begin() + 2,
                           [&](const std::vector<float>& o) {
                               return std::all_of(o.begin(), o.begin() + 64,
                                                  [&](float v) { return v == value; });
                           });
    }
    bool hasOfflineBlocks() const override { return false; }
    // An empty chunk is how a failed read shows, since no separate status comes with it.
    bool readState() override { return !plugin_->getChunk().empty(); }
    bool keepState() override {
        kept_ = plugin_->getChunk();
        return !kept_.empty();
    }
    bool loadKeptState() override { return plugin_->setChunk(kept_) == 1; }
    // Compares byte for byte. Two empty chunks are equal as well, so the answer means something
    // only after a keepState that returned true.
    bool stateIsKept() override { return plugin_->getChunk() == kept_; }
    // initialDelay is a count of samples, read straight from the effect's struct: 480 gives 0.01
    // seconds.
    double latencySeconds() override { return plugin_->effect()->initialDelay / 48000.0; }
    double tailSeconds() override { return plugin_->dispatch(effGetTailSize) / 48000.0; }
    bool openEditor(daw::DawWindow& window) override { return plugin_->openEditor(window); }
    void closeEditor() override { plugin_->closeEditor(); }
    void idle() override { plugin_->idle(); }
    void close() override {
        // close may follow a load that failed, or an earlier close, with no plug-in to talk to.
        // Otherwise the plug-in is closed first and then destroyed.
        if (plugin_) {
            plugin_->close();
        }
        plugin_.reset();
    }
    std::vector<uint8_t> saveState() override { return plugin_->getChunk(); }
    std::vector<float> playWhile(const std::function<void()>& during) override {
        std::vector<float> heard;
        std::atomic<bool> playing{true};
        for (auto& c : plugin_->inputs) {
            std::fill(c.begin(), c.end(), 0.5f);
        }
        // This thread alone uses the outputs and heard until the join below, so during must not
        // process blocks itself. The inputs are filled once, before the thread starts, and stay at
        // 0.5 throughout.
        std::thread audio([&] {
            while (playing.load()) {
                for (auto& o : plugin_->outputs) {
                    std::fill(o.begin(), o.end(), 0.25f);
                }
                plugin_->process(64);
                std::this_thread::sleep_for(std::chrono::microseconds(200)); // a DAW's pace
                heard.push_back(plugin_->outputs[1][63]);
            }
        });
        during();
        // The flag is read once per pass, so a block already begun is finished and recorded before
        // join returns.
        playing = false;
        audio.join();
        return heard;
    }
    bool loadState(const std::vector<uint8_t>& state) override {
        return plugin_->setChunk(state) == 1;
    }
    void setGain(double value) override {
        // VST 2 parameters run from 0 to 1, so the value goes in unscaled. The call goes through a
        // function pointer in the struct, hence the effect passed as its own first argument.
        plugin_->effect()->setParameter(plugin_->effect(), fx::kGainParamGain, float(value));
        block(0.5f, false);
    }
    double gain() override {
        return plugin_->effect()->getParameter(plugin_->effect(), fx::kGainParamGain);
    }
    void setGainWhilePlaying(double value) override {
        plugin_->effect()->setParameter(plugin_->effect(), fx::kGainParamGain, float(value));
    }
    bool selectPreset(int number) override {
        // The program number travels in the value argument, and the index stays 0.
        plugin_->dispatch(effSetProgram, 0, number);
        block(0.5f, false);
        return true;
    }
    std::string presetName() override {
        // One byte longer than the longest name and zeroed, so a name that fills all of
        // kVstMaxProgNameLen still ends in a null, and a call that writes nothing gives an empty
        // string.
        char name[kVstMaxProgNameLen + 1] = {};
        plugin_->dispatch(effGetProgramName, 0, 0, name);
        return name;
    }
    // Runs process directly on the calling thread. in and out hold the right channel from sample
    // 64 on, so each needs 128 samples.
    void play(const std::vector<float>& in, std::vector<float>& out) override {
        for (size_t c = 0; c < 2; ++c) {
            std::copy(in.begin() + long(c) * 64, in.begin() + long(c + 1) * 64,
                      plugin_->inputs[c].begin());
        }
        for (auto& o : plugin_->outputs) {
            std::fill(o.begin(), o.end(), 0.25f);
        }
        plugin_->process(64);
        for (size_t c = 0; c < 2; ++c) {
            std::copy(plugin_->outputs[c].begin(), plugin_->outputs[c].begin() + 64,
                      out.begin() + long(c) * 64);
        }
    }
    void checkFallbacksWithoutHost() override {
        // The start is not tried again: everything answers its fallback without a host.
        EXPECT_EQ(plugin_->getChunk(), std::vector<uint8_t>{});
        EXPECT_EQ(plugin_->setChunk({1, 2, 3}), 0);
        char name[kVstMaxProgNameLen] = {};
        EXPECT_EQ(plugin_->dispatch(effGetProgramName, 0, 0, name), 0);
        EXPECT_EQ(plugin_->dispatch(effGetProgram), 0);
        // Silence is expected, not the 0.5 put in nor the 0.25 the outputs held before, so the
        // wrapper has to clear the outputs itself.
        EXPECT_EQ(block(0.5f, false), 0.0f);
        // Checked last, so that it covers all the calls above: none of them may have started a
        // host.
        EXPECT_TRUE(scriptedHostChildren().empty());
    }

private:
    std::string bundle_;
    std::unique_ptr<daw::Vst2DawPlugin> plugin_;
    std::vector<uint8_t> kept_;
};

} // namespace

std::unique_ptr<WrapperFront> makeVst2GainFront() {
    return std::make_unique<Vst2Front>(fixturePath(kGainBridge));
}

// The wrapper copy gets its own manifest naming the scripted host, which leaves the shared gain
// bridge untouched for the other tests.
std::unique_ptr<WrapperFront> makeVst2Front(const std::string& dir, const std::string& behaviour) {
    return std::make_unique<Vst2Front>(
        makeWrapperCopy(BridgeFormat::Vst2, dir, scriptedCopyName("vst2"),
                        scriptedManifest(bridgeManifest(kGainBridge), dir, behaviour)));
}

// Takes the bundle where it lies, without a copy or a changed manifest.
std::unique_ptr<WrapperFront> makeVst2FrontOver(const std::string& bundle) {
    return std::make_unique<Vst2Front>(bundle);
}

} // namespace kelvarine::test
