// The Audio Unit layer end to end against the fixture effect: properties read and written,
// parameters and their texts, presets, class info round trip, rendering with the input pulled
// through the render callback, host callbacks, property listeners and render notifications.
#include "tests/platform/audiounit/au_test_util.h"

#include "platform/corefoundation/core_foundation.h"

#include <cmath>
#include <cstring>

using kelvarine::cf::CFRef;
using kelvarine::cf::toStdString;
using namespace kelvarine::test::au;

namespace {

// Default block length for EffectRig::render and the size of the output buffers. Blocks that
// follow one another start 64 samples apart, as the renders at 300 and 364 do, and the probe test
// reads index fx::kProbeCount of a block, so that count has to stay below this length.
constexpr UInt32 kFrames = 64;

// Pairs an opened effect unit with the signal it pulls. The unit opens on construction but stays
// uninitialised until prepare(), so a test can set properties that must come first, and a test
// that wants another input skips prepare() and leaves the callback uninstalled.
struct EffectRig {
    Unit unit{effectComponent()};
    SignalSource source;

    // Installs the callback on input 0, then initialises. Bus counts and stream formats have to be
    // set before this call, because an initialised unit refuses them. A failing ASSERT leaves this
    // function but not the test that called it.
    void prepare() {
        ASSERT_EQ(unit.status(), noErr);
        ASSERT_EQ(unit.set(kAudioUnitProperty_SetRenderCallback, source.callback(),
                           kAudioUnitScope_Input, 0),
                  noErr);
        ASSERT_EQ(AudioUnitInitialize(unit.get()), noErr);
    }

    // Renders bus 0 at sample time t; returns the status and leaves the output in out.
    OSStatus render(Buffers& out, double t, AudioUnitRenderActionFlags* flags = nullptr,
                    UInt32 frames = kFrames) {
        // Callers that pass no flags get a word that starts at zero, so nothing carries over from
        // an earlier render. A test that wants to see what the unit reports passes its own word
        // and reads it afterwards.
        AudioUnitRenderActionFlags local = 0;
        const AudioTimeStamp ts = timeStamp(t);
        return AudioUnitRender(unit.get(), flags ? flags : &local, &ts, 0, frames, out.list());
    }
};

TEST(AudioUnitEffect, AnswersBusAndFormatProperties) {
    Unit u(effectComponent());
    ASSERT_EQ(u.status(), noErr);
    UInt32 count = 0;
    EXPECT_EQ(u.get(kAudioUnitProperty_ElementCount, count, kAudioUnitScope_Input), noErr);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(u.get(kAudioUnitProperty_ElementCount, count, kAudioUnitScope_Output), noErr);
    EXPECT_EQ(count, 1u);
    UInt32 size = 0;
    // Starts as true so that the EXPECT_FALSE below proves the call wrote it. The answer depends
    // on the scope: the count is read-only in the global scope and writable on input.
    Boolean writable = true;
    EXPECT_EQ(AudioUnitGetPropertyInfo(u.get(), kAudioUnitProperty_ElementCount,
                                       kAudioUnitScope_Global, 0, &size, &writable),
              noErr);
    EXPECT_FALSE(writable);
    EXPECT_EQ(AudioUnitGetPropertyInfo(u.get(), kAudioUnitProperty_ElementCount,
                                       kAudioUnitScope_Input, 0, &size, &writable),
              noErr);
    EXPECT_TRUE(writable);

    // Element counts are settable on input and output; new buses get a stereo format.
    EXPECT_EQ(u.set(kAudioUnitProperty_ElementCount, UInt32(3), kAudioUnitScope_Input), noErr);
    EXPECT_EQ(u.get(kAudioUnitProperty_ElementCount, count, kAudioUnitScope_Input), noErr);
    EXPECT_EQ(count, 3u);
    AudioStreamBasicDescription f{};
    // With three input buses, element 2 is the last one and element 3 is the first past the end.
    // The global scope has no stream format, which is reported as a wrong scope rather than a
    // wrong element.
    EXPECT_EQ(u.get(kAudioUnitProperty_StreamFormat, f, kAudioUnitScope_Input, 2), noErr);
    EXPECT_EQ(f.mChannelsPerFrame, 2u);
    EXPECT_EQ(f.mFormatFlags, kAudioFormatFlagsNativeFloatPackedNonInterleaved);
    EXPECT_EQ(u.get(kAudioUnitProperty_StreamFormat, f, kAudioUnitScope_Input, 3),
              kAudioUnitErr_InvalidElement);
    EXPECT_EQ(u.get(kAudioUnitProperty_StreamFormat, f, kAudioUnitScope_Global, 0),
              kAudioUnitErr_InvalidScope);
    // Both ends of the accepted range are probed from outside: one bus above fx::kMaxBuses on
    // input, and zero buses on output.
    EXPECT_EQ(
        u.set(kAudioUnitProperty_ElementCount, UInt32(fx::kMaxBuses + 1), kAudioUnitScope_Input),
        kAudioUnitErr_InvalidPropertyValue);
    EXPECT_EQ(u.set(kAudioUnitProperty_ElementCount, UInt32(0), kAudioUnitScope_Output),
              kAudioUnitErr_InvalidPropertyValue);

    // Stream formats per element.
    EXPECT_EQ(
        u.set(kAudioUnitProperty_StreamFormat, floatFormat(48000, 1), kAudioUnitScope_Input, 1),
        noErr);
    EXPECT_EQ(u.get(kAudioUnitProperty_StreamFormat, f, kAudioUnitScope_Input, 1), noErr);
    EXPECT_EQ(f.mSampleRate, 48000);
    EXPECT_EQ(f.mChannelsPerFrame, 1u);
    Float64 rate = 0;
    EXPECT_EQ(u.get(kAudioUnitProperty_SampleRate, rate, kAudioUnitScope_Input, 1), noErr);
    EXPECT_EQ(rate, 48000);
    // Starts from a stereo float format and replaces its flags, leaving out the non-interleaved
    // one. The unit takes float samples with one buffer per channel, so this layout is refused
    // even though the rate and channel count are fine.
    auto interleaved = floatFormat(44100, 2);
    interleaved.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
    EXPECT_EQ(u.set(kAudioUnitProperty_StreamFormat, interleaved, kAudioUnitScope_Output, 0),
              kAudioUnitErr_FormatNotSupported);
    // An AudioStreamBasicDescription is 40 bytes: one Float64 and eight 32-bit fields. A size of
    // 39 is one byte short and must be refused before the data is used.
    EXPECT_EQ(AudioUnitSetProperty(u.get(), kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output,
                                   0, &f, 39),
              kAudioUnitErr_InvalidPropertyValue);

    // The size goes in as the room available and comes back as the bytes written. Here 4 entries
    // of 4 bytes offer 16, and the unit fills 2 entries, so 8 is returned.
    AUChannelInfo configs[4] = {};
    size = sizeof configs;
    ASSERT_EQ(AudioUnitGetProperty(u.get(), kAudioUnitProperty_SupportedNumChannels,
                                   kAudioUnitScope_Global, 0, configs, &size),
              noErr);
    ASSERT_EQ(size, 2 * sizeof(AUChannelInfo));
    EXPECT_EQ(configs[1].inChannels, 2);
    EXPECT_EQ(configs[1].outChannels, 2);

    // The -1 start value tells a latency that was really written from a variable left untouched,
    // even if the expected latency were zero.
    Float64 seconds = -1;
    EXPECT_EQ(u.get(kAudioUnitProperty_Latency, seconds), noErr);
    EXPECT_EQ(seconds, fx::kDefaultLatency);
    EXPECT_EQ(u.get(kAudioUnitProperty_TailTime, seconds), noErr);
    EXPECT_EQ(seconds, fx::kDefaultTail);
    UInt32 frames = 0;
    EXPECT_EQ(u.get(kAudioUnitProperty_MaximumFramesPerSlice, frames), noErr);
    EXPECT_EQ(frames, fx::kDefaultMaxFrames);
    EXPECT_EQ(u.set(kAudioUnitProperty_MaximumFramesPerSlice, UInt32(512)), noErr);
    EXPECT_EQ(u.get(kAudioUnitProperty_MaximumFramesPerSlice, frames), noErr);
    EXPECT_EQ(frames, 512u);

    // A null writable pointer is accepted when the caller wants the size alone. The 16 bytes are
    // two 8-byte pointers: the bundle URL and one view class name.
    EXPECT_EQ(AudioUnitGetPropertyInfo(u.get(), kAudioUnitProperty_CocoaUI, kAudioUnitScope_Global,
                                       0, &size, nullptr),
              noErr);
    EXPECT_EQ(size, 16u);
    AudioUnitCocoaViewInfo view{};
    ASSERT_EQ(u.get(kAudioUnitProperty_CocoaUI, view), noErr);
    CFRef<CFStringRef> where(
        CFURLCopyFileSystemPath(view.mCocoaAUViewBundleLocation, kCFURLPOSIXPathStyle));
    EXPECT_EQ(toStdString(where.get()), kelvarine::test::fixturePath(fx::kEffectBundle));
    EXPECT_EQ(toStdString(view.mCocoaAUViewClass[0]), fx::kViewFactoryClass);
    // Reading this property hands the caller a reference to the URL and to the class name, so both
    // are released here, after their texts have been compared.
    CFRelease(view.mCocoaAUViewBundleLocation);
    CFRelease(view.mCocoaAUViewClass[0]);

    // A known property in the wrong scope and an unknown property ID give different errors, so a
    // host can tell the two apart. A null data pointer is a parameter error even though the size
    // pointer is valid.
    EXPECT_EQ(u.get(kAudioUnitProperty_Latency, seconds, kAudioUnitScope_Input),
              kAudioUnitErr_InvalidScope);
    EXPECT_EQ(u.get(0x7777, seconds), kAudioUnitErr_InvalidProperty);
    EXPECT_EQ(AudioUnitGetProperty(u.get(), kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0,
                                   nullptr, &size),
              kAudio_ParamError);
}

TEST(AudioUnitEffect, DescribesParametersWithNamesUnitsAndClumps) {
    Unit u(effectComponent());
    UInt32 size = 0;
    ASSERT_EQ(AudioUnitGetPropertyInfo(u.get(), kAudioUnitProperty_ParameterList,
                                       kAudioUnitScope_Global, 0, &size, nullptr),
              noErr);
    // Five is the count before the extra parameter is toggled on; the trigger test further down
    // expects six afterwards.
    ASSERT_EQ(size, 5 * sizeof(AudioUnitParameterID));
    AudioUnitParameterID ids[5] = {};
    ASSERT_EQ(AudioUnitGetProperty(u.get(), kAudioUnitProperty_ParameterList,
                                   kAudioUnitScope_Global, 0, ids, &size),
              noErr);
    EXPECT_EQ(ids[0], fx::kParamGain);
    EXPECT_EQ(ids[4], fx::kParamTrigger);

    AudioUnitParameterInfo info{};
    // For this property the element argument carries the parameter ID. That is why ID 99 further
    // down fails as an invalid parameter and not as an invalid element.
    ASSERT_EQ(u.get(kAudioUnitProperty_ParameterInfo, info, kAudioUnitScope_Global, fx::kParamGain),
              noErr);
    // Gain, Mix and Mode cover three ways to name a parameter: a CFString the caller must release,
    // a plain C string with no CFString, and a CFString that stays with the unit. The flags decide
    // which one applies, so they are checked before the name is used.
    EXPECT_TRUE(info.flags & kAudioUnitParameterFlag_HasCFNameString);
    EXPECT_TRUE(info.flags & kAudioUnitParameterFlag_CFNameRelease);
    EXPECT_EQ(toStdString(info.cfNameString), "Gain");
    EXPECT_EQ(info.unit, kAudioUnitParameterUnit_LinearGain);
    EXPECT_EQ(info.maxValue, 2.0f);
    EXPECT_EQ(info.defaultValue, fx::kGainDefault);
    EXPECT_EQ(info.clumpID, 1u);
    EXPECT_TRUE(info.flags & kAudioUnitParameterFlag_HasClump);
    // A count of one means the unit kept no reference of its own, so the release below frees the
    // string.
    EXPECT_EQ(CFGetRetainCount(info.cfNameString), 1); // the caller's to release
    CFRelease(info.cfNameString);

    // The struct is reused, and its cfNameString still points at the string just released. The
    // null check below shows that the read replaces the old pointer instead of leaving it behind.
    ASSERT_EQ(u.get(kAudioUnitProperty_ParameterInfo, info, kAudioUnitScope_Global, fx::kParamMix),
              noErr);
    EXPECT_FALSE(info.flags & kAudioUnitParameterFlag_HasCFNameString);
    EXPECT_EQ(info.cfNameString, nullptr);
    EXPECT_STREQ(info.name, "Mix");
    EXPECT_EQ(info.clumpID, 2u);

    ASSERT_EQ(
        u.get(kAudioUnitProperty_ParameterInfo, info, kAudioUnitScope_Global, fx::kParamTrigger),
        noErr);
    // A custom unit brings its own label in unitName. That string is a second reference owned by
    // the caller, released next to the name.
    EXPECT_EQ(toStdString(info.unitName), "action");
    EXPECT_EQ(info.unit, kAudioUnitParameterUnit_CustomUnit);
    CFRelease(info.cfNameString);
    CFRelease(info.unitName);

    ASSERT_EQ(u.get(kAudioUnitProperty_ParameterInfo, info, kAudioUnitScope_Global, fx::kParamMode),
              noErr);
    EXPECT_TRUE(info.flags & kAudioUnitParameterFlag_ValuesHaveStrings);
    // Without the release flag the name still belongs to the unit, so this test must not release
    // it; doing so would drop a reference it was not given.
    EXPECT_FALSE(info.flags & kAudioUnitParameterFlag_CFNameRelease);
    EXPECT_EQ(toStdString(info.cfNameString), "Mode");
    EXPECT_EQ(u.get(kAudioUnitProperty_ParameterInfo, info, kAudioUnitScope_Global, 99),
              kAudioUnitErr_InvalidParameter);

    CFArrayRef strings = nullptr;
    ASSERT_EQ(u.get(kAudioUnitProperty_ParameterValueStrings, strings, kAudioUnitScope_Global,
                    fx::kParamMode),
              noErr);
    // The array index is the parameter value: entry 1 is "Warm", matching value 1, and value 2
    // reads "Hot" below. The array itself is the caller's to release.
    ASSERT_EQ(CFArrayGetCount(strings), 3);
    EXPECT_EQ(toStdString(CFArrayGetValueAtIndex(strings, 1)), "Warm");
    CFRelease(strings);
    // Mix is a valid parameter but has no value names, so the property is reported as missing
    // rather than the parameter as unknown.
    EXPECT_EQ(u.get(kAudioUnitProperty_ParameterValueStrings, strings, kAudioUnitScope_Global,
                    fx::kParamMix),
              kAudioUnitErr_InvalidProperty);

    // The request struct holds a pointer to the value, not the value, so this variable has to live
    // until the read returns.
    const AudioUnitParameterValue two = 2;
    AudioUnitParameterStringFromValue sv{fx::kParamMode, &two, nullptr};
    ASSERT_EQ(u.get(kAudioUnitProperty_ParameterStringFromValue, sv), noErr);
    EXPECT_EQ(toStdString(sv.outString), "Hot");
    CFRelease(sv.outString);
    sv = {fx::kParamGain, nullptr, nullptr}; // null value: the current one
    ASSERT_EQ(u.get(kAudioUnitProperty_ParameterStringFromValue, sv), noErr);
    // Gain has not been changed on this unit yet, so its current value is the default of 1,
    // printed with two decimals.
    EXPECT_EQ(toStdString(sv.outString), "1.00");
    CFRelease(sv.outString);

    // Text converts back in two ways: a value name gives its index, so "Warm" becomes 1, and a
    // number is parsed, so "0.75" becomes 0.75. "loud" is neither for Gain and is refused. The -1
    // start values show that the result was really written.
    AudioUnitParameterValueFromString vs{fx::kParamMode, CFSTR("Warm"), -1};
    ASSERT_EQ(u.get(kAudioUnitProperty_ParameterValueFromString, vs), noErr);
    EXPECT_EQ(vs.outValue, 1.0f);
    vs = {fx::kParamGain, CFSTR("0.75"), -1};
    ASSERT_EQ(u.get(kAudioUnitProperty_ParameterValueFromString, vs), noErr);
    EXPECT_EQ(vs.outValue, 0.75f);
    vs = {fx::kParamGain, CFSTR("loud"), -1};
    EXPECT_EQ(u.get(kAudioUnitProperty_ParameterValueFromString, vs),
              kAudioUnitErr_InvalidPropertyValue);

    // A value outside the range is not an error: the set succeeds, and 5.0 is stored as the
    // maximum of 2.0 seen in the parameter info above.
    EXPECT_EQ(AudioUnitSetParameter(u.get(), fx::kParamGain, kAudioUnitScope_Global, 0, 5.0f, 0),
              noErr);
    EXPECT_EQ(u.param(fx::kParamGain), 2.0f); // clamped to the range
    AudioUnitParameterValue v = 0;
    EXPECT_EQ(AudioUnitGetParameter(u.get(), 99, kAudioUnitScope_Global, 0, &v),
              kAudioUnitErr_InvalidParameter);
    EXPECT_EQ(AudioUnitGetParameter(u.get(), fx::kParamGain, kAudioUnitScope_Input, 0, &v),
              kAudioUnitErr_InvalidScope);

    // Zeroing the events leaves scope, element and buffer offset at 0, which means the global
    // scope. The immediate event sets 40, and the ramp from 0 to 0.5 reads back as its end value
    // at once, with no render in between.
    AudioUnitParameterEvent events[2] = {};
    events[0].parameter = fx::kParamMix;
    events[0].eventType = kParameterEvent_Immediate;
    events[0].eventValues.immediate.value = 40;
    events[1].parameter = fx::kParamGain;
    events[1].eventType = kParameterEvent_Ramped;
    events[1].eventValues.ramp.startValue = 0;
    events[1].eventValues.ramp.endValue = 0.5f;
    EXPECT_EQ(AudioUnitScheduleParameters(u.get(), events, 2), noErr);
    EXPECT_EQ(u.param(fx::kParamMix), 40.0f);
    EXPECT_EQ(u.param(fx::kParamGain), 0.5f);
}

TEST(AudioUnitEffect, RendersItsInputPulledThroughTheRenderCallback) {
    EffectRig rig;
    rig.prepare();
    Buffers out(2, kFrames);
    ASSERT_EQ(rig.render(out, 1000), noErr);
    // One render makes one pull on input 0. A second pull for the same block would show up in this
    // count.
    EXPECT_EQ(rig.source.calls, 1);
    EXPECT_EQ(rig.source.lastBus, 0u);
    for (UInt32 i = 0; i < kFrames; ++i) {
        // The source computes its samples from the channel and the absolute sample time. Matching
        // 1000 + i therefore shows that the effect passes its own time stamp on to the callback,
        // and that the default parameters leave the signal unchanged.
        ASSERT_FLOAT_EQ(out.channel(0)[i], SignalSource::sample(0, 1000 + i)) << i;
        ASSERT_FLOAT_EQ(out.channel(1)[i], SignalSource::sample(1, 1000 + i)) << i;
    }
    // Each buffer holds one channel, so 64 frames of 4-byte floats make 256 bytes.
    EXPECT_EQ(out.list()->mBuffers[0].mDataByteSize, kFrames * 4);

    // Gain 0.5 in mode "Hot" (x2), mix 50%: out = in * 0.5 + in * 1.0 * 0.5 = in.
    AudioUnitSetParameter(rig.unit.get(), fx::kParamGain, kAudioUnitScope_Global, 0, 0.5f, 0);
    AudioUnitSetParameter(rig.unit.get(), fx::kParamMode, kAudioUnitScope_Global, 0, 2, 0);
    AudioUnitSetParameter(rig.unit.get(), fx::kParamMix, kAudioUnitScope_Global, 0, 50, 0);
    ASSERT_EQ(rig.render(out, 0), noErr);
    EXPECT_FLOAT_EQ(out.channel(0)[3], SignalSource::sample(0, 3));
    // Mode "Warm", full mix: a quarter.
    AudioUnitSetParameter(rig.unit.get(), fx::kParamMode, kAudioUnitScope_Global, 0, 1, 0);
    // Gain is still 0.5 from the step before. "Warm" halves the wet signal again, giving 0.25, and
    // at 100% mix no dry signal is added.
    AudioUnitSetParameter(rig.unit.get(), fx::kParamMix, kAudioUnitScope_Global, 0, 100, 0);
    ASSERT_EQ(rig.render(out, 0), noErr);
    EXPECT_FLOAT_EQ(out.channel(1)[7], 0.25f * SignalSource::sample(1, 7));
    // Bypass copies the input.
    EXPECT_EQ(rig.unit.set(kAudioUnitProperty_BypassEffect, UInt32(1)), noErr);
    ASSERT_EQ(rig.render(out, 0), noErr);
    // Gain, mode and mix are unchanged, so without bypass this sample would again be a quarter of
    // the input.
    EXPECT_FLOAT_EQ(out.channel(1)[7], SignalSource::sample(1, 7));

    // A silent input gives a silent output, flagged.
    rig.source.silent = true;
    // Starts at zero so that the silence bit can only have come from this render. The sample is
    // checked as well, since the flag alone would not prove that the buffer was cleared.
    AudioUnitRenderActionFlags flags = 0;
    ASSERT_EQ(rig.render(out, 0, &flags), noErr);
    EXPECT_TRUE(flags & kAudioUnitRenderAction_OutputIsSilence);
    EXPECT_EQ(out.channel(0)[5], 0.0f);
    // A failing pull fails the render.
    rig.source.failWith = -1234;
    // The callback's own status comes back unchanged, so a host sees the code of the source that
    // failed.
    EXPECT_EQ(rig.render(out, 0), -1234);
}

TEST(AudioUnitEffect, RefusesRendersItCannotDo) {
    Unit u(effectComponent());
    Buffers out(2, kFrames);
    const AudioTimeStamp ts = timeStamp(0);
    AudioUnitRenderActionFlags flags = 0;
    // This unit is opened directly rather than through EffectRig, so it has no input source. The
    // renders below rely on that to show which check answers first.
    EXPECT_EQ(AudioUnitRender(u.get(), &flags, &ts, 0, kFrames, out.list()),
              kAudioUnitErr_Uninitialized);
    // Set to 32 so that the renders below sit on the limit and one frame above it.
    EXPECT_EQ(u.set(kAudioUnitProperty_MaximumFramesPerSlice, UInt32(32)), noErr);
    // No render callback: the pull has no source.
    ASSERT_EQ(AudioUnitInitialize(u.get()), noErr);
    EXPECT_EQ(AudioUnitRender(u.get(), &flags, &ts, 0, 32, out.list()), kAudioUnitErr_NoConnection);
    // One frame over the limit, or an output bus that does not exist, is reported ahead of the
    // missing source. Both checks therefore run before the input is pulled.
    EXPECT_EQ(AudioUnitRender(u.get(), &flags, &ts, 0, 33, out.list()),
              kAudioUnitErr_TooManyFramesToProcess);
    EXPECT_EQ(AudioUnitRender(u.get(), &flags, &ts, 1, 32, out.list()),
              kAudioUnitErr_InvalidElement);
    // Format changes wait for Uninitialize.
    EXPECT_EQ(
        u.set(kAudioUnitProperty_StreamFormat, floatFormat(48000, 2), kAudioUnitScope_Input, 0),
        kAudioUnitErr_Initialized);
    EXPECT_EQ(u.set(kAudioUnitProperty_ElementCount, UInt32(2), kAudioUnitScope_Input),
              kAudioUnitErr_Initialized);
    // Leaving the initialised state is what lets the format calls below succeed.
    EXPECT_EQ(AudioUnitUninitialize(u.get()), noErr);
    // One channel in, two out matches no channel configuration.
    EXPECT_EQ(
        u.set(kAudioUnitProperty_StreamFormat, floatFormat(44100, 1), kAudioUnitScope_Input, 0),
        noErr);
    // A refused initialise leaves the unit uninitialised, so the output format can still be
    // changed. With one channel on both sides the next attempt succeeds.
    EXPECT_EQ(AudioUnitInitialize(u.get()), kAudioUnitErr_FormatNotSupported);
    EXPECT_EQ(
        u.set(kAudioUnitProperty_StreamFormat, floatFormat(44100, 1), kAudioUnitScope_Output, 0),
        noErr);
    EXPECT_EQ(AudioUnitInitialize(u.get()), noErr);
}

TEST(AudioUnitEffect, PresetsApplyTheirValues) {
    Unit u(effectComponent());
    CFArrayRef presets = nullptr;
    ASSERT_EQ(u.get(kAudioUnitProperty_FactoryPresets, presets), noErr);
    ASSERT_EQ(CFArrayGetCount(presets), 3);
    // The entries are plain AUPreset structs reached through the array, not objects with a
    // reference of their own. The pointer is good only while the array lives, so the preset is
    // applied before the array is released.
    const auto* second = static_cast<const AUPreset*>(CFArrayGetValueAtIndex(presets, 1));
    EXPECT_EQ(second->presetNumber, 1);
    EXPECT_EQ(toStdString(second->presetName), fx::kEffectPresetNames[1]);
    ASSERT_EQ(u.set(kAudioUnitProperty_PresentPreset, *second), noErr);
    CFRelease(presets);
    // Applying the preset writes real parameter values: gain goes to 0.5 and mode to 1, and both
    // can be read at once without a render.
    EXPECT_EQ(u.param(fx::kParamGain), 0.5f);
    EXPECT_EQ(u.param(fx::kParamMode), 1.0f);
    AUPreset present{};
    ASSERT_EQ(u.get(kAudioUnitProperty_PresentPreset, present), noErr);
    EXPECT_EQ(present.presetNumber, 1);
    EXPECT_EQ(toStdString(present.presetName), fx::kEffectPresetNames[1]);
    // The name comes back as a reference owned by the caller, so each successful read of the
    // present preset is paired with a release.
    CFRelease(present.presetName);

    // Preset numbers from zero up must match a factory preset, and 7 is not one of the three. A
    // negative number marks a user preset, which is accepted with the name the host gives and
    // reported back as it was set.
    EXPECT_EQ(u.set(kAudioUnitProperty_PresentPreset, AUPreset{7, CFSTR("nope")}),
              kAudioUnitErr_InvalidPropertyValue);
    ASSERT_EQ(u.set(kAudioUnitProperty_PresentPreset, AUPreset{-1, CFSTR("Mine")}), noErr);
    ASSERT_EQ(u.get(kAudioUnitProperty_PresentPreset, present), noErr);
    EXPECT_EQ(present.presetNumber, -1);
    EXPECT_EQ(toStdString(present.presetName), "Mine");
    CFRelease(present.presetName);
}

// Serialises the unit's saved state to binary property list data. The read hands over a reference,
// which the owned wrapper releases on return, after the data has been built. EXPECT is used
// because ASSERT cannot be used in a function that returns a value; the caller checks the result
// instead.
CFRef<CFDataRef> classInfoBytes(const Unit& u) {
    CFPropertyListRef plist = nullptr;
    EXPECT_EQ(u.get(kAudioUnitProperty_ClassInfo, plist), noErr);
    CFRef<CFPropertyListRef> owned(plist);
    return CFRef<CFDataRef>(
        CFPropertyListCreateData(nullptr, plist, kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
}

TEST(AudioUnitEffect, ClassInfoRoundTripsThroughABinaryPropertyList) {
    EffectRig a;
    AudioUnitSetParameter(a.unit.get(), fx::kParamGain, kAudioUnitScope_Global, 0, 1.5f, 0);
    AudioUnitSetParameter(a.unit.get(), fx::kParamMode, kAudioUnitScope_Global, 0, 1, 0);
    AudioUnitSetParameter(a.unit.get(), fx::kParamMix, kAudioUnitScope_Global, 0, 80, 0);
    auto bytes = classInfoBytes(a.unit);
    ASSERT_TRUE(bytes);

    // A second instance that still has its default values, so what is read from it below must have
    // come from the restored data. Neither unit is initialised yet: saving and restoring state
    // does not need it.
    EffectRig b;
    CFRef<CFPropertyListRef> restored(CFPropertyListCreateWithData(
        nullptr, bytes.get(), kCFPropertyListImmutable, nullptr, nullptr));
    ASSERT_TRUE(restored);
    CFPropertyListRef value = restored.get();
    ASSERT_EQ(b.unit.set(kAudioUnitProperty_ClassInfo, value), noErr);
    EXPECT_EQ(b.unit.param(fx::kParamGain), 1.5f);
    EXPECT_EQ(b.unit.param(fx::kParamMode), 1.0f);
    EXPECT_EQ(b.unit.param(fx::kParamMix), 80.0f);
    // The state changes processing the same way in both.
    a.prepare();
    b.prepare();
    Buffers outA(2, kFrames), outB(2, kFrames);
    ASSERT_EQ(a.render(outA, 10), noErr);
    ASSERT_EQ(b.render(outB, 10), noErr);
    EXPECT_EQ(outA.channel(0), outB.channel(0));
    // Worked through: gain 1.5 times 0.5 for "Warm" gives a wet factor of 0.75. Mix 80 keeps 0.2
    // of the dry signal and adds 0.8 * 0.75 = 0.6, so the output is 0.8 times the input at sample
    // time 10.
    EXPECT_FLOAT_EQ(outB.channel(0)[0], SignalSource::sample(0, 10) * (0.2f + 0.8f * 0.75f));
    // And it serialises to the same bytes again.
    auto again = classInfoBytes(b.unit);
    // Comparing bytes is stricter than comparing the three parameters: a key added, lost or
    // changed by the restore or by the render in between would fail here.
    EXPECT_TRUE(CFEqual(again.get(), bytes.get()));

    // Class info of another component is refused.
    CFRef<CFMutableDictionaryRef> other(
        CFDictionaryCreateMutableCopy(nullptr, 0, static_cast<CFDictionaryRef>(restored.get())));
    // The copy keeps the other entries and replaces the subtype alone, so the refusal rests on
    // that one value. The variable is 64 bits wide because CFNumberCreate reads as many bytes as
    // the number type names.
    const SInt64 wrong = fx::kEffect2Subtype;
    CFRef<CFNumberRef> n(CFNumberCreate(nullptr, kCFNumberSInt64Type, &wrong));
    CFDictionarySetValue(other.get(), CFSTR("subtype"), n.get());
    CFPropertyListRef otherValue = other.get();
    EXPECT_EQ(b.unit.set(kAudioUnitProperty_ClassInfo, otherValue),
              kAudioUnitErr_InvalidPropertyValue);
    // A string is a valid property list but not a dictionary, so the unit has to check the type
    // before it looks up keys.
    CFPropertyListRef notDict = CFSTR("x");
    EXPECT_EQ(b.unit.set(kAudioUnitProperty_ClassInfo, notDict),
              kAudioUnitErr_InvalidPropertyValue);
}

// Host callbacks that report fixed values and count their calls.
struct HostSide {
    // Counts calls of beat alone; musical and transport2 ignore their user pointer. One count per
    // render is enough to show that the host was asked.
    int calls = 0;
    static OSStatus beat(void* user, Float64* beat, Float64* tempo) {
        ++static_cast<HostSide*>(user)->calls;
        *beat = 12.5;
        *tempo = 93;
        return noErr;
    }
    // The values differ from one another and from those of beat, so a number stored in the wrong
    // probe slot would show.
    static OSStatus musical(void*, UInt32* delta, Float32* num, UInt32* den, Float64* down) {
        *delta = 17;
        *num = 7;
        *den = 8;
        *down = 12;
        return noErr;
    }
    static OSStatus transport2(void*, Boolean* playing, Boolean* recording, Boolean* changed,
                               Float64* sample, Boolean* cycling, Float64* start, Float64* end) {
        *playing = 1;
        *recording = 0;
        *changed = 1;
        *sample = 4096;
        *cycling = 1;
        *start = 8;
        *end = 16;
        return noErr;
    }
};

TEST(AudioUnitEffect, CallsTheHostCallbacksDuringRenderAndShowsWhatItGot) {
    EffectRig rig;
    HostSide host;
    // The fourth member, the older transport callback, is left null on purpose. Its probe slot
    // must then hold fx::kProbeNoCallback, while the newer transport callback still fills its own
    // slots.
    HostCallbackInfo info{&host, HostSide::beat, HostSide::musical, nullptr, HostSide::transport2};
    ASSERT_EQ(rig.unit.set(kAudioUnitProperty_HostCallbacks, info), noErr);
    rig.prepare();
    Buffers out(2, kFrames);
    ASSERT_EQ(rig.render(out, 300), noErr);
    // The count is one after both prepare() and a render, so the callback was not also called
    // while the unit was being initialised.
    EXPECT_EQ(host.calls, 1);
    float probe[fx::kProbeCount] = {};
    UInt32 size = sizeof probe;
    ASSERT_EQ(AudioUnitGetProperty(rig.unit.get(), fx::kPropertyProbe, kAudioUnitScope_Global, 0,
                                   probe, &size),
              noErr);
    EXPECT_EQ(probe[fx::kProbeBeat], 12.5f);
    EXPECT_EQ(probe[fx::kProbeTempo], 93.0f);
    EXPECT_EQ(probe[fx::kProbeTimeSigNumerator], 7.0f);
    EXPECT_EQ(probe[fx::kProbeT2SampleInTimeLine], 4096.0f);
    EXPECT_EQ(probe[fx::kProbeTransportStatus], fx::kProbeNoCallback);
    EXPECT_EQ(probe[fx::kProbeTimeStampSample], 300.0f);

    // With the probe parameter on, the same numbers come out of the audio.
    AudioUnitSetParameter(rig.unit.get(), fx::kParamProbe, kAudioUnitScope_Global, 0, 1, 0);
    // 364 is 300 plus one block of 64, the next block in time.
    ASSERT_EQ(rig.render(out, 364), noErr);
    EXPECT_EQ(out.channel(0)[fx::kProbeTempo], 93.0f);
    EXPECT_EQ(out.channel(1)[fx::kProbeT2CycleEnd], 16.0f);
    EXPECT_EQ(out.channel(0)[fx::kProbeTimeStampSample], 364.0f);
    // The probe values replace the first fx::kProbeCount samples of the block. From that index on
    // the normal signal continues at its own time position, with no shift.
    EXPECT_FLOAT_EQ(out.channel(0)[fx::kProbeCount],
                    SignalSource::sample(0, 364 + fx::kProbeCount));
}

// Records each notification. The proc is a static function with no state, so the user pointer
// picks the log, and two logs can register the same proc for the same property and still be told
// apart.
struct ListenerLog {
    struct Call {
        AudioUnit unit;
        AudioUnitPropertyID id;
        AudioUnitScope scope;
        AudioUnitElement elem;
    };
    std::vector<Call> calls;
    static void proc(void* user, AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                     AudioUnitElement elem) {
        static_cast<ListenerLog*>(user)->calls.push_back({unit, id, scope, elem});
    }
};

TEST(AudioUnitEffect, TriggersChangeLatencyTailAndParameterListWithNotifications) {
    Unit u(effectComponent());
    ListenerLog log, other;
    ASSERT_EQ(
        AudioUnitAddPropertyListener(u.get(), kAudioUnitProperty_Latency, ListenerLog::proc, &log),
        noErr);
    ASSERT_EQ(
        AudioUnitAddPropertyListener(u.get(), kAudioUnitProperty_TailTime, ListenerLog::proc, &log),
        noErr);
    ASSERT_EQ(AudioUnitAddPropertyListener(u.get(), kAudioUnitProperty_ParameterList,
                                           ListenerLog::proc, &log),
              noErr);
    ASSERT_EQ(AudioUnitAddPropertyListener(u.get(), kAudioUnitProperty_Latency, ListenerLog::proc,
                                           &other),
              noErr);

    // Writing the trigger parameter is an action rather than a setting. The first log listens to
    // three properties but receives one entry, so the notification goes just to the listeners of
    // the property that changed.
    AudioUnitSetParameter(u.get(), fx::kParamTrigger, kAudioUnitScope_Global, 0,
                          fx::kTriggerLatency, 0);
    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(log.calls[0].unit, u.get());
    EXPECT_EQ(log.calls[0].id, kAudioUnitProperty_Latency);
    EXPECT_EQ(other.calls.size(), 1u);
    Float64 seconds = 0;
    u.get(kAudioUnitProperty_Latency, seconds);
    EXPECT_EQ(seconds, fx::kTriggeredLatency);

    // Removing with user data removes only that registration.
    AudioUnitRemovePropertyListenerWithUserData(u.get(), kAudioUnitProperty_Latency,
                                                ListenerLog::proc, &other);
    // The same value is written a second time and still notifies, so the trigger acts on the write
    // and not on a change of value. The first log grows to 2 while the removed one stays at 1.
    AudioUnitSetParameter(u.get(), fx::kParamTrigger, kAudioUnitScope_Global, 0,
                          fx::kTriggerLatency, 0);
    EXPECT_EQ(log.calls.size(), 2u);
    EXPECT_EQ(other.calls.size(), 1u);

    AudioUnitSetParameter(u.get(), fx::kParamTrigger, kAudioUnitScope_Global, 0, fx::kTriggerTail,
                          0);
    EXPECT_EQ(log.calls.back().id, kAudioUnitProperty_TailTime);
    u.get(kAudioUnitProperty_TailTime, seconds);
    EXPECT_EQ(seconds, fx::kTriggeredTail);

    // Switches the extra parameter on: the list grows from 5 IDs to 6, and the new parameter can
    // be read straight away. Listeners are told because a host that cached the list has to read it
    // again.
    AudioUnitSetParameter(u.get(), fx::kParamTrigger, kAudioUnitScope_Global, 0,
                          fx::kTriggerToggleExtraParam, 0);
    EXPECT_EQ(log.calls.back().id, kAudioUnitProperty_ParameterList);
    UInt32 size = 0;
    AudioUnitGetPropertyInfo(u.get(), kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0,
                             &size, nullptr);
    EXPECT_EQ(size, 6 * sizeof(AudioUnitParameterID));
    EXPECT_EQ(u.param(fx::kParamExtra), 0.5f);

    // Removing without user data removes every registration of that proc and property.
    AudioUnitRemovePropertyListener(u.get(), kAudioUnitProperty_TailTime, ListenerLog::proc);
    // The count is taken after the removal, so the last trigger must leave it unchanged. Listeners
    // for latency and the parameter list are still registered, but a tail change does not reach
    // them.
    const auto before = log.calls.size();
    AudioUnitSetParameter(u.get(), fx::kParamTrigger, kAudioUnitScope_Global, 0, fx::kTriggerTail,
                          0);
    EXPECT_EQ(log.calls.size(), before);
}

struct NotifyLog {
    std::vector<AudioUnitRenderActionFlags> flags;
    static OSStatus proc(void* user, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*,
                         UInt32, UInt32, AudioBufferList*) {
        // Copies the flags as they are at the moment of the call. Keeping the pointer would not
        // do, since the word belongs to the render in progress.
        static_cast<NotifyLog*>(user)->flags.push_back(*flags);
        return noErr;
    }
};

TEST(AudioUnitEffect, CallsRenderNotificationsAroundEachRender) {
    EffectRig rig;
    NotifyLog log;
    ASSERT_EQ(AudioUnitAddRenderNotify(rig.unit.get(), NotifyLog::proc, &log), noErr);
    rig.prepare();
    Buffers out(2, kFrames);
    ASSERT_EQ(rig.render(out, 0), noErr);
    // One render gives two calls of the same proc, and the phase can be told from the flags alone:
    // the call before rendering comes first, the one after it second.
    ASSERT_EQ(log.flags.size(), 2u);
    EXPECT_TRUE(log.flags[0] & kAudioUnitRenderAction_PreRender);
    EXPECT_TRUE(log.flags[1] & kAudioUnitRenderAction_PostRender);
    // Removal takes the same proc and user pointer as the registration. The next render still
    // succeeds, and the log stays at two entries.
    ASSERT_EQ(AudioUnitRemoveRenderNotify(rig.unit.get(), NotifyLog::proc, &log), noErr);
    ASSERT_EQ(rig.render(out, 0), noErr);
    EXPECT_EQ(log.flags.size(), 2u);
}

TEST(AudioUnitEffect, PullsFromAConnectedSourceUnit) {
    // Declared before the rig, so it is destroyed after it, and the effect does not outlive the
    // unit it is connected to.
    Unit synth(synthComponent());
    ASSERT_EQ(AudioUnitInitialize(synth.get()), noErr);
    EffectRig rig;
    const AudioUnitConnection connection{synth.get(), 1, 0}; // the synth's aux bus
    ASSERT_EQ(rig.unit.set(kAudioUnitProperty_MakeConnection, connection, kAudioUnitScope_Input, 0),
              noErr);
    // Initialises directly instead of through prepare(), which would also install the render
    // callback on input 0, the input used by the connection.
    ASSERT_EQ(AudioUnitInitialize(rig.unit.get()), noErr);
    // A note-on for key 69 at full velocity, sent with offset 0 before the render, so the tone
    // starts at the first frame of the block the effect pulls.
    ASSERT_EQ(MusicDeviceMIDIEvent(synth.get(), 0x90, 69, 127, 0), noErr);
    Buffers out(2, kFrames);
    ASSERT_EQ(rig.render(out, 0), noErr);
    // Frame 5 of the tone, scaled by the factor of the aux bus. The effect adds nothing, as its
    // default settings pass the input through. The tolerance covers the difference between this
    // double and the float samples.
    const double expected =
        fx::kAuxFactor * fx::toneSample(69, 127, fx::kVolumeDefault, 0, 5, 44100.0);
    EXPECT_NEAR(out.channel(1)[5], expected, 1e-6);
    // The rig's own source stays unused, which proves that the audio came through the connection.
    EXPECT_EQ(rig.source.calls, 0);
}

} // namespace

namespace {

TEST(AudioUnitEffectVariants, SparseAndMissingViewComponentsLackWhatTheySay) {
    Unit sparse(fixtureComponent(fx::kEffectBundle, fx::kEffectType, fx::kEffect2Subtype));
    ASSERT_EQ(sparse.status(), noErr);
    UInt32 size = 0;
    EXPECT_EQ(AudioUnitGetPropertyInfo(sparse.get(), kAudioUnitProperty_SupportedNumChannels,
                                       kAudioUnitScope_Global, 0, &size, nullptr),
              kAudioUnitErr_InvalidProperty);
    UInt32 frames = 0;
    // On this component the frame limit can be written but not read, so a host cannot rely on
    // reading back what it set.
    EXPECT_EQ(sparse.get(kAudioUnitProperty_MaximumFramesPerSlice, frames),
              kAudioUnitErr_InvalidProperty);
    EXPECT_EQ(sparse.set(kAudioUnitProperty_MaximumFramesPerSlice, UInt32(256)), noErr);
    ASSERT_EQ(AudioUnitGetPropertyInfo(sparse.get(), kAudioUnitProperty_CocoaUI,
                                       kAudioUnitScope_Global, 0, &size, nullptr),
              noErr);
    // Eight bytes are room for the URL pointer and no class name. The value is therefore read as a
    // bare CFURLRef, not as the view info struct used for the other components.
    EXPECT_EQ(size, 8u);
    CFURLRef url = nullptr;
    ASSERT_EQ(sparse.get(kAudioUnitProperty_CocoaUI, url), noErr);
    EXPECT_EQ(CFGetTypeID(url), CFURLGetTypeID());
    CFRelease(url);

    Unit odd(fixtureComponent(fx::kOddCodesBundle, kAudioUnitType_Effect, fx::kOddSubtype,
                              fx::kOddManufacturer));
    AudioUnitCocoaViewInfo view{};
    ASSERT_EQ(odd.get(kAudioUnitProperty_CocoaUI, view), noErr);
    // The unit reports its view class name as plain text, and the read succeeds whatever that name
    // refers to.
    EXPECT_EQ(toStdString(view.mCocoaAUViewClass[0]), fx::kMissingViewFactoryClass);
    CFRelease(view.mCocoaAUViewBundleLocation);
    CFRelease(view.mCocoaAUViewClass[0]);

    // The latency read fails between two toggles.
    Float64 latency = -1;
    // The first write makes the latency read fail and the second one restores it, so the state is
    // kept in the unit between calls. A host must be ready for a property that answers at one time
    // and not at another.
    AudioUnitSetParameter(odd.get(), fx::kParamTrigger, kAudioUnitScope_Global, 0,
                          fx::kTriggerToggleLatencyFailure, 0);
    EXPECT_EQ(odd.get(kAudioUnitProperty_Latency, latency), kAudioUnitErr_InvalidProperty);
    AudioUnitSetParameter(odd.get(), fx::kParamTrigger, kAudioUnitScope_Global, 0,
                          fx::kTriggerToggleLatencyFailure, 0);
    EXPECT_EQ(odd.get(kAudioUnitProperty_Latency, latency), noErr);
}

} // namespace
