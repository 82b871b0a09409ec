// The fixture instrument through the Audio Unit layer: MIDI to a deterministic tone on the
// main bus and the aux bus rendered separately, SysEx recorded and observable, SysEx
// triggers, and the instrument's own properties.
#include "tests/platform/audiounit/au_test_util.h"

#include <cmath>

using namespace kelvarine::test::au;

namespace {

// Plays the fixture instrument and compares its output, sample by sample, with values computed by
// fx::toneSample. A test queues MIDI events with frame offsets and then renders blocks of kFrames,
// so an offset has to be below 128 to fall inside the next block. The sample time given to
// render() marks the block: both buses are read at the same time, and later blocks step on by
// kFrames. SysEx and property checks need no rendering and work on the unit alone.
constexpr UInt32 kFrames = 128;

// Owns one instance and its sample rate. prepare() has to run before render(); the SysEx test
// leaves it out because it never renders.
struct SynthRig {
    Unit unit{synthComponent()};
    // Used for the unit and for the expected tone, so both sides of a comparison agree.
    double rate = 48000;

    // The rate is set before AudioUnitInitialize, so that the unit starts up with it.
    void prepare() {
        ASSERT_EQ(unit.status(), noErr);
        ASSERT_EQ(unit.set(kAudioUnitProperty_SampleRate, rate), noErr);
        ASSERT_EQ(AudioUnitInitialize(unit.get()), noErr);
    }
    OSStatus render(UInt32 bus, Buffers& out, double t,
                    AudioUnitRenderActionFlags* flags = nullptr) {
        // Stands in when the caller passes no flags, so AudioUnitRender gets a valid pointer
        // either way.
        AudioUnitRenderActionFlags local = 0;
        const AudioTimeStamp ts = timeStamp(t);
        return AudioUnitRender(unit.get(), flags ? flags : &local, &ts, bus, kFrames, out.list());
    }
};

TEST(AudioUnitSynth, HasTwoOutputBusesAndNoInputAndNoBypass) {
    Unit u(synthComponent());
    // Starts at a value that neither check expects, so a call that left it untouched would fail
    // the test.
    UInt32 count = 9;
    EXPECT_EQ(u.get(kAudioUnitProperty_ElementCount, count, kAudioUnitScope_Input), noErr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(u.get(kAudioUnitProperty_ElementCount, count, kAudioUnitScope_Output), noErr);
    EXPECT_EQ(count, 2u);
    UInt32 bypass = 0;
    EXPECT_EQ(u.get(kAudioUnitProperty_BypassEffect, bypass), kAudioUnitErr_InvalidProperty);
    // The input scope has 0 elements, so even element 0 is out of range there.
    AURenderCallbackStruct cb{};
    EXPECT_EQ(u.set(kAudioUnitProperty_SetRenderCallback, cb, kAudioUnitScope_Input, 0),
              kAudioUnitErr_InvalidElement);
    AUChannelInfo configs[2] = {};
    UInt32 size = sizeof configs;
    ASSERT_EQ(AudioUnitGetProperty(u.get(), kAudioUnitProperty_SupportedNumChannels,
                                   kAudioUnitScope_Global, 0, configs, &size),
              noErr);
    EXPECT_EQ(configs[0].inChannels, 0);
    EXPECT_EQ(configs[1].outChannels, 2);
    // Six channels on the main bus match no configuration.
    ASSERT_EQ(
        u.set(kAudioUnitProperty_StreamFormat, floatFormat(44100, 6), kAudioUnitScope_Output, 0),
        noErr);
    // The format was accepted when it was set; the channel counts are held against the
    // configurations only at initialization.
    EXPECT_EQ(AudioUnitInitialize(u.get()), kAudioUnitErr_FormatNotSupported);
}

TEST(AudioUnitSynth, PlaysADeterministicToneOnTheMainBusAndAScaledOneOnTheAuxBus) {
    SynthRig rig;
    rig.prepare();
    // Note on at frame 10, note off at frame 100 of the first block; another note in the
    // second block at frame 0.
    ASSERT_EQ(MusicDeviceMIDIEvent(rig.unit.get(), 0x90, 60, 100, 10), noErr);
    // Both events are queued before any rendering and take effect at their own frames within the
    // block.
    ASSERT_EQ(MusicDeviceMIDIEvent(rig.unit.get(), 0x80, 60, 0, 100), noErr);
    Buffers main(2, kFrames), aux(2, kFrames);
    ASSERT_EQ(rig.render(0, main, 0), noErr);
    ASSERT_EQ(rig.render(1, aux, 0), noErr); // same block: no second synthesis
    for (UInt32 i = 0; i < kFrames; ++i) {
        // The note sounds for 90 frames, 10 to 99. The tone position counts from the start of the
        // note: frame 10 is position 0 and frame 99 is position 89.
        const double expected = (i >= 10 && i < 100) ? fx::toneSample(60, 100, fx::kVolumeDefault,
                                                                      0, long(i) - 10, rig.rate)
                                                     : 0.0;
        ASSERT_NEAR(main.channel(0)[i], expected, 1e-6) << i;
        ASSERT_NEAR(main.channel(1)[i], expected, 1e-6) << i;
        ASSERT_NEAR(aux.channel(0)[i], fx::kAuxFactor * expected, 1e-6) << i;
    }

    // Square wave at full volume, two notes at once.
    AudioUnitSetParameter(rig.unit.get(), fx::kParamVolume, kAudioUnitScope_Global, 0, 1, 0);
    AudioUnitSetParameter(rig.unit.get(), fx::kParamWaveform, kAudioUnitScope_Global, 0, 1, 0);
    // Status 0x91 is a note on for the second MIDI channel and 0x90 for the first, so the sum
    // below also covers notes on different channels.
    MusicDeviceMIDIEvent(rig.unit.get(), 0x91, 69, 127, 0);
    MusicDeviceMIDIEvent(rig.unit.get(), 0x90, 81, 64, 0);
    // Sample time 128 starts a new block, in which both notes begin at position 0.
    ASSERT_EQ(rig.render(0, main, kFrames), noErr);
    for (UInt32 i = 0; i < kFrames; ++i) {
        const double expected =
            fx::toneSample(69, 127, 1, 1, i, rig.rate) + fx::toneSample(81, 64, 1, 1, i, rig.rate);
        ASSERT_NEAR(main.channel(0)[i], expected, 1e-6) << i;
    }
    // Note on with velocity 0 ends a note; Reset ends them all.
    MusicDeviceMIDIEvent(rig.unit.get(), 0x90, 81, 0, 0);
    ASSERT_EQ(rig.render(0, main, 2 * kFrames), noErr);
    // Note 69 has been sounding for one whole block, so frame 3 is position 131. Note 81 adds
    // nothing any more.
    EXPECT_NEAR(main.channel(0)[3], fx::toneSample(69, 127, 1, 1, kFrames + 3, rig.rate), 1e-6);
    ASSERT_EQ(AudioUnitReset(rig.unit.get(), kAudioUnitScope_Global, 0), noErr);
    // Kept by the test and not left to render(), so the silence flag can be read afterwards.
    AudioUnitRenderActionFlags flags = 0;
    ASSERT_EQ(rig.render(0, main, 3 * kFrames, &flags), noErr);
    EXPECT_EQ(main.channel(0)[3], 0.0f);
    EXPECT_TRUE(flags & kAudioUnitRenderAction_OutputIsSilence);
}

TEST(AudioUnitSynth, RendersIntoItsOwnMemoryWhenTheHostGivesNone) {
    SynthRig rig;
    rig.prepare();
    MusicDeviceMIDIEvent(rig.unit.get(), 0x90, 72, 90, 0);
    Buffers out(2, kFrames);
    // Null data pointers ask the unit to supply the memory and write its address into the list.
    out.list()->mBuffers[0].mData = nullptr;
    out.list()->mBuffers[1].mData = nullptr;
    ASSERT_EQ(rig.render(0, out, 0), noErr);
    // Read back from the list, because the samples owned by Buffers are not where this render
    // went.
    auto* data = static_cast<const float*>(out.list()->mBuffers[0].mData);
    ASSERT_NE(data, nullptr);
    EXPECT_NEAR(data[9], fx::toneSample(72, 90, fx::kVolumeDefault, 0, 9, rig.rate), 1e-6);
}

TEST(AudioUnitSynth, RecordsSysExAndRunsSysExTriggers) {
    // Not prepared: SysEx is taken before the unit is initialized.
    SynthRig rig;
    const UInt8 message[] = {0xF0, 0x43, 0x10, 0x4C, 0x00, 0xF7};
    ASSERT_EQ(MusicDeviceSysEx(rig.unit.get(), message, sizeof message), noErr);
    EXPECT_EQ(rig.unit.param(fx::kParamSysExCount), 1.0f);
    // The sum covers the whole message with its framing bytes: 240 + 67 + 16 + 76 + 247 = 646, the
    // zero byte adding nothing.
    EXPECT_EQ(rig.unit.param(fx::kParamSysExSum), float(0xF0 + 0x43 + 0x10 + 0x4C + 0xF7));
    UInt8 last[16] = {};
    // Goes in as the capacity, 16, and comes back as the length of the message, 6.
    UInt32 size = sizeof last;
    ASSERT_EQ(AudioUnitGetProperty(rig.unit.get(), fx::kPropertyLastSysEx, kAudioUnitScope_Global,
                                   0, last, &size),
              noErr);
    ASSERT_EQ(size, sizeof message);
    EXPECT_EQ(last[3], 0x4C);
    EXPECT_EQ(MusicDeviceSysEx(rig.unit.get(), nullptr, 4), kAudio_ParamError);
    // Meters ignore sets.
    AudioUnitSetParameter(rig.unit.get(), fx::kParamSysExCount, kAudioUnitScope_Global, 0, 50, 0);
    EXPECT_EQ(rig.unit.param(fx::kParamSysExCount), 1.0f);

    // Counts latency notifications. The callback is a static function, so it reaches its counter
    // through the user pointer.
    struct Heard {
        int latency = 0;
        static void proc(void* user, AudioUnit, AudioUnitPropertyID id, AudioUnitScope,
                         AudioUnitElement) {
            if (id == kAudioUnitProperty_Latency) {
                ++static_cast<Heard*>(user)->latency;
            }
        }
    } heard;
    AudioUnitAddPropertyListener(rig.unit.get(), kAudioUnitProperty_Latency, Heard::proc, &heard);
    // The fourth byte carries the trigger code, the same code a host can set through the trigger
    // parameter.
    const UInt8 trigger[] = {0xF0, 0x7D, 0x01, UInt8(fx::kTriggerLatency), 0xF7};
    ASSERT_EQ(MusicDeviceSysEx(rig.unit.get(), trigger, sizeof trigger), noErr);
    // Checked straight after the call with no queue run, so the listener has been called by the
    // time MusicDeviceSysEx returns.
    EXPECT_EQ(heard.latency, 1);
    Float64 latency = 0;
    rig.unit.get(kAudioUnitProperty_Latency, latency);
    EXPECT_EQ(latency, fx::kTriggeredLatency);
    // The first message and the trigger make 2; the refused null message was not counted.
    EXPECT_EQ(rig.unit.param(fx::kParamSysExCount), 2.0f);
}

} // namespace
