// The instrument fixture driven in process: a note's constant from its sample offset on,
// note-off, held notes across blocks, volume, event echo with the same offsets, and state.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/vst3/hosting/event_list.h"
#include "host/vst3/hosting/parameter_changes.h"
#include "host/vst3/hosting/plugin_context.h"
#include "host/vst3/hosting/plugin_provider.h"
#include "host/vst3/hosting/process_data.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "public.sdk/source/common/memorystream.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "tests/fixtures/vst3/fixture_ids.h"
#include "tests/support/test_support.h"

namespace kelvarine::vst3 {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
namespace fx = kelvarine::fixtures::vst3;

// Length of each block. The note offsets used below stay under it, the highest being 63, and the
// output buffers are sized from it.
constexpr int32 kFrames = 64;

// The note id is derived from the pitch, so pitch 61 gives 1061. noteOff() uses the same sum,
// which gives a note's start and end the same id, and the echo test can tell whether the id
// survived.
Event noteOn(int32 offset, int16 channel, int16 pitch, float velocity) {
    // Value-initialisation zeroes the fields that are not set here, among them busIndex, so the
    // event belongs to bus 0.
    Event e{};
    e.type = Event::kNoteOnEvent;
    e.sampleOffset = offset;
    e.noteOn.channel = channel;
    e.noteOn.pitch = pitch;
    e.noteOn.velocity = velocity;
    e.noteOn.noteId = pitch + 1000;
    return e;
}

Event noteOff(int32 offset, int16 channel, int16 pitch) {
    Event e{};
    e.type = Event::kNoteOffEvent;
    e.sampleOffset = offset;
    e.noteOff.channel = channel;
    e.noteOff.pitch = pitch;
    e.noteOff.velocity = 0.25f;
    e.noteOff.noteId = pitch + 1000;
    return e;
}

// Each test runs once per sample size, which is the test parameter. A test queues events with
// add(), runs one block with process(), then reads the frames back with expectLevel(). The queues
// and buffers are shared members, so results must be checked before the next process() overwrites
// them.
class ToneSynthTest : public ::testing::TestWithParam<int32> {
protected:
    void SetUp() override {
        // The host context is global. It is installed before the provider initializes the plug-in,
        // and the old pointer is kept because hostApp_ dies with this fixture.
        previous_ = PluginContextFactory::instance().setPluginContext(&hostApp_);
        std::string error;
        module_ = Module::load(test::fixturePath(fx::kToneSynthBundle), error);
        ASSERT_NE(module_, nullptr) << error;
        const auto classes = module_->factory().classInfos();
        // Exactly one class is required, so classes[0] exists and can only be the instrument.
        ASSERT_EQ(classes.size(), 1u);
        provider_ = std::make_unique<PlugProvider>(module_, classes[0]);
        ASSERT_TRUE(provider_->initialize()) << provider_->errorText();
        component_ = provider_->getComponent();
        // FUnknownPtr queries the component for the interface and stays null if it is not offered,
        // which the next line checks.
        processor_ = FUnknownPtr<IAudioProcessor>(component_);
        ASSERT_NE(processor_, nullptr);

        // VST 3 wants the set-up while the component is inactive, so this comes before
        // setActive(true). The sample size given here must match the one given to data_.prepare().
        ProcessSetup setup{kRealtime, GetParam(), kFrames, 44100.0};
        ASSERT_EQ(processor_->setupProcessing(setup), kResultOk);
        ASSERT_EQ(component_->setActive(true), kResultOk);
        ASSERT_TRUE(data_.prepare(*component_, GetParam()));
        // The lists are attached once by pointer. process() empties them in place, so the pointers
        // stay valid for later blocks.
        data_.inputEvents = &inEvents_;
        data_.outputEvents = &outEvents_;
        data_.inputParameterChanges = &inChanges_;
        for (auto& channel : out_) {
            // Both runs get room for doubles: 64 frames make 512 bytes, of which the float run
            // uses the first 256. The 0xCD fill is neither silence nor a tone, so a frame the
            // plug-in leaves unwritten fails the comparison.
            channel.assign(kFrames * sizeof(double), 0xCD);
        }
    }
    // The interface pointers are let go before the provider that supplied them, and the global
    // context is restored last, while hostApp_ still exists.
    void TearDown() override {
        processor_ = nullptr;
        component_ = nullptr;
        provider_.reset();
        PluginContextFactory::instance().setPluginContext(previous_);
    }

    // Runs one block. The output list is emptied first so it holds this block's events only. The
    // inputs are emptied afterwards, so a note that sounds in the next block without a new event
    // must be held by the plug-in itself.
    void process() {
        outEvents_.clear();
        data_.setOutputChannel(0, 0, out_[0].data());
        data_.setOutputChannel(0, 1, out_[1].data());
        data_.numSamples = kFrames;
        ASSERT_EQ(processor_->process(data_), kResultOk);
        inEvents_.clear();
        inChanges_.clear();
    }
    // The buffers are raw bytes, so the sample size decides how they are read. A float is widened
    // to double without loss, which keeps exact comparison possible.
    double sample(int channel, int32 frame) const {
        return GetParam() == kSample64
                   ? reinterpret_cast<const double*>(out_[channel].data())[frame]
                   : reinterpret_cast<const float*>(out_[channel].data())[frame];
    }
    // Left equals level over [from, to) (and right half of it); checks every frame.
    void expectLevel(int32 from, int32 to, double level) {
        // Comparison is exact, without a tolerance. In the float run the expected value is
        // narrowed once, after the halving for the right channel. ASSERT stops at the first wrong
        // frame and prints its index.
        for (int32 i = from; i < to; ++i) {
            if (GetParam() == kSample64) {
                ASSERT_EQ(sample(0, i), level) << i;
                ASSERT_EQ(sample(1, i), level * 0.5) << i;
            } else {
                ASSERT_EQ(sample(0, i), static_cast<float>(level)) << i;
                ASSERT_EQ(sample(1, i), static_cast<float>(level * 0.5)) << i;
            }
        }
    }
    // Events keep the order in which they are added, so the tests add them by rising sample
    // offset.
    void add(Event e) { inEvents_.addEvent(e); }

    // Declared first and therefore destroyed last, after the module, the provider and the
    // interface pointers.
    HostApplication hostApp_;
    FUnknown* previous_ = nullptr;
    std::shared_ptr<Module> module_;
    std::unique_ptr<PlugProvider> provider_;
    IPtr<IComponent> component_;
    IPtr<IAudioProcessor> processor_;
    HostProcessData data_;
    EventList inEvents_, outEvents_;
    ParameterChanges inChanges_;
    std::vector<uint8_t> out_[2];
};

INSTANTIATE_TEST_SUITE_P(SampleSizes, ToneSynthTest, ::testing::Values(kSample32, kSample64),
                         [](const auto& info) { return info.param == kSample64 ? "f64" : "f32"; });

TEST_P(ToneSynthTest, BusesAreEventInOutAndStereoOut) {
    EXPECT_EQ(component_->getBusCount(kAudio, kInput), 0);
    EXPECT_EQ(component_->getBusCount(kAudio, kOutput), 1);
    BusInfo info{};
    ASSERT_EQ(component_->getBusInfo(kEvent, kInput, 0, info), kResultTrue);
    // The channel count of an event bus is its number of MIDI channels, not audio channels.
    EXPECT_EQ(info.channelCount, 16);
    ASSERT_EQ(component_->getBusInfo(kEvent, kOutput, 0, info), kResultTrue);
    EXPECT_EQ(info.channelCount, 16);
    ASSERT_EQ(component_->getBusInfo(kAudio, kOutput, 0, info), kResultTrue);
    EXPECT_EQ(info.channelCount, 2);
    EXPECT_EQ(processor_->getLatencySamples(), 0u);
    EXPECT_EQ(processor_->getTailSamples(), 0u);
}

// The 64 frames split into 10 silent, 30 sounding and 24 silent ones. The note-off takes effect on
// its own frame: frame 39 still sounds and frame 40 does not.
TEST_P(ToneSynthTest, NoteSoundsFromItsOffsetUntilItsNoteOff) {
    add(noteOn(10, 0, 60, 0.5f));
    add(noteOff(40, 0, 60));
    process();
    const double level = fx::toneLevel(60, 0.5f);
    expectLevel(0, 10, 0.0);
    expectLevel(10, 40, level);
    expectLevel(40, kFrames, 0.0);
    // No silence flag may be set, although the block ends in silence, because part of it carries
    // sound.
    EXPECT_EQ(data_.outputs[0].silenceFlags, 0u);
}

TEST_P(ToneSynthTest, HeldNotesAddUpAndLastAcrossBlocks) {
    add(noteOn(0, 0, 60, 0.5f));
    add(noteOn(20, 3, 72, 1.0f));
    process();
    const double one = fx::toneLevel(60, 0.5f);
    // Levels add linearly. The sum is formed in double and narrowed only inside expectLevel().
    const double two = one + fx::toneLevel(72, 1.0f);
    expectLevel(0, 20, one);
    expectLevel(20, kFrames, two);
    process(); // no events: both still held
    expectLevel(0, kFrames, two);
    add(noteOn(5, 3, 72, 0.0f)); // velocity 0 ends the note
    add(noteOff(30, 0, 60));
    process();
    expectLevel(0, 5, two);
    // With the second note gone the level must equal the first note's exactly, with no rounding
    // residue left over from the sum.
    expectLevel(5, 30, one);
    expectLevel(30, kFrames, 0.0);
    process();
    expectLevel(0, kFrames, 0.0);
    // Bits 0 and 1 mark the left and right channels as silent, now that the whole block is.
    EXPECT_EQ(data_.outputs[0].silenceFlags, 0x3u);
}

TEST_P(ToneSynthTest, VolumeScalesTheTone) {
    int32 index = 0;
    // index receives the queue's position and is then reused for the point's position; neither is
    // needed later. The point lies at offset 0, so the volume applies from the first frame.
    inChanges_.addParameterData(fx::kSynthParamVolume, index)->addPoint(0, 0.5, index);
    add(noteOn(0, 0, 64, 1.0f));
    process();
    expectLevel(0, kFrames, 0.5 * fx::toneLevel(64, 1.0f));
}

TEST_P(ToneSynthTest, NoteEventsAreEchoedWithTheirOffsets) {
    add(noteOn(3, 1, 61, 0.75f));
    Event pressure{};
    pressure.type = Event::kPolyPressureEvent;
    pressure.sampleOffset = 7;
    pressure.polyPressure.channel = 1;
    pressure.polyPressure.pitch = 61;
    pressure.polyPressure.pressure = 0.3f;
    add(pressure);
    Event data{};
    data.type = Event::kDataEvent;
    data.sampleOffset = 8;
    // The data event sits in the middle on purpose: five events go in and four come out, and the
    // controller event must follow the pressure event directly.
    add(data);
    Event cc{};
    cc.type = Event::kLegacyMIDICCOutEvent;
    cc.sampleOffset = 9;
    cc.midiCCOut.controlNumber = 74;
    // The channel is a signed field, and -1 must come back unchanged.
    cc.midiCCOut.channel = -1;
    cc.midiCCOut.value = 100;
    cc.midiCCOut.value2 = 5;
    add(cc);
    add(noteOff(63, 1, 61));
    process();

    ASSERT_EQ(outEvents_.getEventCount(), 4);
    Event e{};
    outEvents_.getEvent(0, e);
    EXPECT_EQ(e.type, Event::kNoteOnEvent);
    EXPECT_EQ(e.sampleOffset, 3);
    EXPECT_EQ(e.noteOn.pitch, 61);
    EXPECT_EQ(e.noteOn.channel, 1);
    EXPECT_EQ(e.noteOn.velocity, 0.75f);
    EXPECT_EQ(e.noteOn.noteId, 1061);
    outEvents_.getEvent(1, e);
    EXPECT_EQ(e.type, Event::kPolyPressureEvent);
    EXPECT_EQ(e.sampleOffset, 7);
    EXPECT_EQ(e.polyPressure.pressure, 0.3f);
    outEvents_.getEvent(2, e);
    EXPECT_EQ(e.type, Event::kLegacyMIDICCOutEvent);
    EXPECT_EQ(e.sampleOffset, 9);
    EXPECT_EQ(e.midiCCOut.controlNumber, 74);
    EXPECT_EQ(e.midiCCOut.channel, -1);
    EXPECT_EQ(e.midiCCOut.value, 100);
    EXPECT_EQ(e.midiCCOut.value2, 5);
    outEvents_.getEvent(3, e);
    EXPECT_EQ(e.type, Event::kNoteOffEvent);
    EXPECT_EQ(e.sampleOffset, 63);
    EXPECT_EQ(e.busIndex, 0);
}

TEST_P(ToneSynthTest, StateRoundTripsForComponentAndController) {
    // The bytes include a zero and values above 0x7F, so handling them as text would damage them.
    const std::vector<uint8_t> opaque = {0xFF, 0, 0x80, 'x'};
    const auto state = fx::makeToneSynthState(0.5, opaque);
    MemoryStream in;
    int32 written = 0;
    in.write(const_cast<uint8_t*>(state.data()), static_cast<int32>(state.size()), &written);
    // Writing leaves the stream at its end. Without the rewind setState() would find nothing to
    // read.
    in.seek(0, IBStream::kIBSeekSet, nullptr);
    ASSERT_EQ(component_->setState(&in), kResultOk);

    MemoryStream out;
    ASSERT_EQ(component_->getState(&out), kResultOk);
    const auto* bytes = reinterpret_cast<const uint8_t*>(out.getData());
    // The size is asserted first because the next line reads state.size() bytes from the stream's
    // memory.
    ASSERT_EQ(out.getSize(), static_cast<TSize>(state.size()));
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + state.size()), state);

    auto controller = provider_->getController();
    // The state was given to the component alone, yet the controller must report its volume too.
    EXPECT_EQ(controller->getParamNormalized(fx::kSynthParamVolume), 0.5);
    MemoryStream controllerOut;
    ASSERT_EQ(controller->getState(&controllerOut), kResultOk);
    EXPECT_EQ(controllerOut.getSize(), static_cast<TSize>(state.size()));

    // No parameter change is queued, so the halved level can only come from the restored state.
    add(noteOn(0, 0, 10, 1.0f));
    process();
    expectLevel(0, kFrames, 0.5 * fx::toneLevel(10, 1.0f));
}

} // namespace
} // namespace kelvarine::vst3
