// The Audio Unit wrapper's front of the shared host-link cases: the gain bridge's component
// opened (Open starts the host), its formats set and initialised as a DAW does.
#include "tests/plugins/au/wrapper_support.h"
#include "tests/plugins/wrappers/wrapper_front.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace kelvarine::test {
namespace {

// Open's answer when the host does not start.
constexpr OSStatus kHostNotStarted = -66749;

// The unit exists only between a start that returned true and close, and nearly every other method
// uses unit_ without a check, so those calls must fall in that span. block, play and playWhile
// share the unit's buffers and sampleTime_, so no two of them may run at once.
class AuFront final : public WrapperFront {
public:
    explicit AuFront(std::string bundle) : bundle_(std::move(bundle)) {}

    bool load() override { return true; } // the component loads and opens in one step
    bool start() override {
        std::string error;
        AudioComponentDescription desc{fx::kEffectType, fx::kEffectSubtype, fx::kManufacturer, 0,
                                       0};
        unit_ = daw::AuDawUnit::open(bundle_, desc, error);
        if (!unit_) {
            // A failed open counts as the expected "no host" answer only when the error text holds
            // kHostNotStarted. Any other cause, such as a bundle that does not load, still returns
            // false but also fails the test.
            EXPECT_NE(error.find(std::to_string(kHostNotStarted)), std::string::npos) << error;
            return false;
        }
        EXPECT_EQ(unit_->setUp(48000, 512, 2, 2), noErr);
        EXPECT_EQ(unit_->initialize(), noErr);
        // The buffers are laid out for the 64 frames that each render here asks for, well within
        // the 512 passed to setUp.
        unit_->layOutBuffers(64, 2, 2);
        return true;
    }
    float block(float in, bool offline) override {
        for (auto& c : unit_->inputs) {
            std::fill(c.begin(), c.end(), in);
        }
        // The 0.25 marks samples the render did not write. A block left untouched reads back as
        // 0.25, which neither silence (0) nor an input of 0.5 passed on unchanged can be mistaken
        // for.
        for (auto& o : unit_->outputs) {
            std::fill(o.begin(), o.end(), 0.25f);
        }
        // Set before each block in both directions, because the unit keeps the property between
        // renders and an earlier offline block would otherwise still apply. play and playWhile do
        // not set it, so they run in the mode of the last block.
        EXPECT_EQ(unit_->set(kAudioUnitProperty_OfflineRender, UInt32(offline ? 1 : 0)), noErr);
        EXPECT_EQ(unit_->render(64, sampleTime_), noErr);
        sampleTime_ += 64;
        // The last frame of the right channel stands for the whole block. Exactly 0 demands the
        // silence flag below and any other value demands its absence, so block(0.0f) with a zero
        // result must be flagged too.
        const float last = unit_->outputs[1][63];
        // A render without the host's answer is silent and flagged so; one with it is not.
        if (last == 0.0f) {
            EXPECT_NE(unit_->lastFlags() & kAudioUnitRenderAction_OutputIsSilence, 0u);
        } else {
            EXPECT_EQ(unit_->lastFlags() & kAudioUnitRenderAction_OutputIsSilence, 0u);
        }
        return last;
    }
    // Compares exactly, with no tolerance, over the first 64 frames of the first two channels.
    // This suits values a float holds exactly, such as 0, 0.25 and 0.5.
    bool lastBlockWasAll(float value) const override {
        return std::all_of(
            unit_->outputs.begin(), unit_->outputs.begin() + 2, [&](const std::vector<float>& o) {
                return std::all_of(o.begin(), o.begin() + 64, [&](float v) { return v == value; });
            });
    }
    bool hasOfflineBlocks() const override { return true; }
    // True needs both a property list and noErr. Without a list the status must be an error, and
    // the factory presets must be refused as well, or the test fails.
    bool readState() override {
        OSStatus st = noErr;
        const bool got = bool(unit_->classInfo(&st));
        if (!got) {
            EXPECT_NE(st, noErr);
            // Reads that need the host fail too.
            CFArrayRef presets = nullptr;
            EXPECT_EQ(unit_->get(kAudioUnitProperty_FactoryPresets, presets),
                      kAudioUnitErr_InvalidProperty);
        }
        return got && st == noErr;
    }
    bool keepState() override {
        OSStatus st = noErr;
        // Replaces the state kept before even when this read fails, so a false answer leaves
        // nothing for loadKeptState and stateIsKept to work with.
        kept_ = unit_->classInfo(&st);
        return bool(kept_) && st == noErr;
    }
    bool loadKeptState() override { return unit_->setClassInfo(kept_.get()) == noErr; }
    bool stateIsKept() override {
        OSStatus st = noErr;
        const cf::CFRef<CFPropertyListRef> now = unit_->classInfo(&st);
        // CFEqual compares the contents of the two property lists, not their addresses. It must
        // not be handed null, so both references are tested first.
        return now && kept_ && st == noErr && CFEqual(now.get(), kept_.get());
    }
    double latencySeconds() override { return seconds(kAudioUnitProperty_Latency); }
    double tailSeconds() override { return seconds(kAudioUnitProperty_TailTime); }
    bool openEditor(daw::DawWindow& window) override { return unit_->openEditor(window); }
    void closeEditor() override { unit_->closeEditor(); }
    // Only the unit goes. kept_ and sampleTime_ stay, so a state kept before close can be loaded
    // into the unit of a later start.
    void close() override { unit_.reset(); }
    std::vector<uint8_t> saveState() override {
        OSStatus st = noErr;
        cf::CFRef<CFPropertyListRef> info = unit_->classInfo(&st);
        if (st != noErr || !info) {
            return {};
        }
        // Flattens the property list to binary bytes, which a caller can store and later hand to
        // loadState. The Create call passes on a reference, which the CFRef releases.
        cf::CFRef<CFDataRef> data(CFPropertyListCreateData(
            nullptr, info.get(), kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
        if (!data) {
            return {};
        }
        const UInt8* bytes = CFDataGetBytePtr(data.get());
        // The bytes belong to data, so they are copied into the vector before data is released on
        // return.
        return std::vector<uint8_t>(bytes, bytes + CFDataGetLength(data.get()));
    }
    bool loadState(const std::vector<uint8_t>& state) override {
        cf::CFRef<CFDataRef> data(CFDataCreate(nullptr, state.data(), CFIndex(state.size())));
        cf::CFRef<CFPropertyListRef> info(
            CFPropertyListCreateWithData(nullptr, data.get(), 0, nullptr, nullptr));
        // Bytes that do not parse as a property list leave info null, and the answer is false
        // without the unit being asked.
        return info && unit_->setClassInfo(info.get()) == noErr;
    }
    void setGain(double value) override {
        // The unit's gain runs 0 to 2.
        EXPECT_EQ(AudioUnitSetParameter(unit_->unit(), fx::kParamGain, kAudioUnitScope_Global, 0,
                                        AudioUnitParameterValue(2 * value), 0),
                  noErr);
        // The block's result is dropped, but its checks still apply, and it overwrites the buffers
        // that lastBlockWasAll looks at.
        block(0.5f, false);
    }
    double gain() override {
        // If a failed read leaves the -1 in place, the result is -0.5, outside the 0 to 1 a caller
        // expects. A unit value of 1.5 comes back as 0.75.
        AudioUnitParameterValue value = -1;
        EXPECT_EQ(
            AudioUnitGetParameter(unit_->unit(), fx::kParamGain, kAudioUnitScope_Global, 0, &value),
            noErr);
        return value / 2;
    }
    // Touches only the parameter. The buffers and sampleTime_ belong to the audio thread while
    // playWhile runs, which is why setGain with its own block cannot be used there.
    void setGainWhilePlaying(double value) override {
        EXPECT_EQ(AudioUnitSetParameter(unit_->unit(), fx::kParamGain, kAudioUnitScope_Global, 0,
                                        AudioUnitParameterValue(2 * value), 0),
                  noErr);
    }
    bool selectPreset(int number) override {
        // As the DAW sets one of the factory presets it read, with its name.
        const cf::CFRef<CFStringRef> name(cf::makeString(fx::kEffectPresetNames[number]));
        // The preset only borrows the string, so name has to live until the set call has returned.
        // number indexes kEffectPresetNames unchecked and must be one of its entries.
        const AUPreset preset{number, name.get()};
        EXPECT_EQ(unit_->set(kAudioUnitProperty_PresentPreset, preset), noErr);
        block(0.5f, false);
        return true;
    }
    std::string presetName() override {
        // Zeroed so that a read which fills in nothing leaves a null name, answered below as an
        // empty string.
        AUPreset preset{};
        EXPECT_EQ(unit_->get(kAudioUnitProperty_PresentPreset, preset), noErr);
        const cf::CFRef<CFStringRef> name(preset.presetName); // the caller's reference
        return name ? cf::toStdString(name.get()) : std::string();
    }
    // Only the audio thread touches heard, the outputs and sampleTime_ until the join, so during
    // must not call block, play or any setter that renders. The list can be empty when during
    // returns before the first pass of the loop.
    std::vector<float> playWhile(const std::function<void()>& during) override {
        std::vector<float> heard;
        std::atomic<bool> playing{true};
        for (auto& c : unit_->inputs) {
            std::fill(c.begin(), c.end(), 0.5f);
        }
        std::thread audio([&] {
            while (playing.load()) {
                for (auto& o : unit_->outputs) {
                    std::fill(o.begin(), o.end(), 0.25f);
                }
                // The status is not checked, unlike in block, so a host lost in mid-play shows up
                // only in the samples heard.
                unit_->render(64, sampleTime_);
                sampleTime_ += 64;
                std::this_thread::sleep_for(std::chrono::microseconds(200)); // a DAW's pace
                heard.push_back(unit_->outputs[1][63]);
            }
        });
        during();
        playing = false;
        audio.join();
        return heard;
    }
    void setOtherValue() override {
        EXPECT_EQ(AudioUnitSetParameter(unit_->unit(), fx::kParamMode, kAudioUnitScope_Global, 0,
                                        2.0f, 0),
                  noErr);
        block(0.5f, false);
    }

    // Both vectors need at least 128 samples: the left channel takes 0 to 63 and the right 64 to
    // 127. Neither the render status nor the silence flag is checked here, so the caller judges by
    // out.
    void play(const std::vector<float>& in, std::vector<float>& out) override {
        for (size_t c = 0; c < 2; ++c) {
            std::copy(in.begin() + long(c) * 64, in.begin() + long(c + 1) * 64,
                      unit_->inputs[c].begin());
        }
        for (auto& o : unit_->outputs) {
            std::fill(o.begin(), o.end(), 0.25f);
        }
        unit_->render(64, sampleTime_);
        sampleTime_ += 64;
        for (size_t c = 0; c < 2; ++c) {
            std::copy(unit_->outputs[c].begin(), unit_->outputs[c].begin() + 64,
                      out.begin() + long(c) * 64);
        }
    }

private:
    // A global property in seconds (a failed read fails the test).
    double seconds(AudioUnitPropertyID id) {
        Float64 value = 0;
        EXPECT_EQ(unit_->get(id, value), noErr);
        return value;
    }

    std::string bundle_;
    std::unique_ptr<daw::AuDawUnit> unit_;
    cf::CFRef<CFPropertyListRef> kept_;
    // Start of the next render on the unit's timeline, moved on by 64 after each one: the third
    // block starts at 128. It runs on across block, play and playWhile, so the unit sees no jump.
    Float64 sampleTime_ = 0;
};

} // namespace

std::unique_ptr<WrapperFront> makeAuGainFront() {
    return std::make_unique<AuFront>(fixturePath(kGainBridge));
}

// The copy is made here, before load, under a name that scriptedCopyName gives out once per
// process, so several fronts can share one dir.
std::unique_ptr<WrapperFront> makeAuFront(const std::string& dir, const std::string& behaviour) {
    return std::make_unique<AuFront>(
        makeWrapperCopy(BridgeFormat::Au, dir, scriptedCopyName("au"),
                        scriptedManifest(bridgeManifest(kGainBridge), dir, behaviour)));
}

} // namespace kelvarine::test
