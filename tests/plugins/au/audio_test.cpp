// The Audio Unit wrapper's render path end to end (stand-in DAW -> wrapper -> KelvarineHost ->
// fixture units): each output bus of the instrument in a render call of its own, input pulled
// from another unit through a connection, MIDI and SysEx with the block that follows them,
// parameters scheduled immediate and ramped, and the
// DAW's transport as the plug-in's host callbacks report it.
#include "tests/plugins/au/wrapper_support.h"

#include "core/shm_layout.h"
#include "platform/audiounit/music_device.h"
#include "tests/daw/daw_audio_thread.h"

#include <cmath>
#include <thread>
#include <vector>

namespace kelvarine::test {
namespace {

constexpr double kRate = 48000;

// The instrument, set up at 48 kHz with both stereo output buses and initialised.
std::unique_ptr<daw::AuDawUnit> playingSynth() {
    auto u = openSynth();
    if (!u) {
        return u;
    }
    EXPECT_EQ(u->setUp(kRate, 512, 0, 2), noErr);
    EXPECT_EQ(u->set(kAudioUnitProperty_StreamFormat, au::floatNonInterleavedFormat(kRate, 2),
                     kAudioUnitScope_Output, 1),
              noErr);
    EXPECT_EQ(u->initialize(), noErr);
    return u;
}

// The fixture's tone of one held note at frame i of its block (the note started at onset).
float tone(int note, int velocity, long i, long onset) {
    return i < onset
               ? 0.0f
               : float(fx::toneSample(note, velocity, fx::kVolumeDefault, 0, i - onset, kRate));
}

TEST(AuWrapperAudio, EachOutputBusRendersInItsOwnCallOfOneBlock) {
    auto u = playingSynth();
    ASSERT_TRUE(u);
    ASSERT_EQ(u->addRenderNotify(), noErr);
    UInt32 buses = 0;
    ASSERT_EQ(u->get(kAudioUnitProperty_ElementCount, buses, kAudioUnitScope_Output), noErr);
    ASSERT_EQ(buses, 2u);
    std::vector<std::vector<float>> main(2, std::vector<float>(128, 9.0f));
    std::vector<std::vector<float>> aux(2, std::vector<float>(128, 9.0f));
    ASSERT_EQ(u->midi(0x90, 69, 127, 10), noErr);
    ASSERT_EQ(u->renderBus(0, 128, 0, main), noErr);
    EXPECT_EQ(u->lastFlags() & kAudioUnitRenderAction_OutputIsSilence, 0u);
    ASSERT_EQ(u->renderBus(1, 128, 0, aux), noErr);
    for (size_t c = 0; c < 2; ++c) {
        for (long i : {0L, 9L, 10L, 11L, 64L, 127L}) {
            SCOPED_TRACE("channel " + std::to_string(c) + " frame " + std::to_string(i));
            EXPECT_NEAR(main[c][size_t(i)], tone(69, 127, i, 10), 1e-5);
            EXPECT_NEAR(aux[c][size_t(i)], fx::kAuxFactor * tone(69, 127, i, 10), 1e-5);
        }
    }
    // One pre- and one post-render notice per call.
    EXPECT_EQ(u->renderNotes.preRender.load(), 2);
    EXPECT_EQ(u->renderNotes.postRender.load(), 2);
    EXPECT_EQ(u->renderNotes.unmarked.load(), 0);

    // The note ends at the start of the next block: both buses silent and flagged so.
    ASSERT_EQ(u->midi(0x80, 69, 0, 0), noErr);
    ASSERT_EQ(u->renderBus(0, 128, 128, main), noErr);
    EXPECT_NE(u->lastFlags() & kAudioUnitRenderAction_OutputIsSilence, 0u);
    ASSERT_EQ(u->renderBus(1, 128, 128, aux), noErr);
    EXPECT_NE(u->lastFlags() & kAudioUnitRenderAction_OutputIsSilence, 0u);
    EXPECT_EQ(main[0][5], 0.0f);
    EXPECT_EQ(aux[1][5], 0.0f);
    // A bus the unit does not have, and a slice beyond the maximum.
    EXPECT_EQ(u->renderBus(2, 128, 256, aux), kAudioUnitErr_InvalidElement);
    EXPECT_EQ(u->renderBus(0, 513, 256, main), kAudioUnitErr_TooManyFramesToProcess);
    EXPECT_EQ(u->renderNotes.preRender.load(), u->renderNotes.postRender.load());
}

// A DAW without host callbacks gives no transport, so the host counts blocks itself: each bus
// of one render cycle (the same time stamp and size) still comes from one host block, and the
// next cycle from the next block.
TEST(AuWrapperAudio, WithoutHostCallbacksEveryBusOfOneRenderCycleComesFromOneHostBlock) {
    auto u = openSynth();
    ASSERT_TRUE(u);
    u->hostCallbacks = false;
    ASSERT_EQ(u->setUp(kRate, 512, 0, 2), noErr);
    ASSERT_EQ(u->set(kAudioUnitProperty_StreamFormat, au::floatNonInterleavedFormat(kRate, 2),
                     kAudioUnitScope_Output, 1),
              noErr);
    ASSERT_EQ(u->initialize(), noErr);
    std::vector<std::vector<float>> main(2, std::vector<float>(128, 9.0f));
    std::vector<std::vector<float>> aux(2, std::vector<float>(128, 9.0f));
    ASSERT_EQ(u->midi(0x90, 69, 127, 10), noErr);
    for (long cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        const long start = cycle * 128;
        // The aux bus first in one cycle: the order of the buses does not matter.
        if (cycle == 1) {
            ASSERT_EQ(u->renderBus(1, 128, Float64(start), aux), noErr);
        }
        ASSERT_EQ(u->renderBus(0, 128, Float64(start), main), noErr);
        if (cycle != 1) {
            ASSERT_EQ(u->renderBus(1, 128, Float64(start), aux), noErr);
        }
        for (long i : {0L, 9L, 10L, 11L, 64L, 127L}) {
            SCOPED_TRACE("frame " + std::to_string(i));
            const float expected = tone(69, 127, start + i, 10);
            EXPECT_NEAR(main[0][size_t(i)], expected, 1e-5);
            EXPECT_NEAR(aux[1][size_t(i)], fx::kAuxFactor * expected, 1e-5);
        }
    }
    // A bus rendered twice for one time stamp starts a cycle of its own: the next block.
    ASSERT_EQ(u->renderBus(0, 128, 384, main), noErr);
    ASSERT_EQ(u->renderBus(0, 128, 384, main), noErr);
    EXPECT_NEAR(main[0][50], tone(69, 127, 512 + 50, 10), 1e-5);
}

// 5,000 changes of one parameter between two renders, made on the main thread while the unit
// is initialised, then on the render thread with another parameter after them: every block
// carries the newest value of each parameter, none is dropped.
TEST(AuWrapperAudio, ParameterChangesBetweenRendersAreCoalescedSoTheNewestWins) {
    auto u = openGain();
    ASSERT_TRUE(u);
    ASSERT_EQ(u->setUp(kRate, 512, 2, 2), noErr);
    ASSERT_EQ(u->initialize(), noErr);
    u->layOutBuffers(64, 2, 2);
    for (auto& c : u->inputs) {
        std::fill(c.begin(), c.end(), 1.0f);
    }
    auto set = [&](AudioUnitParameterID id, float value) {
        return AudioUnitSetParameter(u->unit(), id, kAudioUnitScope_Global, 0, value, 0);
    };
    for (int i = 0; i < 5000; ++i) {
        ASSERT_EQ(set(fx::kParamGain, float(i % 100) / 100.0f), noErr);
    }
    ASSERT_EQ(set(fx::kParamGain, 1.5f), noErr);
    ASSERT_EQ(u->render(64, 0), noErr);
    EXPECT_FLOAT_EQ(u->outputs[0][10], 1.5f);
    EXPECT_EQ(fixtureValue(*u, "Gain"), 1.5);

    std::thread audio([&] {
        ASSERT_EQ(u->render(64, 64), noErr);
        for (int i = 0; i < 5000; ++i) {
            ASSERT_EQ(set(fx::kParamGain, float(i % 100) / 100.0f), noErr);
        }
        ASSERT_EQ(set(fx::kParamGain, 2.0f), noErr);
        ASSERT_EQ(set(fx::kParamMix, 50.0f), noErr);
        ASSERT_EQ(u->render(64, 128), noErr);
    });
    audio.join();
    EXPECT_FLOAT_EQ(u->outputs[1][10], 0.5f * 1.0f + 0.5f * 2.0f); // half dry, half at gain 2
    EXPECT_EQ(fixtureValue(*u, "Mix"), 50.0);
    AudioUnitParameterValue gain = 0;
    ASSERT_EQ(AudioUnitGetParameter(u->unit(), fx::kParamGain, kAudioUnitScope_Global, 0, &gain),
              noErr);
    EXPECT_EQ(gain, 2.0f);
}

TEST(AuWrapperAudio, AConnectedUnitFeedsTheInputInPlaceOfTheRenderCallback) {
    // The source: the fixture instrument itself, mono at 44.1 kHz, playing a note.
    std::string error;
    auto source = daw::AuDawUnit::open(fixturePath(fx::kSynthBundle), {}, error);
    ASSERT_TRUE(source) << error;
    ASSERT_EQ(source->setUp(44100, 512, 0, 1), noErr);
    ASSERT_EQ(source->initialize(), noErr);
    ASSERT_EQ(source->midi(0x90, 60, 100, 0), noErr);

    auto u = openGain();
    ASSERT_TRUE(u);
    ASSERT_EQ(u->setUp(kRate, 512, 1, 1), noErr);
    u->listen({kAudioUnitProperty_StreamFormat});
    const AudioUnitConnection connection{source->unit(), 0, 0};
    ASSERT_EQ(u->set(kAudioUnitProperty_MakeConnection, connection, kAudioUnitScope_Input), noErr);
    // The input bus took the source's format (and the host heard of it).
    AudioStreamBasicDescription f{};
    ASSERT_EQ(u->get(kAudioUnitProperty_StreamFormat, f, kAudioUnitScope_Input), noErr);
    EXPECT_EQ(f.mSampleRate, 44100.0);
    EXPECT_EQ(f.mChannelsPerFrame, 1u);
    EXPECT_EQ(u->noteCount(kAudioUnitProperty_StreamFormat), 1u);
    ASSERT_EQ(u->initialize(), noErr);
    u->layOutBuffers(128, 1, 1);
    std::fill(u->inputs[0].begin(), u->inputs[0].end(), 0.5f);
    ASSERT_EQ(u->render(128, 0), noErr);
    EXPECT_EQ(u->inputPulls(), 0u);
    for (long i : {0L, 1L, 50L, 127L}) {
        EXPECT_NEAR(u->outputs[0][size_t(i)],
                    fx::toneSample(60, 100, fx::kVolumeDefault, 0, i, 44100), 1e-5)
            << i;
    }
    // Without a source the render callback feeds the input again.
    const AudioUnitConnection none{nullptr, 0, 0};
    ASSERT_EQ(u->set(kAudioUnitProperty_MakeConnection, none, kAudioUnitScope_Input), noErr);
    ASSERT_EQ(u->render(128, 128), noErr);
    EXPECT_EQ(u->inputPulls(), 1u);
    EXPECT_FLOAT_EQ(u->outputs[0][64], 0.5f);
}

TEST(AuWrapperAudio, SysExReachesThePlugInWithTheNextBlockAndLongMessagesAreDropped) {
    auto u = playingSynth();
    ASSERT_TRUE(u);
    u->listen({kAudioUnitProperty_Latency});
    std::vector<UInt8> longest(64, 0x01);
    longest.front() = 0xF0;
    longest.back() = 0xF7;
    std::vector<UInt8> tooLong(65, 0x02);
    tooLong.front() = 0xF0;
    tooLong.back() = 0xF7;
    // The fixture's latency trigger as SysEx: it runs inside the host when the block carries it.
    const std::vector<UInt8> trigger = {0xF0, 0x7D, 0x01, UInt8(fx::kTriggerLatency), 0xF7};
    ASSERT_EQ(MusicDeviceSysEx(u->unit(), longest.data(), UInt32(longest.size())), noErr);
    ASSERT_EQ(MusicDeviceSysEx(u->unit(), tooLong.data(), UInt32(tooLong.size())), noErr);
    ASSERT_EQ(MusicDeviceSysEx(u->unit(), trigger.data(), UInt32(trigger.size())), noErr);
    EXPECT_EQ(MusicDeviceSysEx(u->unit(), nullptr, 3), kAudio_ParamError);
    EXPECT_EQ(fixtureValue(*u, "SysEx Count"), 0.0); // nothing before the block
    u->layOutBuffers(64, 0, 2);
    ASSERT_EQ(u->render(64, 0), noErr);

    EXPECT_EQ(fixtureValue(*u, "SysEx Count"), 2.0);
    double sum = 0;
    for (UInt8 b : longest) {
        sum += b;
    }
    for (UInt8 b : trigger) {
        sum += b;
    }
    EXPECT_EQ(fixtureValue(*u, "SysEx Sum"), sum);
    // The host announced the new latency: the DAW hears it on the main queue, and the next
    // block brings the value.
    ASSERT_TRUE(drainUntil([&] { return u->noteCount(kAudioUnitProperty_Latency) >= 1; }));
    for (const auto& n : u->notes()) {
        EXPECT_TRUE(n.mainThread);
    }
    ASSERT_EQ(u->render(64, 64), noErr);
    Float64 latency = 0;
    ASSERT_EQ(u->get(kAudioUnitProperty_Latency, latency), noErr);
    EXPECT_DOUBLE_EQ(latency, fx::kTriggeredLatency);
}

TEST(AuWrapperAudio, ScheduledParametersGoWithTheNextBlockOnceInitialised) {
    auto u = openGain();
    ASSERT_TRUE(u);
    ASSERT_EQ(u->setUp(kRate, 512, 2, 2), noErr);
    auto immediate = [](AudioUnitParameterID id, float value, UInt32 offset) {
        AudioUnitParameterEvent e{};
        e.scope = kAudioUnitScope_Global;
        e.parameter = id;
        e.eventType = kParameterEvent_Immediate;
        e.eventValues.immediate = {offset, value};
        return e;
    };
    auto ramped = [](AudioUnitParameterID id, float from, float to, SInt32 start) {
        AudioUnitParameterEvent e{};
        e.scope = kAudioUnitScope_Global;
        e.parameter = id;
        e.eventType = kParameterEvent_Ramped;
        e.eventValues.ramp = {start, 64, from, to};
        return e;
    };
    AudioUnitParameterValue v = 0;
    // Before Initialize a scheduled value reaches the plug-in at once.
    const AudioUnitParameterEvent early[] = {immediate(fx::kParamMode, 2.0f, 0)};
    ASSERT_EQ(AudioUnitScheduleParameters(u->unit(), early, 1), noErr);
    EXPECT_EQ(fixtureValue(*u, "Mode"), 2.0);

    ASSERT_EQ(u->initialize(), noErr);
    AudioUnitParameterEvent unknown = immediate(99, 1.0f, 0);
    AudioUnitParameterEvent otherType = immediate(fx::kParamGain, 2.0f, 0);
    otherType.eventType = 7;
    const AudioUnitParameterEvent events[] = {
        immediate(fx::kParamGain, 0.25f, 0),
        ramped(fx::kParamMix, 100.0f, 50.0f, -5), // a ramp ends at its end value
        immediate(fx::kParamMode, 0.0f, 3),
        unknown,
        otherType,
    };
    ASSERT_EQ(AudioUnitScheduleParameters(u->unit(), events, 5), noErr);
    // The DAW reads its values back at once; the plug-in has them only after the block.
    ASSERT_EQ(AudioUnitGetParameter(u->unit(), fx::kParamGain, kAudioUnitScope_Global, 0, &v),
              noErr);
    EXPECT_EQ(v, 0.25f);
    ASSERT_EQ(AudioUnitGetParameter(u->unit(), fx::kParamMix, kAudioUnitScope_Global, 0, &v),
              noErr);
    EXPECT_EQ(v, 50.0f);
    EXPECT_EQ(fixtureValue(*u, "Gain"), fx::kGainDefault);
    EXPECT_EQ(fixtureValue(*u, "Mode"), 2.0);

    u->layOutBuffers(64, 2, 2);
    for (auto& c : u->inputs) {
        std::fill(c.begin(), c.end(), 0.5f);
    }
    ASSERT_EQ(u->render(64, 0), noErr);
    // mix 50 %, gain 0.25, mode clean: 0.5 * 0.5 + 0.5 * 0.25 * 0.5
    EXPECT_FLOAT_EQ(u->outputs[0][0], 0.3125f);
    EXPECT_FLOAT_EQ(u->outputs[1][63], 0.3125f);
    EXPECT_EQ(fixtureValue(*u, "Gain"), 0.25);
    EXPECT_EQ(fixtureValue(*u, "Mix"), 50.0);
    EXPECT_EQ(fixtureValue(*u, "Mode"), 0.0);
    EXPECT_EQ(AudioUnitScheduleParameters(u->unit(), nullptr, 1), kAudio_ParamError);
    EXPECT_EQ(AudioUnitScheduleParameters(u->unit(), nullptr, 0), noErr);
}

TEST(AuWrapperAudio, AFullQueueOfChangesOnTheAudioThreadFoldsIntoTheNextBlock) {
    auto u = openGain();
    ASSERT_TRUE(u);
    ASSERT_EQ(u->setUp(kRate, 512, 2, 2), noErr);
    ASSERT_EQ(u->initialize(), noErr);
    u->layOutBuffers(64, 2, 2);
    for (auto& c : u->inputs) {
        std::fill(c.begin(), c.end(), 0.5f);
    }
    daw::DawAudioThread audio;
    // The DAW automates the gain on its audio thread faster than blocks go: the queue fills
    // up, and the changes beyond it must not wait for the host.
    ASSERT_TRUE(audio.run([&] {
        ASSERT_EQ(u->render(64, 0), noErr);
        for (size_t i = 0; i < kMaxParamChanges; ++i) {
            AudioUnitSetParameter(u->unit(), fx::kParamGain, kAudioUnitScope_Global, 0,
                                  float(i % 100) / 100.0f, 0);
        }
        for (float last : {1.5f, 0.75f}) {
            AudioUnitSetParameter(u->unit(), fx::kParamGain, kAudioUnitScope_Global, 0, last, 0);
        }
    }));
    EXPECT_EQ(fixtureValue(*u, "Gain"), fx::kGainDefault); // nothing sent outside a block
    ASSERT_TRUE(audio.run([&] { ASSERT_EQ(u->render(64, 64), noErr); }));
    EXPECT_EQ(fixtureValue(*u, "Gain"), 0.75); // the last value the DAW set
    EXPECT_FLOAT_EQ(u->outputs[0][7], 0.5f * 0.75f);
}

// One DAW transport and what the plug-in's host callbacks report for it, through the block.
struct TransportCase {
    const char* what;
    bool playing, recording, changed, cycling;
};

TEST(AuWrapperAudio, TheDawsTransportReachesThePlugInsHostCallbacks) {
    const std::vector<TransportCase> cases = {
        {"playing in a cycle", true, false, false, true},
        {"recording", true, true, false, false},
        {"stopped, just changed", false, false, true, false},
    };
    for (const TransportCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto u = openGain();
        ASSERT_TRUE(u);
        u->beat = 12.5;
        u->tempo = 96;
        u->deltaToNextBeat = 100;
        u->timeSigNumerator = 7.6f; // whole beats only
        u->timeSigDenominator = 8;
        u->downBeat = 10;
        u->playing = c.playing;
        u->recording = c.recording;
        u->transportChanged = c.changed;
        u->cycling = c.cycling;
        u->cycleStart = 4;
        u->cycleEnd = 12;
        ASSERT_EQ(u->setUp(kRate, 512, 2, 2), noErr);
        ASSERT_EQ(u->initialize(), noErr);
        ASSERT_EQ(
            AudioUnitSetParameter(u->unit(), fx::kParamProbe, kAudioUnitScope_Global, 0, 1.0f, 0),
            noErr);
        u->layOutBuffers(64, 2, 2);
        ASSERT_EQ(u->render(64, 4800), noErr);
        const std::vector<float>& probe = u->outputs[0];
        EXPECT_EQ(probe[fx::kProbeBeatStatus], 0.0f);
        EXPECT_EQ(probe[fx::kProbeBeat], 12.5f);
        EXPECT_EQ(probe[fx::kProbeTempo], 96.0f);
        EXPECT_EQ(probe[fx::kProbeMusicalStatus], 0.0f);
        EXPECT_EQ(probe[fx::kProbeDeltaToNextBeat], 100.0f);
        EXPECT_EQ(probe[fx::kProbeTimeSigNumerator], 7.0f);
        EXPECT_EQ(probe[fx::kProbeTimeSigDenominator], 8.0f);
        EXPECT_EQ(probe[fx::kProbeDownBeat], 10.0f);
        EXPECT_EQ(probe[fx::kProbeTransport2Status], 0.0f);
        EXPECT_EQ(probe[fx::kProbeT2Playing], float(c.playing));
        EXPECT_EQ(probe[fx::kProbeT2Recording], float(c.recording));
        EXPECT_EQ(probe[fx::kProbeT2Changed], float(c.changed));
        EXPECT_EQ(probe[fx::kProbeT2Cycling], float(c.cycling));
        EXPECT_EQ(probe[fx::kProbeT2SampleInTimeLine], 4800.0f);
        EXPECT_EQ(probe[fx::kProbeT2CycleStart], 4.0f);
        EXPECT_EQ(probe[fx::kProbeT2CycleEnd], 12.0f);
        EXPECT_EQ(probe[fx::kProbeTimeStampSample], 4800.0f);
    }
}

// The DAW's out-of-range host-callback answers reach the plug-in as the nearest value the
// block's transport holds, never as the integer a wrapping conversion of them gives.
TEST(AuWrapperAudio, TheDawsWildTransportValuesReachThePlugInClamped) {
    struct Case {
        Float32 numerator;
        UInt32 deltaAndDenominator;
        float numeratorHeard, deltaHeard, denominatorHeard;
    };
    const Case cases[] = {
        {1e10f, 0xFFFFFFFFu, float(INT32_MAX), float(INT32_MAX), float(INT32_MAX)},
        {std::nanf(""), 0x80000000u, 4.0f, float(INT32_MAX), float(INT32_MAX)},
        {-1e10f, 3, 4.0f, 3.0f, 3.0f}, // a non-positive numerator reads as the default
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.numerator);
        auto u = openGain();
        ASSERT_TRUE(u);
        u->timeSigNumerator = c.numerator;
        u->deltaToNextBeat = c.deltaAndDenominator;
        u->timeSigDenominator = c.deltaAndDenominator;
        ASSERT_EQ(u->setUp(kRate, 512, 2, 2), noErr);
        ASSERT_EQ(u->initialize(), noErr);
        ASSERT_EQ(
            AudioUnitSetParameter(u->unit(), fx::kParamProbe, kAudioUnitScope_Global, 0, 1.0f, 0),
            noErr);
        u->layOutBuffers(64, 2, 2);
        ASSERT_EQ(u->render(64, 4800), noErr);
        const std::vector<float>& probe = u->outputs[0];
        EXPECT_EQ(probe[fx::kProbeMusicalStatus], 0.0f);
        EXPECT_EQ(probe[fx::kProbeTimeSigNumerator], c.numeratorHeard);
        EXPECT_EQ(probe[fx::kProbeDeltaToNextBeat], c.deltaHeard);
        EXPECT_EQ(probe[fx::kProbeTimeSigDenominator], c.denominatorHeard);
    }
}

TEST(AuWrapperAudio, WithoutTheDawsHostCallbacksThePlugInHearsOfNoTransport) {
    auto u = openGain();
    ASSERT_TRUE(u);
    u->hostCallbacks = false;
    ASSERT_EQ(u->setUp(kRate, 512, 2, 2), noErr);
    ASSERT_EQ(u->initialize(), noErr);
    ASSERT_EQ(AudioUnitSetParameter(u->unit(), fx::kParamProbe, kAudioUnitScope_Global, 0, 1.0f, 0),
              noErr);
    u->layOutBuffers(64, 2, 2);
    ASSERT_EQ(u->render(64, 4800), noErr);
    const std::vector<float>& probe = u->outputs[1];
    for (int status : {fx::kProbeBeatStatus, fx::kProbeMusicalStatus, fx::kProbeTransport2Status}) {
        EXPECT_NE(probe[size_t(status)], 0.0f) << status;
    }
    EXPECT_EQ(probe[fx::kProbeBeat], fx::kProbeUntouched);
    EXPECT_EQ(probe[fx::kProbeT2SampleInTimeLine], fx::kProbeUntouched);
}

} // namespace
} // namespace kelvarine::test
