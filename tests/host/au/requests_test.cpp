// The Audio Unit request catalogue over the real host: parameters and their texts, value
// strings, presets, class info, bypass, stream formats, element counts, initialise,
// uninitialise and reset.
#include "tests/host/au/au_host_support.h"

#include <climits>

namespace kelvarine::test::auhost {
namespace {

// Tests that launch a unit, send it requests and then check the outcome a second way: the reply's
// status and payload first, then the unit's state through param(), reinit() or a rendered block.
// Order matters throughout: a launch comes first, formats and element counts are set while the
// unit is uninitialised, and initialize() must precede a block that should sound. Checks on
// rendered gain go through effectFactor(), which reduces a block to one number.
class AuRequests : public AuHostTest {
protected:
    // Renders one stereo block through the effect and returns the factor that maps every
    // input sample to its output sample (checked sample by sample on both channels).
    double effectFactor() {
        // Call this after initialize(), since an uninitialised unit renders nothing. Failures here
        // use EXPECT because gtest's ASSERT macros need a function that returns void; the -1
        // returned instead matches no factor the tests expect.
        const AudioBlock block = stereoBlock(128);
        const BlockResult r = host.runBlock(block);
        EXPECT_TRUE(r.done());
        if (!r.done() || r.outputs.size() < 2) {
            return -1;
        }
        // The factor comes from frame 1 of the first channel, so that input sample must not be
        // zero. The input is narrowed to float first because the samples reach the unit as 32-bit
        // values; dividing by the unrounded double would bring a rounding error into the callers'
        // 1e-9 comparisons.
        const double factor = r.outputs[0][1] / double(float(block.inputs[0][1]));
        // One factor has to fit both channels, so a unit that scaled left and right differently,
        // or swapped unlike channels, would fail here even though the factor itself looked right.
        for (int c = 0; c < 2; ++c) {
            for (int i = 0; i < 128; ++i) {
                const double in = double(float(block.inputs[size_t(c)][size_t(i)]));
                EXPECT_NEAR(r.outputs[size_t(c)][size_t(i)], in * factor, 1e-6)
                    << "channel " << c << " frame " << i;
            }
        }
        return factor;
    }
};

TEST_F(AuRequests, ParametersSetAndReadWithShortAndHostilePayloads) {
    ASSERT_TRUE(launchEffect());
    EXPECT_TRUE(host.setParam(fx::kParamGain, 0.5).ok());
    EXPECT_DOUBLE_EQ(param(fx::kParamGain), 0.5);

    // Only the id: the value reads as 0.
    EXPECT_TRUE(host.request(REQ_SET_PARAM, Payload().u32(fx::kParamGain).take()).ok());
    // The gain was 0.5 just before, so reading 0 shows that the short request did reach the unit
    // rather than being dropped.
    EXPECT_EQ(param(fx::kParamGain), 0.0);

    // Values beyond the 32-bit range reach the unit as its largest values (it clamps them).
    EXPECT_TRUE(host.setParam(fx::kParamGain, 1e300).ok());
    // The unit's gain range is 0 to 2, so 1e300 ends at 2 and -1e300 at 0. Infinity or a skipped
    // set would not give both results.
    EXPECT_EQ(param(fx::kParamGain), 2.0);
    EXPECT_TRUE(host.setParam(fx::kParamGain, -1e300).ok());
    EXPECT_EQ(param(fx::kParamGain), 0.0);

    // The unit's own status for an unknown parameter, with the value 0.
    EXPECT_EQ(host.setParam(99, 1.0).status, kInvalidParameter);
    const HostReply get = host.request(REQ_GET_PARAM, Payload().u32(99).take());
    EXPECT_EQ(get.status, kInvalidParameter);
    // A refused read still carries a full value field, so a reader can decode the reply without
    // looking at the status first.
    PayloadReader rd(get.payload);
    EXPECT_EQ(rd.readF64(), 0.0);
    EXPECT_TRUE(rd.ok);
}

TEST_F(AuRequests, ParameterTextsBothWays) {
    ASSERT_TRUE(launchEffect());
    // Checks the status and that a string can be decoded in either case: a refused request answers
    // with an empty string, not with an empty payload.
    auto toText = [&](uint32_t id, double value, int32_t status) {
        const HostReply r = host.request(REQ_PARAM_TO_STRING, Payload().u32(id).f64(value).take());
        EXPECT_EQ(r.status, status);
        PayloadReader rd(r.payload);
        const std::string text = rd.readString();
        EXPECT_TRUE(rd.ok);
        return text;
    };
    EXPECT_EQ(toText(fx::kParamMode, 1.0, 0), "Warm");
    EXPECT_EQ(toText(fx::kParamGain, 0.5, 0), "0.50");
    EXPECT_EQ(toText(99, 0.5, kInvalidParameter), "");

    // Takes the raw payload rather than an id and a text, so that the malformed request at the end
    // can go through the same checks.
    auto fromText = [&](const std::vector<uint8_t>& payload, int32_t status) {
        const HostReply r = host.request(REQ_STRING_TO_PARAM, payload);
        EXPECT_EQ(r.status, status);
        PayloadReader rd(r.payload);
        const double value = rd.readF64();
        EXPECT_TRUE(rd.ok);
        return value;
    };
    // The reverse of the lookup above: "Hot" is the third value string, so its value is index 2.
    EXPECT_EQ(fromText(Payload().u32(fx::kParamMode).str("Hot").take(), 0), 2.0);
    EXPECT_EQ(fromText(Payload().u32(fx::kParamGain).str("1.25").take(), 0), 1.25);
    EXPECT_EQ(fromText(Payload().u32(fx::kParamGain).str("loud").take(), kInvalidPropertyValue),
              0.0);
    // A length beyond the payload: the unit gets the empty text (and refuses it).
    std::vector<uint8_t> cut = Payload().u32(fx::kParamGain).u32(10).take();
    // The text claims 10 bytes but two follow. Had the host passed on the bytes that are there,
    // the unit would have been given "1." instead of the empty text.
    cut.push_back('1');
    cut.push_back('.');
    EXPECT_EQ(fromText(cut, kInvalidPropertyValue), 0.0);
}

TEST_F(AuRequests, ValueStringsOfAnIndexedParameter) {
    ASSERT_TRUE(launchEffect());
    const HostReply r =
        host.request(REQ_AU_GET_VALUE_STRINGS, Payload().u32(fx::kParamMode).take());
    AuValueStrings strings;
    ASSERT_TRUE(HostHarness::decode(r, strings));
    // The position in the list is the parameter value: entry 1 is "Warm", the text that value 1.0
    // gives in ParameterTextsBothWays.
    EXPECT_EQ(strings.values, (std::vector<std::string>{"Clean", "Warm", "Hot"}));

    const HostReply none =
        host.request(REQ_AU_GET_VALUE_STRINGS, Payload().u32(fx::kParamGain).take());
    // Gain is not an indexed parameter, so there is no list. Unlike a refused parameter read, this
    // refusal has no payload at all.
    EXPECT_EQ(none.status, kInvalidProperty);
    EXPECT_TRUE(none.payload.empty());
}

TEST_F(AuRequests, FactoryPresetsAndThePresentPreset) {
    ASSERT_TRUE(launchEffect());
    AuFactoryPresets presets;
    ASSERT_TRUE(HostHarness::decode(host.request(REQ_AU_GET_FACTORY_PRESETS), presets));
    // An ASSERT, because the loop below indexes three entries and a shorter list would be read out
    // of bounds.
    ASSERT_EQ(presets.presets.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(presets.presets[size_t(i)].number, i);
        EXPECT_EQ(presets.presets[size_t(i)].name, fx::kEffectPresetNames[i]);
    }

    ASSERT_TRUE(initialize().ok());
    // The baseline before the preset: with a factor of 1 here, the change measured below can be
    // put down to the preset alone.
    EXPECT_NEAR(effectFactor(), 1.0, 1e-9);
    const HostReply set = host.request(REQ_AU_SET_PRESENT_PRESET,
                                       Payload().i32(1).str(fx::kEffectPresetNames[1]).take());
    EXPECT_TRUE(set.ok());
    EXPECT_TRUE(set.payload.empty());
    EXPECT_EQ(param(fx::kParamGain), 0.5);
    EXPECT_EQ(param(fx::kParamMode), 1.0);
    // The preset sets gain 0.5 and mode 1, and the output is scaled by the product of the gain and
    // that mode's factor. This shows that the preset reached the rendering and not just the values
    // read back.
    EXPECT_NEAR(effectFactor(), 0.5 * fx::kModeFactor[1], 1e-9);
    const auto changed = nextEvent(EVT_PROPERTY_CHANGED);
    ASSERT_TRUE(changed.has_value());
    EXPECT_EQ(propertyEvent(*changed), (PropertyChangedEvent{kPropertyPresentPreset, 0, 0}));

    // The factory presets are numbered 0 to 2, so 7 names none of them and the unit's refusal
    // comes back as the status.
    EXPECT_EQ(host.request(REQ_AU_SET_PRESENT_PRESET, Payload().i32(7).str("None").take()).status,
              kInvalidPropertyValue);
}

TEST_F(AuRequests, EveryParameterValueComesInOneAnswerInListOrder) {
    ASSERT_TRUE(launchEffect());
    // Loading a preset first moves gain and mode away from their starting values, so an answer
    // built from defaults would not pass.
    ASSERT_TRUE(host.request(REQ_AU_SET_PRESENT_PRESET,
                             Payload().i32(1).str(fx::kEffectPresetNames[1]).take())
                    .ok());
    AuParamList list;
    ASSERT_TRUE(HostHarness::decode(host.request(REQ_GET_PARAM_LIST), list));
    const auto values = host.send(GetParamValuesRequest{});
    ASSERT_TRUE(values.ok() && values.complete);
    // Must hold before the loop, which walks both lists with one index. Comparing by index is also
    // what checks the order.
    ASSERT_EQ(values.reply.values.size(), list.params.size());
    for (std::size_t i = 0; i < list.params.size(); ++i) {
        EXPECT_EQ(values.reply.values[i].paramId, list.params[i].id);
        EXPECT_EQ(values.reply.values[i].value, list.params[i].value);
    }
    // Fixed numbers from the preset, since the loop would also pass if both answers were wrong in
    // the same way.
    EXPECT_EQ(values.reply.values[0], (ParamIdValue{fx::kParamGain, 0.5}));
    EXPECT_EQ(values.reply.values[1], (ParamIdValue{fx::kParamMode, 1.0}));
}

TEST_F(AuRequests, InstrumentHasItsOwnPresets) {
    ASSERT_TRUE(launchSynth());
    AuFactoryPresets presets;
    ASSERT_TRUE(HostHarness::decode(host.request(REQ_AU_GET_FACTORY_PRESETS), presets));
    ASSERT_EQ(presets.presets.size(), 2u);
    EXPECT_EQ(presets.presets[1].name, fx::kSynthPresetNames[1]);
    EXPECT_TRUE(host.request(REQ_AU_SET_PRESENT_PRESET, Payload().i32(1).str("").take()).ok());
    // Reading the parameters back shows that the preset was applied, not merely accepted.
    EXPECT_EQ(param(fx::kParamVolume), 1.0);
    EXPECT_EQ(param(fx::kParamWaveform), 1.0);
}

TEST_F(AuRequests, ClassInfoRoundTripRestoresTheStateAndTheOutput) {
    ASSERT_TRUE(launchEffect());
    ASSERT_TRUE(initialize().ok());
    // Saved before any parameter is changed, so the bytes hold gain 1 and mix 100, the values
    // expected after the restore.
    const HostReply get = host.request(REQ_AU_GET_CLASS_INFO);
    ASSERT_TRUE(get.ok());
    PayloadReader rd(get.payload);
    const std::vector<uint8_t> saved = rd.readBytes();
    ASSERT_TRUE(rd.ok);
    // Guards the next line, which reads the first eight bytes. They are the signature of a binary
    // property list.
    ASSERT_GT(saved.size(), 8u);
    EXPECT_EQ(std::string(saved.begin(), saved.begin() + 8), "bplist00");

    ASSERT_TRUE(host.setParam(fx::kParamGain, 0.25).ok());
    ASSERT_TRUE(host.setParam(fx::kParamMix, 50).ok());
    // At mix 50 half of the output is the dry input and half is the input times the gain: 0.5 +
    // 0.25 * 0.5 = 0.625.
    EXPECT_NEAR(effectFactor(), 0.5 + 0.25 * 0.5, 1e-9);

    const HostReply set = host.request(REQ_AU_SET_CLASS_INFO, Payload().bytes(saved).take());
    EXPECT_TRUE(set.ok());
    EXPECT_TRUE(set.payload.empty());
    EXPECT_EQ(param(fx::kParamGain), 1.0);
    EXPECT_EQ(param(fx::kParamMix), 100.0);
    EXPECT_NEAR(effectFactor(), 1.0, 1e-9);

    // The same bytes once more give the same class info back.
    const HostReply again = host.request(REQ_AU_GET_CLASS_INFO);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.payload, get.payload);
}

TEST_F(AuRequests, ClassInfoThatCannotBeUsedIsRefused) {
    ASSERT_TRUE(launchEffect());
    const std::string notPlist = "these bytes are no property list";
    const std::string xmlArray =
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><integer>1</integer></array></plist>";
    // The statuses tell two stages apart. A payload from which no bytes can be taken (no complete
    // four-byte size, a size of 0, or a size of 10 with 3 bytes behind it) gives kParamError;
    // bytes that arrive whole but are no usable class info give kInvalidPropertyValue.
    const struct {
        const char* what;
        std::vector<uint8_t> payload;
        int32_t status;
    } cases[] = {
        {"empty payload", {}, kParamError},
        {"three bytes", {1, 0, 0}, kParamError},
        {"size 0", Payload().u32(0).take(), kParamError},
        {"size beyond the bytes", Payload().u32(10).u8(1).u8(2).u8(3).take(), kParamError},
        {"not a property list",
         Payload().bytes(std::vector<uint8_t>(notPlist.begin(), notPlist.end())).take(),
         kInvalidPropertyValue},
        // A property list the unit itself refuses: its status.
        {"an array", Payload().bytes(std::vector<uint8_t>(xmlArray.begin(), xmlArray.end())).take(),
         kInvalidPropertyValue},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const HostReply r = host.request(REQ_AU_SET_CLASS_INFO, c.payload);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(r.payload.empty());
    }
    // All the cases ran against one host, so this also shows that it still answers after the
    // refusals.
    EXPECT_TRUE(host.request(REQ_AU_GET_CLASS_INFO).ok());
}

TEST_F(AuRequests, BypassPassesTheInputThrough) {
    ASSERT_TRUE(launchEffect());
    ASSERT_TRUE(initialize().ok());
    ASSERT_TRUE(host.setParam(fx::kParamGain, 0.5).ok());
    EXPECT_NEAR(effectFactor(), 0.5, 1e-9);
    EXPECT_TRUE(host.request(REQ_AU_SET_BYPASS, Payload().u32(1).take()).ok());
    // Bypass overrides the gain without changing it: the factor goes from 0.5 to 1 and returns to
    // 0.5 once bypass is off, with no new set of the parameter.
    EXPECT_NEAR(effectFactor(), 1.0, 1e-9);
    EXPECT_TRUE(host.request(REQ_AU_SET_BYPASS, Payload().u32(0).take()).ok());
    EXPECT_NEAR(effectFactor(), 0.5, 1e-9);
    // The harness runs one host at a time here, so the effect's host is stopped before the
    // instrument is launched.
    host.stop();

    ASSERT_TRUE(launchSynth());
    EXPECT_EQ(host.request(REQ_AU_SET_BYPASS, Payload().u32(1).take()).status, kInvalidProperty);
}

TEST_F(AuRequests, StreamFormatsNeedTheWholePayloadAndDefaultTheRate) {
    ASSERT_TRUE(launchEffect());
    // The whole payload is 20 bytes: scope 4, element 4, rate 8 and channels 4. So 16 lacks the
    // channel count and 19 is a single byte short.
    for (size_t size : {0u, 16u, 19u}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> payload = Payload().u32(kScopeOutput).u32(0).f64(22050).u32(1).take();
        payload.resize(size);
        const HostReply r = host.request(REQ_AU_SET_STREAM_FORMAT, payload);
        EXPECT_EQ(r.status, kParamError);
        EXPECT_TRUE(r.payload.empty());
    }
    // The cut payloads asked for 22,050 and one channel, which differ from the current format in
    // both fields, so a partly applied request would show.
    EXPECT_EQ(reinit().outputs, (std::vector<AuElementFormat>{{44100, 2}})) << "unchanged";

    // A rate above 0 is set as given; 0 sets 44,100.
    EXPECT_TRUE(setStreamFormat(kScopeInput, 0, 48000, 1).ok());
    EXPECT_TRUE(setStreamFormat(kScopeOutput, 0, 0, 1).ok());
    AuInitReply now = reinit();
    EXPECT_EQ(now.inputs, (std::vector<AuElementFormat>{{48000, 1}}));
    EXPECT_EQ(now.outputs, (std::vector<AuElementFormat>{{44100, 1}}));
    ASSERT_TRUE(initialize().ok()) << "{1, 1} is a supported configuration";
    // While initialised the unit refuses format changes with its own status.
    EXPECT_EQ(setStreamFormat(kScopeOutput, 0, 44100, 2).status, -10849);
    // Needed before the next format change, which the unit has just refused while initialised. The
    // input keeps its one channel, so two on the output make the unsupported pair {1, 2}, and that
    // is refused by initialize(), not by the format request.
    EXPECT_TRUE(uninitialize().ok());
    EXPECT_TRUE(setStreamFormat(kScopeOutput, 0, 44100, 2).ok());
    EXPECT_EQ(initialize().status, kFormatNotSupported) << "{1, 2} is not supported";
}

// The host's own rate (used for the latency when a block carries no rate) follows the last
// positive rate of REQ_AU_INITIALIZE or REQ_AU_SET_STREAM_FORMAT; a rate of 0 leaves it
// alone.
TEST_F(AuRequests, HostRateFollowsOnlyPositiveRates) {
    ASSERT_TRUE(launchEffect());
    // Gives the unit a latency above zero; with a latency of 0 seconds every rate would convert to
    // 0 samples and the test could not tell them apart.
    ASSERT_TRUE(host.setParam(fx::kParamTrigger, fx::kTriggerLatency).ok());
    auto latencyWithoutBlockRate = [&] {
        AudioBlock block = stereoBlock(32);
        block.sampleRate = 0;
        const BlockResult r = host.runBlock(block);
        EXPECT_TRUE(r.done());
        return r.latencySamples;
    };
    ASSERT_TRUE(initialize(512, 48000).ok());
    EXPECT_EQ(latencyWithoutBlockRate(), int32_t(fx::kTriggeredLatency * 48000));
    ASSERT_TRUE(uninitialize().ok());
    // The rate of 0 gives the unit's element 44,100, yet the latency below is still converted at
    // 48,000: the host's own rate is kept apart from the element's format.
    ASSERT_TRUE(setStreamFormat(kScopeOutput, 0, 0, 2).ok());
    ASSERT_TRUE(initialize(0, 0).ok());
    EXPECT_EQ(latencyWithoutBlockRate(), int32_t(fx::kTriggeredLatency * 48000));
    ASSERT_TRUE(uninitialize().ok());
    // No rate comes with the initialize() that follows, so the move to 96,000 can come only from
    // this request.
    ASSERT_TRUE(setStreamFormat(kScopeOutput, 0, 96000, 2).ok());
    ASSERT_TRUE(initialize(0, 0).ok());
    EXPECT_EQ(latencyWithoutBlockRate(), int32_t(fx::kTriggeredLatency * 96000));
    // A block that carries its rate converts with it.
    AudioBlock block = stereoBlock(32);
    block.sampleRate = 44100;
    // The host's own rate is 96,000 by now, so a result at 44,100 shows that the block's rate
    // takes precedence.
    EXPECT_EQ(host.runBlock(block).latencySamples, int32_t(fx::kTriggeredLatency * 44100));
}

TEST_F(AuRequests, InitializeReportsLatencyAndTailAndKeepsTheSliceSize) {
    ASSERT_TRUE(launchEffect());
    ASSERT_TRUE(host.setParam(fx::kParamTrigger, fx::kTriggerLatency).ok());
    ASSERT_TRUE(host.setParam(fx::kParamTrigger, fx::kTriggerTail).ok());
    const auto r = initialize(256, 44100);
    ASSERT_TRUE(r.ok() && r.complete);
    EXPECT_EQ(r.reply.latencySeconds, fx::kTriggeredLatency);
    EXPECT_EQ(r.reply.tailSeconds, fx::kTriggeredTail);
    EXPECT_EQ(reinit().maxFramesPerSlice, 256u);

    // A frame count of 0 leaves the slice size alone.
    ASSERT_TRUE(uninitialize().ok());
    ASSERT_TRUE(initialize(0, 0).ok());
    EXPECT_EQ(reinit().maxFramesPerSlice, 256u);

    // A block above the slice size fails to render: zeroed and flagged silent.
    AudioBlock block = stereoBlock(300);
    // 300 frames against a slice size of 256. The block itself still completes; the failure shows
    // in its silence flag and its zeroed samples.
    const BlockResult big = host.runBlock(block);
    ASSERT_TRUE(big.done());
    EXPECT_EQ(big.outputSilenceFlags, 1u);
    for (int c = 0; c < 2; ++c) {
        for (double v : big.outputs[size_t(c)]) {
            ASSERT_EQ(v, 0.0);
        }
    }
    EXPECT_EQ(big.outputs[2][0], 99.0) << "slots beyond the bus are not touched";

    // Failed initialisation: the unit stays uninitialised and renders nothing.
    ASSERT_TRUE(uninitialize().ok());
    // The unit accepts three channels as a format, and the pair of two in and three out is refused
    // later, by initialize().
    ASSERT_TRUE(setStreamFormat(kScopeOutput, 0, 44100, 3).ok());
    const auto failed = initialize();
    EXPECT_EQ(failed.status, kFormatNotSupported);
    EXPECT_TRUE(failed.complete) << "latency and tail all the same";
    // All bits are set when the unit is not initialised, whereas the failed render above set just
    // the bit of the one output bus. The two cases can be told apart by the flags.
    EXPECT_EQ(host.runBlock(stereoBlock(16)).outputSilenceFlags, ~uint64_t(0));
}

TEST_F(AuRequests, ElementCountsOnInputAndOutputInstallTheRenderCallbacks) {
    ASSERT_TRUE(launchEffect());
    // Global scope: only forwarded (the unit refuses it).
    EXPECT_EQ(setElementCount(kScopeGlobal, 3).status, kPropertyNotWritable);
    EXPECT_EQ(setElementCount(kScopeOutput, 0).status, kInvalidPropertyValue);
    ASSERT_TRUE(setElementCount(kScopeInput, 3).ok());
    ASSERT_TRUE(setElementCount(kScopeOutput, 3).ok());
    // Reads the counts back from the unit; the format lists must have grown to match, one entry
    // for each element.
    const AuInitReply now = reinit();
    EXPECT_EQ(now.inputElementCount, 3u);
    EXPECT_EQ(now.outputElementCount, 3u);
    EXPECT_EQ(now.inputs.size(), 3u);
    EXPECT_EQ(now.outputs.size(), 3u);

    ASSERT_TRUE(initialize().ok());
    EXPECT_EQ(setElementCount(kScopeInput, 2).status, -10849) << "not while initialised";
    // Output bus b pulls input element b through the host's callback on that element: its
    // channels come from the slots after those of the elements before it.
    const AudioBlock block = stereoBlock(64, 3, 3);
    // Three stereo buses each way make six slots, and bus b owns slots 2b and 2b + 1. Each output
    // slot must equal the input slot of the same number, so a callback that served the wrong
    // element would show up as another slot's samples.
    const BlockResult r = host.runBlock(block);
    ASSERT_TRUE(r.done());
    EXPECT_EQ(r.outputSilenceFlags, 0u);
    for (int s = 0; s < 6; ++s) {
        for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(r.outputs[size_t(s)][size_t(i)],
                      double(float(block.inputs[size_t(s)][size_t(i)])))
                << "slot " << s << " frame " << i;
        }
    }

    // Hostile channel counts: the first slot of element 1 lies beyond the slots, so it reads
    // silence; element 2's slots start no earlier than 32 either.
    AudioBlock hostile = stereoBlock(64, 3, 3);
    // An element's first slot is the sum of the channel counts before it. For element 2 that is
    // INT32_MAX + 2, which does not fit in an int32_t, so the host must not let the sum wrap back
    // into the valid slots.
    hostile.inputBusChannels = {INT32_MAX, 2, 2};
    const BlockResult h = host.runBlock(hostile);
    ASSERT_TRUE(h.done());
    for (int s = 2; s < 6; ++s) {
        for (double v : h.outputs[size_t(s)]) {
            ASSERT_EQ(v, 0.0) << "slot " << s;
        }
    }
    // Element 0 starts at slot 0 whatever its count claims, so it still passes its input through.
    EXPECT_EQ(h.outputs[0][5], double(float(hostile.inputs[0][5])));
}

TEST_F(AuRequests, ResetAndUninitialize) {
    ASSERT_TRUE(launchSynth());
    ASSERT_TRUE(initialize().ok());
    AudioBlock play;
    play.numSamples = 64;
    play.outputBusChannels = {2, 2};
    // A note-on for key 69 at full velocity, with no note-off, so the note is held across the
    // blocks that follow.
    play.events = {rawMidi(0x90, 69, 127)};
    ASSERT_TRUE(host.runBlock(play).done());
    AudioBlock hold;
    hold.numSamples = 64;
    hold.outputBusChannels = {2, 2};
    // This block carries no events, so any sound in it comes from the note held since the previous
    // block.
    EXPECT_EQ(host.runBlock(hold).outputSilenceFlags, 0u) << "the note still sounds";

    const HostReply reset = host.request(REQ_AU_RESET, Payload().u32(kScopeGlobal).u32(0).take());
    EXPECT_TRUE(reset.ok());
    EXPECT_TRUE(reset.payload.empty());
    // 3 is bits 0 and 1, one for each of the two output buses: both are silent, but the unit still
    // renders.
    EXPECT_EQ(host.runBlock(hold).outputSilenceFlags, 3u) << "the note is gone";

    const auto un = uninitialize();
    EXPECT_TRUE(un.ok());
    EXPECT_EQ(un.payloadBytes, 0u);
    // All bits set, not 3: after uninitialising there is no render at all, as opposed to a silent
    // one.
    EXPECT_EQ(host.runBlock(hold).outputSilenceFlags, ~uint64_t(0));
}

} // namespace
} // namespace kelvarine::test::auhost
