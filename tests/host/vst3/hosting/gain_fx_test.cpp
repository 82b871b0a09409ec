// The gain effect fixture driven in process through our hosting pieces: processing in both
// sample sizes, parameter echo, silence, side chain, latency and tail, state round trips, bus
// arrangements, the editor with its frame, and the component-handler commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/vst3/hosting/event_list.h"
#include "host/vst3/hosting/parameter_changes.h"
#include "host/vst3/hosting/plugin_context.h"
#include "host/vst3/hosting/plugin_provider.h"
#include "host/vst3/hosting/process_data.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "public.sdk/source/common/memorystream.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "tests/fixtures/vst3/fixture_ids.h"
#include "tests/fixtures/vst3/fixture_probe.h"
#include "tests/support/test_support.h"

namespace kelvarine::vst3 {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
namespace fx = kelvarine::fixtures::vst3;

// The longest block announced in prepare() and the length of the channel buffers, so process()
// must not be given more frames.
constexpr int32 kFrames = 64;

// Copies the bytes, so the result stays valid after the stream is gone.
std::vector<uint8_t> bytesOf(MemoryStream& stream) {
    const auto* data = reinterpret_cast<const uint8_t*>(stream.getData());
    // A negative size is raised to 0 before the conversion, since as an unsigned number it would
    // become huge.
    const auto size = static_cast<std::size_t>(std::max<TSize>(stream.getSize(), 0));
    return std::vector<uint8_t>(data, data + size);
}

std::vector<uint8_t> componentState(IComponent& component) {
    MemoryStream stream;
    // EXPECT and not ASSERT, because the fatal form needs a function that returns void.
    EXPECT_EQ(component.getState(&stream), kResultOk);
    return bytesOf(stream);
}

tresult setComponentState(IComponent& component, const std::vector<uint8_t>& bytes) {
    MemoryStream stream;
    int32 written = 0;
    stream.write(const_cast<uint8_t*>(bytes.data()), static_cast<int32>(bytes.size()), &written);
    // Writing leaves the position at the end. Without going back to the start, setState would find
    // nothing to read.
    stream.seek(0, IBStream::kIBSeekSet, nullptr);
    return component.setState(&stream);
}

// Records the plug-in's notifications (a stack object: counting only).
class RecordingHandler : public IComponentHandler {
public:
    // The calls in order, as text. std::to_string prints six decimals, so a value of 0.25 is
    // recorded as "0.250000".
    std::vector<std::string> calls;
    tresult PLUGIN_API beginEdit(ParamID id) override {
        calls.push_back("begin " + std::to_string(id));
        return kResultOk;
    }
    tresult PLUGIN_API performEdit(ParamID id, ParamValue value) override {
        calls.push_back("perform " + std::to_string(id) + " " + std::to_string(value));
        return kResultOk;
    }
    tresult PLUGIN_API endEdit(ParamID id) override {
        calls.push_back("end " + std::to_string(id));
        return kResultOk;
    }
    tresult PLUGIN_API restartComponent(int32 flags) override {
        calls.push_back("restart " + std::to_string(flags));
        return kResultOk;
    }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        // FUnknown is answered with the same pointer as IComponentHandler. Other ids give null and
        // kNoInterface.
        if (FUnknownPrivate::iidEqual(iid, IComponentHandler::iid) ||
            FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
            *obj = static_cast<IComponentHandler*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

// A frame that applies every resize like the host does (onSize) and records it.
class RecordingFrame : public IPlugFrame {
public:
    std::vector<ViewRect> requests;
    // Kept apart from requests because a null rectangle has no size to record.
    int nullRequests = 0;
    tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* rect) override {
        if (rect == nullptr) {
            ++nullRequests;
            // The plug-in receives this code as the result of its resize request, and the editor
            // test reads it back through the probe.
            return kInvalidArgument;
        }
        requests.push_back(*rect);
        // Only the size is kept and the origin moves to zero: a request for (10, 20, 310, 220) is
        // applied as (0, 0, 300, 200).
        ViewRect applied(0, 0, rect->getWidth(), rect->getHeight());
        // onSize runs inside the plug-in's own resizeView call, so the view already has its new
        // size when that call returns. The result of onSize becomes the result of the request.
        return view->onSize(&applied);
    }
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

// Each test gets a freshly initialised plug-in, and the test parameter is the sample size. Tests
// that process audio call prepare() first, then fill inputs, add points and call process(). The
// state, bus and editor tests use the component and controller directly.
class GainFxTest : public ::testing::TestWithParam<int32> {
protected:
    void SetUp() override {
        // The context is set before the module loads and the plug-in is initialised, so it is in
        // place when they need it. The previous one is kept for TearDown to restore.
        previous_ = PluginContextFactory::instance().setPluginContext(&hostApp_);
        std::string error;
        module_ = Module::load(test::fixturePath(fx::kGainFxBundle), error);
        // A failed ASSERT here skips the test body, but GoogleTest still runs TearDown, which is
        // why that function checks component_ first.
        ASSERT_NE(module_, nullptr) << error;
        provider_ = std::make_unique<PlugProvider>(module_, module_->factory().classInfos()[0]);
        ASSERT_TRUE(provider_->initialize()) << provider_->errorText();
        component_ = provider_->getComponent();
        controller_ = provider_->getController();
        // Asks the component for its audio processor interface and is null if there is none, which
        // the next check catches.
        processor_ = FUnknownPtr<IAudioProcessor>(component_);
        ASSERT_NE(processor_, nullptr);
        ASSERT_NE(controller_, nullptr);
    }
    void TearDown() override {
        if (component_) {
            component_->setActive(false);
        }
        // The interface pointers go before the provider, and the provider before the host context
        // is put back. module_ is left for the fixture's destructor, so the plug-in's code stays
        // loaded while these references are released.
        processor_ = nullptr;
        controller_ = nullptr;
        component_ = nullptr;
        provider_.reset();
        PluginContextFactory::instance().setPluginContext(previous_);
    }

    int32 sampleSize() const { return GetParam(); }

    void prepare() {
        // VST 3 wants setupProcessing while the component is inactive, so it comes before
        // setActive. setProcessing follows only once the component is active and the data is laid
        // out.
        ProcessSetup setup{kRealtime, sampleSize(), kFrames, 48000.0};
        ASSERT_EQ(processor_->setupProcessing(setup), kResultOk);
        ASSERT_EQ(component_->setActive(true), kResultOk);
        ASSERT_TRUE(data_.prepare(*component_, sampleSize()));
        // data_ only borrows these pointers. The pools are members of the same fixture, so they
        // last as long as the tests use them.
        data_.inputParameterChanges = &inChanges_;
        data_.outputParameterChanges = &outChanges_;
        data_.inputEvents = &inEvents_;
        data_.outputEvents = &outEvents_;
        processor_->setProcessing(true);
        for (auto& channel : buffers_) {
            // Sized for doubles, 64 * 8 = 512 bytes per channel, so one set of buffers serves both
            // sample sizes. Zero bytes read as 0.0 in either format.
            channel.assign(kFrames * sizeof(double), 0);
        }
    }

    // Channels: 0,1 main in; 2,3 side chain; 4,5 out.
    void setInput(int channel, double value) {
        // Writes a ramp instead of a constant: 0.01 gives 0.01, 0.02 and so on up to 0.64. A
        // shifted or skipped frame then changes the result.
        for (int32 i = 0; i < kFrames; ++i) {
            if (sampleSize() == kSample64) {
                reinterpret_cast<double*>(buffers_[channel].data())[i] = value * (i + 1);
            } else {
                reinterpret_cast<float*>(buffers_[channel].data())[i] =
                    static_cast<float>(value * (i + 1));
            }
        }
    }
    // The channel counts from 0 within the output and is moved past the four input channels. A
    // float widens to double exactly, so the cast back in expectOutput loses nothing.
    double out(int channel, int32 frame) const {
        return sampleSize() == kSample64
                   ? reinterpret_cast<const double*>(buffers_[4 + channel].data())[frame]
                   : reinterpret_cast<const float*>(buffers_[4 + channel].data())[frame];
    }
    // The output must be factor * (input ramp value) for every frame.
    void expectOutput(double factor, double inputValue) {
        // The first mismatch ends this function, so a wrong gain gives one message instead of up
        // to 128. The comparison allows a few units in the last place for rounding.
        for (int c = 0; c < 2; ++c) {
            for (int32 i = 0; i < kFrames; ++i) {
                const double expected = factor * inputValue * (i + 1);
                if (sampleSize() == kSample64) {
                    ASSERT_DOUBLE_EQ(out(c, i), expected) << c << " " << i;
                } else {
                    ASSERT_FLOAT_EQ(static_cast<float>(out(c, i)), static_cast<float>(expected))
                        << c << " " << i;
                }
            }
        }
    }

    // Runs one block. The output pools are cleared before it, so they hold only what this block
    // wrote, and the input points after it, so each point is played once. Silence flags of the
    // inputs are not reset here: a test that sets them keeps them for its next block.
    tresult process(int32 frames = kFrames) {
        outChanges_.clear();
        outEvents_.clear();
        for (int32 c = 0; c < 2; ++c) {
            // Connects the six buffers: 0 and 1 to input bus 0, 2 and 3 to input bus 1, 4 and 5 to
            // the output.
            data_.setInputChannel(0, c, buffers_[c].data());
            data_.setInputChannel(1, c, buffers_[2 + c].data());
            data_.setOutputChannel(0, c, buffers_[4 + c].data());
        }
        data_.numSamples = frames;
        const tresult result = processor_->process(data_);
        inChanges_.clear();
        return result;
    }

    void addInputPoint(ParamID id, int32 offset, double value) {
        int32 index = 0;
        // index serves as the output of both calls, and neither value is needed. A second call
        // with the same id adds to the same queue, which is how a test builds several points for
        // one block.
        inChanges_.addParameterData(id, index)->addPoint(offset, value, index);
    }

    // The points of an output queue, or none.
    std::vector<std::pair<int32, double>> outputPoints(ParamID id) {
        std::vector<std::pair<int32, double>> points;
        // No queue means that the plug-in wrote nothing for this id in the last block. The result
        // is then empty, which tests compare directly.
        if (auto* queue = outChanges_.findQueue(id)) {
            for (int32 i = 0; i < queue->getPointCount(); ++i) {
                int32 offset = 0;
                ParamValue value = 0;
                queue->getPoint(i, offset, value);
                points.emplace_back(offset, value);
            }
        }
        return points;
    }

    // Declared first and so destroyed last: the host object outlives the module and the provider.
    HostApplication hostApp_;
    FUnknown* previous_ = nullptr;
    std::shared_ptr<Module> module_;
    std::unique_ptr<PlugProvider> provider_;
    IPtr<IComponent> component_;
    IPtr<IEditController> controller_;
    IPtr<IAudioProcessor> processor_;
    HostProcessData data_;
    ParameterChanges inChanges_, outChanges_;
    EventList inEvents_, outEvents_;
    std::vector<uint8_t> buffers_[6];
};

// Runs each TEST_P twice, once per sample size. GoogleTest puts the returned text at the end of
// the test name, so it must be unique and without special characters.
INSTANTIATE_TEST_SUITE_P(SampleSizes, GainFxTest, ::testing::Values(kSample32, kSample64),
                         [](const auto& info) { return info.param == kSample64 ? "f64" : "f32"; });

TEST_P(GainFxTest, DefaultGainScalesTheMainInput) {
    prepare();
    EXPECT_EQ(processor_->canProcessSampleSize(sampleSize()), kResultTrue);
    setInput(0, 0.01);
    setInput(1, 0.01);
    ASSERT_EQ(process(), kResultOk);
    expectOutput(fx::kDefaultGain, 0.01);
    EXPECT_EQ(data_.outputs[0].silenceFlags, 0u);
}

TEST_P(GainFxTest, InputPointsSetTheGainAndAreEchoedWithLevelAndTempo) {
    prepare();
    setInput(0, 0.01);
    setInput(1, 0.01);
    addInputPoint(fx::kParamGain, 0, 0.2);
    // The last point of the block decides the gain for the whole of it: 0.8 is expected from frame
    // 0 on, although this point is at offset 10. There is no ramp between the two.
    addInputPoint(fx::kParamGain, 10, 0.8);
    addInputPoint(12345, 3, 0.125); // unknown parameter: echoed only
    ProcessContext context{};
    // The tempo field counts only while kTempoValid is set in the state.
    context.state = ProcessContext::kTempoValid | ProcessContext::kPlaying;
    context.tempo = 120.0;
    data_.processContext = &context;
    ASSERT_EQ(process(), kResultOk);
    // context is a local variable, so its address must not stay in data_. Removing it also gives
    // the next block its case without a tempo.
    data_.processContext = nullptr;
    expectOutput(0.8, 0.01);
    using Points = std::vector<std::pair<int32, double>>;
    EXPECT_EQ(outputPoints(fx::kParamGain), (Points{{0, 0.2}, {10, 0.8}}));
    EXPECT_EQ(outputPoints(12345), (Points{{3, 0.125}}));
    const auto level = outputPoints(fx::kParamLevel);
    ASSERT_EQ(level.size(), 1u);
    // The level is reported at the last frame, offset 63, where the ramp peaks: 0.8 * 0.01 * 64 =
    // 0.512. The tolerance covers the rounding of 32-bit samples.
    EXPECT_EQ(level[0].first, kFrames - 1);
    EXPECT_NEAR(level[0].second, 0.8 * 0.01 * kFrames, 1e-6);
    // A parameter value has to lie between 0 and 1, so the tempo comes back scaled: 120 / 1000 =
    // 0.12.
    EXPECT_EQ(outputPoints(fx::kParamTempo), (Points{{0, 0.12}}));

    // The next block keeps the gain; without a context there is no tempo point.
    ASSERT_EQ(process(), kResultOk);
    expectOutput(0.8, 0.01);
    EXPECT_TRUE(outputPoints(fx::kParamTempo).empty());
    EXPECT_TRUE(outputPoints(fx::kParamGain).empty());
}

TEST_P(GainFxTest, ModeInvertsAndMutes) {
    prepare();
    setInput(0, 0.01);
    setInput(1, 0.01);
    // stepValue turns a step into a normalised value. With two steps for three modes, Invert lies
    // at 0.5 and Mute at 1.0, as the parameter and state tests also show.
    addInputPoint(fx::kParamMode, 0, fx::stepValue(fx::kModeInvert, fx::kModeSteps));
    process();
    expectOutput(-fx::kDefaultGain, 0.01);
    // The new mode replaces the old one. The input buffers are not refilled, because the plug-in
    // writes to separate output buffers.
    addInputPoint(fx::kParamMode, 0, fx::stepValue(fx::kModeMute, fx::kModeSteps));
    process();
    expectOutput(0.0, 0.01);
}

TEST_P(GainFxTest, SilentInputGivesZeroedOutputFlaggedSilent) {
    prepare();
    setInput(0, 0.5); // garbage under a silence flag is not passed on
    setInput(1, 0.5);
    // Buffer 4 is the first output channel. Filling it beforehand makes the test fail if the
    // plug-in only sets the silence flag and leaves the samples as they were.
    setInput(4, 0.7);
    // One bit per channel: 0x3 marks both channels of the main input.
    data_.inputs[0].silenceFlags = 0x3;
    process();
    expectOutput(0.0, 0.0);
    EXPECT_EQ(data_.outputs[0].silenceFlags, 0x3u);
    data_.inputs[0].silenceFlags = 0x1; // one channel only: not silent
    process();
    EXPECT_EQ(data_.outputs[0].silenceFlags, 0u);
}

TEST_P(GainFxTest, SideChainIsMixedInOnlyWhileActive) {
    prepare();
    setInput(0, 0.01);
    setInput(1, 0.01);
    setInput(2, 0.02);
    setInput(3, 0.02);
    // The side chain already carries a signal here, but its bus is not active, so the result must
    // be the main input alone.
    process();
    expectOutput(fx::kDefaultGain, 0.01);
    // Input bus 1 is the side chain. Once it is active the inputs are added before the gain: 0.01
    // + 0.02 = 0.03.
    ASSERT_EQ(component_->activateBus(kAudio, kInput, 1, true), kResultTrue);
    process();
    expectOutput(fx::kDefaultGain, 0.03);
    // Main silent but side chain audible: the output is not silent.
    data_.inputs[0].silenceFlags = 0x3;
    process();
    // The main buffers still hold their ramp, but the flag makes them count as zero, so 0.02 from
    // the side chain is left.
    expectOutput(fx::kDefaultGain, 0.02);
    EXPECT_EQ(data_.outputs[0].silenceFlags, 0u);
}

TEST_P(GainFxTest, LatencyTailAndTheInfiniteTailSwitch) {
    prepare();
    EXPECT_EQ(processor_->getLatencySamples(), fx::kLatencySamples);
    EXPECT_EQ(processor_->getTailSamples(), fx::kTailSamples);
    addInputPoint(fx::kParamInfiniteTail, 0, 1.0);
    process();
    // The tail is asked for after the block, since the switch arrives as an input point and takes
    // effect in process().
    EXPECT_EQ(processor_->getTailSamples(), fx::kInfiniteTail);
    // Offset 5 shows that a point inside the block switches it as well as one at its start.
    addInputPoint(fx::kParamInfiniteTail, 5, 0.0);
    process();
    EXPECT_EQ(processor_->getTailSamples(), fx::kTailSamples);
    FUnknownPtr<IProcessContextRequirements> requirements(processor_);
    ASSERT_NE(requirements, nullptr);
    EXPECT_EQ(requirements->getProcessContextRequirements(), fx::kProcessContextRequirements);
}

TEST_P(GainFxTest, ComponentStateRoundTripsAndDrivesProcessing) {
    prepare();
    // The state is compared byte for byte with one built by the fixture's own helper, so a change
    // of layout on either side fails here.
    EXPECT_EQ(componentState(*component_),
              fx::makeGainFxState(fx::kDefaultGain, fx::kModeNormal, false, fx::kLatencySamples,
                                  fx::kDefaultComponentOpaque));
    std::vector<uint8_t> opaque;
    for (int i = 0; i < 300; ++i) {
        // 37 is odd, so the first 256 rounds give each byte value once, zero included. Data cut
        // off at a zero byte or treated as text would not survive. The cast keeps the low eight
        // bits: i = 7 gives 0x1A6, stored as 0xA6.
        opaque.push_back(static_cast<uint8_t>((i * 37) ^ 0xA5));
    }
    const auto state = fx::makeGainFxState(0.25, fx::kModeInvert, true, 128, opaque);
    ASSERT_EQ(setComponentState(*component_, state), kResultOk);
    EXPECT_EQ(componentState(*component_), state);
    EXPECT_EQ(processor_->getLatencySamples(), 128u);
    EXPECT_EQ(processor_->getTailSamples(), fx::kInfiniteTail);
    setInput(0, 0.01);
    setInput(1, 0.01);
    process();
    // A gain of 0.25 with the inverting mode gives the factor -0.25, so the restored state reaches
    // the audio and not only getState.
    expectOutput(-0.25, 0.01);

    // Bad blocks are refused and change nothing.
    auto wrongMagic = state;
    wrongMagic[0] = 'X';
    // Mode 5 lies beyond the three known modes. Its gain of 0.9 differs from the 0.25 in use, so a
    // loader that applied fields before checking them would be caught by the last comparison.
    auto badMode = fx::makeGainFxState(0.9, 5, false, 1, {});
    // Drops the last five bytes, which cuts into the block while its beginning stays valid.
    const std::vector<uint8_t> truncated(state.begin(),
                                         state.begin() + static_cast<long>(state.size() - 5));
    for (const auto& bad : {wrongMagic, badMode, truncated, std::vector<uint8_t>{}}) {
        EXPECT_EQ(setComponentState(*component_, bad), kResultFalse);
    }
    EXPECT_EQ(componentState(*component_), state);
}

TEST_P(GainFxTest, ControllerStateRoundTripsAndTheControllerFollowsComponentState) {
    MemoryStream stream;
    ASSERT_EQ(controller_->getState(&stream), kResultOk);
    EXPECT_EQ(bytesOf(stream), fx::makeGainFxControllerState(0, fx::kDefaultControllerOpaque));

    // Zeros, a line feed and bytes above 0x7F, with a zero at the very end: the block has to be
    // kept by length and not as text.
    const std::vector<uint8_t> opaque = {0, 1, 2, 0xFF, 0xFE, '\n', 0};
    const auto state = fx::makeGainFxControllerState(2, opaque);
    MemoryStream in;
    int32 written = 0;
    in.write(const_cast<uint8_t*>(state.data()), static_cast<int32>(state.size()), &written);
    in.seek(0, IBStream::kIBSeekSet, nullptr);
    ASSERT_EQ(controller_->setState(&in), kResultOk);
    // Editor size 2 is the last of three, so its normalised value is 2 / 2 = 1.0.
    EXPECT_EQ(controller_->getParamNormalized(fx::kParamEditorSize), 1.0);
    MemoryStream out;
    ASSERT_EQ(controller_->getState(&out), kResultOk);
    EXPECT_EQ(bytesOf(out), state);

    // Size 7 is out of range, so the controller has to refuse the block.
    const auto bad = fx::makeGainFxControllerState(7, {});
    MemoryStream badStream;
    badStream.write(const_cast<uint8_t*>(bad.data()), static_cast<int32>(bad.size()), &written);
    badStream.seek(0, IBStream::kIBSeekSet, nullptr);
    EXPECT_EQ(controller_->setState(&badStream), kResultFalse);

    const auto component = fx::makeGainFxState(0.75, fx::kModeMute, true, 64, {});
    MemoryStream componentStream;
    componentStream.write(const_cast<uint8_t*>(component.data()),
                          static_cast<int32>(component.size()), &written);
    componentStream.seek(0, IBStream::kIBSeekSet, nullptr);
    // Passes the component's state to the controller, as a host does after loading a preset, so
    // that the controls show the processor's values. The component itself is not touched here.
    ASSERT_EQ(controller_->setComponentState(&componentStream), kResultOk);
    // 0.75 is exact in binary, so plain equality is enough.
    EXPECT_EQ(controller_->getParamNormalized(fx::kParamGain), 0.75);
    EXPECT_EQ(controller_->getParamNormalized(fx::kParamMode), 1.0);
    EXPECT_EQ(controller_->getParamNormalized(fx::kParamInfiniteTail), 1.0);
}

TEST_P(GainFxTest, BusesAndArrangements) {
    ASSERT_EQ(component_->getBusCount(kAudio, kInput), 2);
    ASSERT_EQ(component_->getBusCount(kAudio, kOutput), 1);
    EXPECT_EQ(component_->getBusCount(kEvent, kInput), 0);
    BusInfo info{};
    ASSERT_EQ(component_->getBusInfo(kAudio, kInput, 1, info), kResultTrue);
    EXPECT_EQ(info.busType, kAux);
    EXPECT_EQ(info.channelCount, 2);
    // No default-active flag: the side chain starts switched off, which is why the mixing test has
    // to activate it.
    EXPECT_EQ(info.flags, 0u);

    SpeakerArrangement ins[] = {fx::kSpeakerMono, fx::kSpeakerStereo};
    SpeakerArrangement outs[] = {fx::kSpeakerMono};
    ASSERT_EQ(processor_->setBusArrangements(ins, 2, outs, 1), kResultTrue);
    SpeakerArrangement arrangement = 0;
    processor_->getBusArrangement(kOutput, 0, arrangement);
    EXPECT_EQ(arrangement, fx::kSpeakerMono);
    // The bus information follows the accepted arrangement, so the main input now reports one
    // channel instead of two.
    ASSERT_EQ(component_->getBusInfo(kAudio, kInput, 0, info), kResultTrue);
    EXPECT_EQ(info.channelCount, 1);

    // An arrangement has one bit per speaker. 0x3F has six bits set, so this asks for six channels
    // on the main input.
    SpeakerArrangement surround[] = {0x3F, fx::kSpeakerStereo};
    EXPECT_EQ(processor_->setBusArrangements(surround, 2, outs, 1), kResultFalse);
    // There are two input buses, so a list with one arrangement does not match and is refused.
    EXPECT_EQ(processor_->setBusArrangements(ins, 1, outs, 1), kResultFalse);
    // Both refused requests must leave the mono arrangement from before in place.
    processor_->getBusArrangement(kInput, 0, arrangement);
    EXPECT_EQ(arrangement, fx::kSpeakerMono);
}

TEST_P(GainFxTest, ParameterListAndTexts) {
    ASSERT_EQ(controller_->getParameterCount(), fx::kGainFxParamCount);
    ParameterInfo info{};
    // This call takes an index, not an id. Using the id works because the two agree in this
    // plug-in, and the next line checks that.
    ASSERT_EQ(controller_->getParameterInfo(fx::kParamMode, info), kResultTrue);
    EXPECT_EQ(info.id, static_cast<ParamID>(fx::kParamMode));
    // The step count is one less than the number of values: two steps for three modes.
    EXPECT_EQ(info.stepCount, 2);
    ASSERT_EQ(controller_->getParameterInfo(fx::kParamLevel, info), kResultTrue);
    // The level is something the plug-in reports, so the host must not offer it for editing.
    EXPECT_NE(info.flags & ParameterInfo::kIsReadOnly, 0);
    String128 text = {};
    ASSERT_EQ(controller_->getParamStringByValue(fx::kParamMode, 0.5, text), kResultTrue);
    EXPECT_EQ(std::u16string(text), u"Invert");
    ASSERT_EQ(controller_->getParamStringByValue(fx::kParamInfiniteTail, 1.0, text), kResultTrue);
    EXPECT_EQ(std::u16string(text), u"On");
}

TEST_P(GainFxTest, EditorAttachesToNSViewAndResizesThroughItsFrame) {
    // createView hands over a reference that already belongs to the caller. owned() takes it
    // without adding another, so the view is released once.
    IPtr<IPlugView> view = owned(controller_->createView(ViewType::kEditor));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(controller_->createView("other"), nullptr);
    ViewRect size;
    ASSERT_EQ(view->getSize(&size), kResultTrue);
    EXPECT_EQ(size.getWidth(), 40);
    EXPECT_EQ(size.getHeight(), 30);
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeNSView), kResultTrue);
    EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultFalse);
    EXPECT_EQ(view->canResize(), kResultTrue);

    // Only the address of this variable is used, to check that the parent arrives unchanged. No
    // real NSView is needed.
    int parent = 0;
    EXPECT_EQ(view->attached(&parent, kPlatformTypeX11EmbedWindowID), kResultFalse);
    FUnknownPtr<fx::IFixtureViewProbe> probe(view);
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe->attachedParent(), nullptr);

    // Declared after view, so it is destroyed first. The view must therefore let go of it before
    // the test ends, which setFrame(nullptr) does below.
    RecordingFrame frame;
    view->setFrame(&frame);
    ASSERT_EQ(view->attached(&parent, kPlatformTypeNSView), kResultOk);
    EXPECT_EQ(probe->attachedParent(), &parent);
    EXPECT_EQ(controller_->getParamNormalized(fx::kParamEditorAttached), 1.0);

    // Everything happens inside this one call: the controller tells the view, the view asks the
    // frame, and the frame calls onSize. The new size can be checked straight afterwards.
    ASSERT_EQ(controller_->setParamNormalized(fx::kParamEditorSize, 0.5), kResultTrue);
    ASSERT_EQ(frame.requests.size(), 1u);
    EXPECT_EQ(frame.requests[0].getWidth(), 300);
    EXPECT_EQ(frame.requests[0].getHeight(), 200);
    view->getSize(&size);
    EXPECT_EQ(size.getWidth(), 300);
    EXPECT_EQ(probe->lastResizeResult(), kResultTrue);

    // Too wide and too low at once: the width is brought down to the maximum and the height up to
    // the minimum.
    ViewRect huge(0, 0, 5000, 5);
    ASSERT_EQ(view->checkSizeConstraint(&huge), kResultTrue);
    EXPECT_EQ(huge.getWidth(), fx::kMaxEditor.width);
    EXPECT_EQ(huge.getHeight(), fx::kMinEditor.height);

    // Makes the view ask its frame for a resize with a null rectangle. The frame's refusal has to
    // come back to the view.
    ASSERT_EQ(controller_->setParamNormalized(
                  fx::kParamCommand, fx::stepValue(fx::kCommandResizeNull, fx::kCommandSteps)),
              kResultTrue);
    EXPECT_EQ(frame.nullRequests, 1);
    EXPECT_EQ(probe->lastResizeResult(), kInvalidArgument);
    // Two requests reached the frame: the resize to 300 by 200 and the null one. Checking the size
    // constraint does not count as a request.
    EXPECT_EQ(probe->resizeRequestCount(), 2);

    ASSERT_EQ(view->removed(), kResultOk);
    EXPECT_EQ(probe->attachedParent(), nullptr);
    EXPECT_EQ(controller_->getParamNormalized(fx::kParamEditorAttached), 0.0);
    view->setFrame(nullptr);

    // Without a frame the editor takes a new size directly.
    controller_->setParamNormalized(fx::kParamEditorSize, 1.0);
    view->getSize(&size);
    EXPECT_EQ(size.getWidth(), 640);
    EXPECT_EQ(size.getHeight(), 480);
}

TEST_P(GainFxTest, CommandsReachTheComponentHandler) {
    RecordingHandler handler;
    // The handler is on the stack and is not kept alive by references, so it has to be taken away
    // again at the end of the test.
    ASSERT_EQ(controller_->setComponentHandler(&handler), kResultTrue);
    controller_->setParamNormalized(fx::kParamCommand,
                                    fx::stepValue(fx::kCommandEditGain, fx::kCommandSteps));
    controller_->setParamNormalized(fx::kParamCommand,
                                    fx::stepValue(fx::kCommandRestart, fx::kCommandSteps));
    // The same command with the same value a second time must act again. A controller that ignored
    // unchanged values would give only one restart.
    controller_->setParamNormalized(fx::kParamCommand,
                                    fx::stepValue(fx::kCommandRestart, fx::kCommandSteps));
    // An edit has to arrive as begin, perform, end, so that the host can record it as one gesture.
    // The gain has id 0 here.
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"begin 0", "perform 0 0.250000", "end 0",
                                                       "restart 12", "restart 12"}));
    // The controller has taken over the edited value itself; the handler in this test only records
    // and sends nothing back.
    EXPECT_EQ(controller_->getParamNormalized(fx::kParamGain), fx::kEditGainValue);
    controller_->setComponentHandler(nullptr);
}

} // namespace
} // namespace kelvarine::vst3
