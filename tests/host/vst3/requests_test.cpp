// KelvarineHost's answers to the VST 3 request catalogue over the real host: the REQ_INIT
// description of both fixtures, processing set-up, bus arrangements, state blocks byte for
// byte, parameters and their texts, the plug-in's own notifications as events, and the editor
// from creation to removal.
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "tests/host/vst3/vst3_host_support.h"

namespace kelvarine::test::vst3host {
namespace {

using Steinberg::Vst::ParameterInfo;

// The subclass adds nothing but a suite name. A test launches one of the two plug-ins, reads its
// description from init and sends requests through host. Across these tests a plug-in's refusal
// gives status 1, while a malformed request gives 1 or 2 depending on the request.
class Vst3Requests : public Vst3HostTest {};

TEST_F(Vst3Requests, InitDescribesTheEffectWithItsSideChainAndParameters) {
    ASSERT_TRUE(launchGainFx());
    // A bus list holds the audio buses first and the event buses second, and this effect has no
    // event buses. The side chain has flags 0, so it is not active by default and a test that
    // feeds it must activate it.
    const Vst3BusList expectedIn{
        {{kMediaAudio, kDirInput, 2, "Main In", kBusMain, kBusDefaultActive, fx::kSpeakerStereo},
         {kMediaAudio, kDirInput, 2, "Side Chain", kBusAux, 0, fx::kSpeakerStereo}},
        {}};
    const Vst3BusList expectedOut{
        {{kMediaAudio, kDirOutput, 2, "Main Out", kBusMain, kBusDefaultActive, fx::kSpeakerStereo}},
        {}};
    EXPECT_EQ(init.inputs, expectedIn);
    EXPECT_EQ(init.outputs, expectedOut);
    EXPECT_TRUE(init.canProcess32);
    EXPECT_TRUE(init.canProcess64);
    EXPECT_EQ(init.latencySamples, fx::kLatencySamples);
    EXPECT_EQ(init.tailSamples, fx::kTailSamples);
    EXPECT_EQ(init.processContextRequirements, fx::kProcessContextRequirements);

    // Only the fields that vary between parameters are listed. The two empty texts and the zero
    // shared by all of them are filled in where the records are compared.
    struct P {
        uint32_t id;
        const char* title;
        int32_t steps;
        double defaultValue;
        int32_t flags;
        double value;
    };
    const int32_t automate = ParameterInfo::kCanAutomate, list = ParameterInfo::kIsList,
                  readOnly = ParameterInfo::kIsReadOnly, hidden = ParameterInfo::kIsHidden;
    // The last column is the current value, not the default. Peer Hello shows the difference with
    // default 0 and value 1.0.
    const P expected[] = {
        {fx::kParamGain, "Gain", 0, fx::kDefaultGain, automate, fx::kDefaultGain},
        {fx::kParamMode, "Mode", 2, 0, automate | list, 0},
        {fx::kParamInfiniteTail, "Infinite Tail", 1, 0, automate, 0},
        {fx::kParamLevel, "Level", 0, 0, readOnly, 0},
        {fx::kParamEditorSize, "Editor Size", 2, 0, list, 0},
        {fx::kParamCommand, "Command", 3, 0, list | hidden, 0},
        {fx::kParamTempo, "Tempo", 0, 0, readOnly, 0},
        {fx::kParamPeerHello, "Peer Hello", 1, 0, readOnly, 1.0}, // connected at load
        {fx::kParamEditorAttached, "Editor Attached", 1, 0, readOnly, 0},
    };
    // Asserted before the loop, since the loop indexes both lists by the same position. The order
    // of the parameters is therefore checked as well.
    ASSERT_EQ(init.paramList.params.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const Vst3ParamRecord& r = init.paramList.params[i];
        SCOPED_TRACE(expected[i].title);
        EXPECT_EQ(r, (Vst3ParamRecord{expected[i].id, expected[i].title, "", "", expected[i].steps,
                                      expected[i].defaultValue, 0, expected[i].flags,
                                      expected[i].value}));
    }

    // The parameter list again, now with a changed value.
    ASSERT_TRUE(host.setParam(fx::kParamGain, 0.75).ok());
    Vst3ParamList again;
    const HostReply listReply = host.request(REQ_GET_PARAM_LIST);
    ASSERT_TRUE(HostHarness::decode(listReply, again));
    ASSERT_EQ(again.params.size(), std::size(expected));
    EXPECT_EQ(again.params[0].value, 0.75);
    // The neighbouring parameter must be untouched by the change to Gain.
    EXPECT_EQ(again.params[1], init.paramList.params[1]);
}

TEST_F(Vst3Requests, EveryParameterValueComesInOneAnswerInListOrder) {
    ASSERT_TRUE(launchGainFx());
    auto values = host.send(GetParamValuesRequest{});
    ASSERT_TRUE(values.ok() && values.complete);
    // Equal sizes are needed before the loop pairs the two lists by position.
    ASSERT_EQ(values.reply.values.size(), init.paramList.params.size());
    for (std::size_t i = 0; i < values.reply.values.size(); ++i) {
        EXPECT_EQ(values.reply.values[i].paramId, init.paramList.params[i].id);
        EXPECT_EQ(values.reply.values[i].value, init.paramList.params[i].value);
    }
    // A component state given to the controller: its values in the next answer.
    const auto state = fx::makeGainFxState(0.125, fx::kModeInvert, true, 64, {});
    ASSERT_TRUE(host.send(Vst3SetControllerStateRequest{
                              Vst3SetControllerStateRequest::kComponentStateForController, state})
                    .ok());
    values = host.send(GetParamValuesRequest{});
    ASSERT_TRUE(values.ok() && values.complete);
    // The parameter id is used as the index here. The answer is in list order, so this relies on
    // ids matching positions; the compared pair contains the id, so a mismatch would fail instead
    // of passing by chance.
    EXPECT_EQ(values.reply.values[fx::kParamGain], (ParamIdValue{fx::kParamGain, 0.125}));
    EXPECT_EQ(values.reply.values[fx::kParamMode],
              (ParamIdValue{fx::kParamMode, fx::stepValue(fx::kModeInvert, fx::kModeSteps)}));
    EXPECT_EQ(values.reply.values[fx::kParamInfiniteTail],
              (ParamIdValue{fx::kParamInfiniteTail, 1.0}));
}

TEST_F(Vst3Requests, InitDescribesTheInstrumentsEventBuses) {
    ASSERT_TRUE(launchToneSynth());
    // The instrument has no audio input, so the first list is empty and its only input is the
    // event bus. Event buses carry arrangement 0.
    EXPECT_EQ(
        init.inputs,
        (Vst3BusList{{},
                     {{kMediaEvent, kDirInput, 16, "Events In", kBusMain, kBusDefaultActive, 0}}}));
    EXPECT_EQ(init.outputs, (Vst3BusList{{{kMediaAudio, kDirOutput, 2, "Main Out", kBusMain,
                                           kBusDefaultActive, fx::kSpeakerStereo}},
                                         {{kMediaEvent, kDirOutput, 16, "Events Out", kBusMain,
                                           kBusDefaultActive, 0}}}));
    EXPECT_TRUE(init.canProcess32);
    EXPECT_TRUE(init.canProcess64);
    EXPECT_EQ(init.latencySamples, 0u);
    EXPECT_EQ(init.tailSamples, 0u);
    EXPECT_EQ(init.processContextRequirements, 0u); // it does not say
    ASSERT_EQ(init.paramList.params.size(), 1u);
    EXPECT_EQ(init.paramList.params[0],
              (Vst3ParamRecord{fx::kSynthParamVolume, "Volume", "Vol", "", 0, 1.0, 0,
                               ParameterInfo::kCanAutomate, 1.0}));
}

TEST_F(Vst3Requests, ProcessingSetUpAnswersLatencyAndTail) {
    ASSERT_TRUE(launchGainFx());
    // Values other than the defaults of a 32-bit set-up are sent, and latency and tail come back
    // in the same answer, so no second request is needed for them.
    const auto ok = setup(kSampleSize64, 44100, 1024);
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok.reply, (Vst3LatencyReply{fx::kLatencySamples, fx::kTailSamples}));
    EXPECT_EQ(ok.payloadBytes, 8u);
    // The plug-in's own result: a sample size it does not know.
    const auto refused = setup(5);
    EXPECT_EQ(refused.status, 1);
    // A refusal by the plug-in still carries the full eight-byte answer. This separates it from a
    // malformed request, whose payload is empty.
    EXPECT_EQ(refused.payloadBytes, 8u);
    // All 20 bytes are needed.
    std::vector<uint8_t> shortSetup = encodeRecord(ProcessingSetup{0, 0, 512, 48000});
    // One byte less leaves 19 of the 20, the smallest possible shortfall.
    shortSetup.pop_back();
    const HostReply tooShort = host.request(REQ_SETUP_PROCESSING, shortSetup);
    EXPECT_EQ(tooShort.status, 2);
    EXPECT_TRUE(tooShort.payload.empty());
    // Activation and processing need their byte.
    EXPECT_EQ(host.request(REQ_SET_ACTIVE).status, 2);
    EXPECT_EQ(host.request(REQ_SET_PROCESSING).status, 2);
}

TEST_F(Vst3Requests, BusArrangementsChangeTheLayoutOrNothing) {
    ASSERT_TRUE(launchGainFx());
    // Two inputs, main and side chain, become mono while the output stays stereo. The answer gives
    // a channel count with each arrangement.
    const auto mono = host.send(
        Vst3SetBusArrangementsRequest{{fx::kSpeakerMono, fx::kSpeakerMono}, {fx::kSpeakerStereo}});
    ASSERT_TRUE(mono.ok() && mono.complete);
    EXPECT_EQ(mono.reply, (Vst3BusArrangementsReply{{{1, fx::kSpeakerMono}, {1, fx::kSpeakerMono}},
                                                    {{2, fx::kSpeakerStereo}}}));

    // Refused by the plug-in: its result, and the layout stays.
    const auto refused = host.send(Vst3SetBusArrangementsRequest{{fx::kSpeakerStereo}, {}});
    EXPECT_EQ(refused.status, 1);
    ASSERT_TRUE(refused.complete);
    EXPECT_EQ(refused.reply.inputs[0], (Vst3BusArrangement{1, fx::kSpeakerMono}));

    // Two inputs announced, one carried: refused before anything changes.
    const std::vector<uint8_t> shortPayload = payloadOf([](PayloadWriter& w) {
        // The count says 2, but just one eight-byte arrangement follows it.
        w.writeU32(2);
        w.writeU64(fx::kSpeakerStereo);
    });
    const HostReply tooShort = host.request(REQ_SET_BUS_ARRANGEMENTS, shortPayload);
    EXPECT_EQ(tooShort.status, 2);
    EXPECT_TRUE(tooShort.payload.empty());
    // Asking for the description again shows the current layout: the main input now has one
    // channel, where it had two at launch.
    const HostReply initAgain = host.request(REQ_INIT);
    Vst3InitReply described;
    ASSERT_TRUE(HostHarness::decode(initAgain, described));
    EXPECT_EQ(described.inputs.audio[0].channelCount, 1);
    EXPECT_EQ(described.inputs.audio[0].arrangement, fx::kSpeakerMono);
    EXPECT_EQ(described.inputs.audio[1].arrangement, fx::kSpeakerMono);

    // Blocks follow the new layout: main mono in slot 0, side chain mono in slot 1; the mono
    // input feeds the left output only.
    ASSERT_TRUE(host.request(REQ_ACTIVATE_BUS, payloadOf([](PayloadWriter& w) {
                                 w.writeI32(kMediaAudio);
                                 w.writeI32(kDirInput);
                                 w.writeI32(1);
                                 w.writeU8(1);
                             }))
                    .ok());
    startProcessing();
    const BlockResult r = host.runBlock(rampBlock(16, 2, {1, 1}, {2}));
    ASSERT_TRUE(r.done());
    for (int i = 0; i < 16; ++i) {
        // Main and side chain are summed before the gain. The expected product is rounded to float
        // and widened again, which allows an exact comparison.
        EXPECT_EQ(r.outputs[0][std::size_t(i)],
                  double(float(fx::kDefaultGain * (ramp(0, i) + ramp(1, i)))));
        EXPECT_EQ(r.outputs[1][std::size_t(i)], 0.0);
    }
}

TEST_F(Vst3Requests, ComponentStateRoundTripsByteForByte) {
    ASSERT_TRUE(launchGainFx());
    const HostReply initial = host.request(REQ_GET_STATE);
    ASSERT_TRUE(initial.ok());
    // A plug-in that has just been loaded must answer its default state, down to the opaque bytes.
    EXPECT_EQ(bytesAnswer(initial),
              fx::makeGainFxState(fx::kDefaultGain, fx::kModeNormal, false, fx::kLatencySamples,
                                  fx::kDefaultComponentOpaque));

    std::vector<uint8_t> opaque;
    for (int i = 0; i < 300; ++i) {
        // The values wrap at 256: i = 36 gives 252 and i = 37 gives 3. Since 7 is odd, 300 steps
        // pass through all byte values, and the length does not fit in one byte.
        opaque.push_back(uint8_t(i * 7));
    }
    const std::vector<uint8_t> state =
        fx::makeGainFxState(0.125, fx::kModeInvert, true, 128, opaque);
    const HostReply set =
        host.request(REQ_SET_STATE, payloadOf([&](PayloadWriter& w) { w.writeBytes(state); }));
    EXPECT_TRUE(set.ok());
    EXPECT_TRUE(set.payload.empty());
    EXPECT_EQ(bytesAnswer(host.request(REQ_GET_STATE)), state);

    // A block that claims more bytes than follow: status 2, nothing changes.
    std::vector<uint8_t> claimsMore = payloadOf([&](PayloadWriter& w) {
        // These values differ from the state already set, so a request that was partly applied
        // would show in the read-back below.
        w.writeBytes(fx::makeGainFxState(0.9, fx::kModeMute, false, 1, {}));
    });
    // Cutting three bytes off the end leaves the announced length larger than what follows it.
    claimsMore.resize(claimsMore.size() - 3);
    EXPECT_EQ(host.request(REQ_SET_STATE, claimsMore).status, 2);
    EXPECT_EQ(host.request(REQ_SET_STATE).status, 2);
    // Bytes the plug-in refuses: its result.
    EXPECT_EQ(host.request(REQ_SET_STATE, payloadOf([](PayloadWriter& w) {
                               w.writeBytes(std::vector<uint8_t>{'N', 'O', 'P', 'E'});
                           }))
                  .status,
              1);
    // One read-back covers the three refused requests above: none of them may have altered the
    // state.
    EXPECT_EQ(bytesAnswer(host.request(REQ_GET_STATE)), state);

    // The state reached the processor: latency and the infinite tail.
    startProcessing();
    const BlockResult r = host.runBlock(gainBlock(8));
    ASSERT_TRUE(r.done());
    EXPECT_EQ(r.latencySamples, 128);
    // An infinite tail is reported as -1 seconds.
    EXPECT_EQ(r.tailSeconds, -1.0);
    // The factor is negative because the restored mode is Invert: gain 0.125 becomes -0.125.
    EXPECT_EQ(r.outputs[0][0], double(float(-0.125 * ramp(0, 0))));
}

TEST_F(Vst3Requests, ControllerStateRoundTripsAndTakesTheComponentState) {
    ASSERT_TRUE(launchGainFx());
    const HostReply initial = host.request(REQ_GET_CONTROLLER_STATE);
    ASSERT_TRUE(initial.ok());
    EXPECT_EQ(bytesAnswer(initial), fx::makeGainFxControllerState(0, fx::kDefaultControllerOpaque));

    // The first argument is the editor size step. Step 2 of 2 reads back as the normalized value
    // 1.0 below.
    const std::vector<uint8_t> state =
        fx::makeGainFxControllerState(2, {0x00, 0x10, 0xFF, 0x80, 0x7F});
    // The payload is one selector byte followed by a length-prefixed block. Selector 0 means the
    // controller's own state.
    const auto setController = [&](uint8_t which, const std::vector<uint8_t>& bytes) {
        return host.request(REQ_SET_CONTROLLER_STATE, payloadOf([&](PayloadWriter& w) {
                                w.writeU8(which);
                                w.writeBytes(bytes);
                            }));
    };
    EXPECT_TRUE(setController(0, state).ok());
    EXPECT_EQ(bytesAnswer(host.request(REQ_GET_CONTROLLER_STATE)), state);
    EXPECT_EQ(host.getParam(fx::kParamEditorSize), std::optional<double>(1.0));

    // Selector 1: a component state for the controller.
    EXPECT_TRUE(setController(1, fx::makeGainFxState(0.375, fx::kModeMute, false, 64, {})).ok());
    EXPECT_EQ(host.getParam(fx::kParamGain), std::optional<double>(0.375));
    // Mute is the last of the three modes, so its normalized value is 1.0.
    EXPECT_EQ(host.getParam(fx::kParamMode), std::optional<double>(1.0));
    // The plug-in's refusal.
    EXPECT_EQ(setController(0, {1, 2, 3}).status, 1);
    // This also shows that the component state given with selector 1 did not replace the
    // controller's own state.
    EXPECT_EQ(bytesAnswer(host.request(REQ_GET_CONTROLLER_STATE)), state);

    // Fewer than 5 bytes, or a block that runs past the payload: status 1.
    EXPECT_EQ(host.request(REQ_SET_CONTROLLER_STATE, {0, 0, 0, 0}).status, 1);
    std::vector<uint8_t> claimsMore = payloadOf([&](PayloadWriter& w) {
        w.writeU8(0);
        w.writeBytes(state);
    });
    claimsMore.pop_back();
    EXPECT_EQ(host.request(REQ_SET_CONTROLLER_STATE, claimsMore).status, 1);
    EXPECT_EQ(bytesAnswer(host.request(REQ_GET_CONTROLLER_STATE)), state);
}

TEST_F(Vst3Requests, TheInstrumentsOneStateServesBothSides) {
    ASSERT_TRUE(launchToneSynth());
    // The expected default is full volume, and the same bytes must come from the component and
    // from the controller.
    const std::vector<uint8_t> initial = fx::makeToneSynthState(1.0, fx::kDefaultSynthOpaque);
    EXPECT_EQ(bytesAnswer(host.request(REQ_GET_STATE)), initial);
    EXPECT_EQ(bytesAnswer(host.request(REQ_GET_CONTROLLER_STATE)), initial);
    const std::vector<uint8_t> state = fx::makeToneSynthState(0.25, {9, 8, 7});
    EXPECT_TRUE(
        host.request(REQ_SET_STATE, payloadOf([&](PayloadWriter& w) { w.writeBytes(state); }))
            .ok());
    // Only the component's state was set, so the controller must have received it without a
    // request of its own.
    EXPECT_EQ(bytesAnswer(host.request(REQ_GET_CONTROLLER_STATE)), state);
    EXPECT_EQ(host.getParam(fx::kSynthParamVolume), std::optional<double>(0.25));
}

TEST_F(Vst3Requests, ParametersTheirTextsAndPlainValues) {
    ASSERT_TRUE(launchGainFx());
    EXPECT_TRUE(host.setParam(fx::kParamGain, 0.75).ok());
    EXPECT_EQ(host.getParam(fx::kParamGain), std::optional<double>(0.75));
    // A short request, or a parameter the controller does not know: its result.
    EXPECT_EQ(host.request(REQ_SET_PARAM, {0, 0, 0, 0, 0, 0, 0, 0}).status, 1);
    EXPECT_EQ(host.setParam(999, 0.5).status, 1);
    // Neither refused request may have disturbed the value set before them.
    EXPECT_EQ(host.getParam(fx::kParamGain), std::optional<double>(0.75));
    // A set answers the value the controller then holds (Mode in whole steps).
    const struct {
        uint32_t id;
        double set;
        double held;
    } sets[] = {
        {fx::kParamGain, 0.75, 0.75}, {fx::kParamMode, 0.3, 0.5}, {fx::kParamMode, 0.9, 1.0}};
    for (const auto& k : sets) {
        const auto answer = host.setParam(k.id, k.set);
        EXPECT_TRUE(answer.ok());
        EXPECT_TRUE(answer.complete);
        EXPECT_EQ(answer.reply.value, k.held) << k.set;
        // A separate read confirms that the answered value is really the one held.
        EXPECT_EQ(host.getParam(k.id), std::optional<double>(k.held));
    }

    const auto toText = [&](uint32_t id, double value) {
        return host.send(ParamToStringRequest{id, value});
    };
    const auto fromText = [&](uint32_t id, const std::string& text) {
        return host.request(REQ_STRING_TO_PARAM, payloadOf([&](PayloadWriter& w) {
                                w.writeU32(id);
                                w.writeString(text);
                            }));
    };
    const auto invert = toText(fx::kParamMode, fx::stepValue(fx::kModeInvert, 2));
    EXPECT_TRUE(invert.ok());
    EXPECT_EQ(invert.reply.text, "Invert");
    EXPECT_EQ(toText(fx::kParamInfiniteTail, 1.0).reply.text, "On");
    const auto unknown = toText(999, 0.5);
    EXPECT_EQ(unknown.status, 1);
    // A refused conversion still has a complete answer, with an empty text in it.
    EXPECT_TRUE(unknown.complete);
    EXPECT_EQ(unknown.reply.text, "");

    const HostReply mute = fromText(fx::kParamMode, "Mute");
    EXPECT_TRUE(mute.ok());
    EXPECT_EQ(f64Answer(mute), 1.0);
    // Gain has no named steps, so its text is read as a number.
    EXPECT_EQ(f64Answer(fromText(fx::kParamGain, "0.25")), 0.25);
    // No mode has this name, so the controller refuses the text.
    EXPECT_EQ(fromText(fx::kParamMode, "Loud").status, 1);

    // The generic lambda serves both directions, since each request type brings its own reply with
    // a value in it.
    const auto convert = [&](auto request) {
        const auto r = host.send(request);
        EXPECT_TRUE(r.ok() && r.complete);
        return r.reply.value;
    };
    // Plain values count steps: 0.5 of 2 steps is 1, and in reverse 2 of 2 steps is 1.0. For Gain
    // the plain and the normalized value are the same.
    EXPECT_EQ(convert(Vst3ParamToPlainRequest{fx::kParamMode, 0.5}), 1.0);
    EXPECT_EQ(convert(Vst3PlainToParamRequest{fx::kParamMode, 2.0}), 1.0);
    EXPECT_EQ(convert(Vst3ParamToPlainRequest{fx::kParamGain, 0.3}), 0.3);
}

TEST_F(Vst3Requests, TheInstrumentsTextsGoThroughUtf16AndBack) {
    ASSERT_TRUE(launchToneSynth());
    const auto half = host.send(ParamToStringRequest{fx::kSynthParamVolume, 0.5});
    EXPECT_TRUE(half.ok());
    // The text has two decimals, while the parsing below must keep more than that.
    EXPECT_EQ(half.reply.text, "0.50");
    const HostReply value = host.request(REQ_STRING_TO_PARAM, payloadOf([](PayloadWriter& w) {
                                             w.writeU32(fx::kSynthParamVolume);
                                             // 0.625 is 5/8 and has an exact binary form, so the
                                             // result can be compared for equality.
                                             w.writeString("0.625");
                                         }));
    EXPECT_TRUE(value.ok());
    EXPECT_EQ(f64Answer(value), 0.625);
    // Text that is not a number, and a text longer than 127 units (cut, not overrun).
    EXPECT_EQ(host.request(REQ_STRING_TO_PARAM, payloadOf([](PayloadWriter& w) {
                               w.writeU32(fx::kSynthParamVolume);
                               // Five UTF-8 bytes that make three UTF-16 units, so the text passes
                               // through the conversion before it is refused as a number.
                               w.writeString("\xC3\xA9t\xC3\xA9");
                           }))
                  .status,
              1);
    const HostReply longText = host.request(REQ_STRING_TO_PARAM, payloadOf([](PayloadWriter& w) {
                                                w.writeU32(fx::kSynthParamVolume);
                                                // 303 characters in all. Cut to 127 they are 0.5
                                                // followed by 124 zeros, which still reads as 0.5,
                                                // so the cut does not change the answer.
                                                w.writeString("0.5" + std::string(300, '0'));
                                            }));
    EXPECT_TRUE(longText.ok());
    EXPECT_EQ(f64Answer(longText), 0.5);
}

TEST_F(Vst3Requests, ThePluginsEditsAndRestartsArriveAsEvents) {
    ASSERT_TRUE(launchGainFx());
    // Setting the Command parameter makes the plug-in itself edit Gain, which produces the three
    // events awaited next.
    ASSERT_TRUE(
        host.setParam(fx::kParamCommand, fx::stepValue(fx::kCommandEditGain, fx::kCommandSteps))
            .ok());
    const auto begin = host.waitForEvent(EVT_BEGIN_EDIT, 10s);
    const auto perform = host.waitForEvent(EVT_PERFORM_EDIT, 10s);
    const auto end = host.waitForEvent(EVT_END_EDIT, 10s);
    // The results are optional, so they are checked before they are dereferenced.
    ASSERT_TRUE(begin && perform && end);
    BeginEditEvent gesture;
    ASSERT_TRUE(decodeRecord(begin->payload, gesture));
    EXPECT_EQ(gesture.paramId, fx::kParamGain);
    // The record is reused: the begin event has been checked by now, and decoding the end event
    // overwrites it.
    ASSERT_TRUE(decodeRecord(end->payload, gesture));
    EXPECT_EQ(gesture.paramId, fx::kParamGain);
    PerformEditEvent edit;
    ASSERT_TRUE(decodeRecord(perform->payload, edit));
    EXPECT_EQ(edit, (PerformEditEvent{fx::kParamGain, fx::kEditGainValue}));
    // Twelve bytes: a four-byte parameter id and an eight-byte value.
    EXPECT_EQ(perform->payload.size(), 12u);

    ASSERT_TRUE(
        host.setParam(fx::kParamCommand, fx::stepValue(fx::kCommandRestart, fx::kCommandSteps))
            .ok());
    const auto restart = host.waitForEvent(EVT_RESTART_COMPONENT, 10s);
    ASSERT_TRUE(restart.has_value());
    RestartComponentEvent flags;
    ASSERT_TRUE(decodeRecord(restart->payload, flags));
    EXPECT_EQ(flags.flags, fx::kRestartFlags);
    // Nothing may be left once the four expected events are taken, so setting a parameter from the
    // host must not come back as an event.
    EXPECT_TRUE(host.takeEvents().empty());
}

// Checks a successful view answer and unwraps it. Nine bytes are two four-byte sizes and one flag.
// EXPECT is used because ASSERT cannot be used in a function that returns a value.
ViewSizeReply viewSize(const HostAnswer<ViewSizeReply>& reply) {
    EXPECT_TRUE(reply.ok() && reply.complete) << reply.status;
    EXPECT_EQ(reply.payloadBytes, 9u);
    return reply.reply;
}

std::pair<int32_t, int32_t> twoInts(const HostReply& reply) {
    PayloadReader rd(reply.payload);
    // The two reads are separate statements because they advance the same reader, and their order
    // decides which number is the width.
    const int32_t a = rd.readI32();
    const int32_t b = rd.readI32();
    EXPECT_TRUE(rd.ok);
    return {a, b};
}

TEST_F(Vst3Requests, TheEditorFromCreationToRemoval) {
    ASSERT_TRUE(launchGainFx());
    // Nothing to attach, size or read before the view exists.
    EXPECT_EQ(host.viewAttach().status, 1);
    // Eight bytes are a complete pair of sizes, so the refusal comes from there being no view.
    EXPECT_EQ(host.request(REQ_VIEW_SET_SIZE, {0, 1, 0, 0, 0, 1, 0, 0}).status, 1);
    const HostReply noSize = host.request(REQ_VIEW_GET_SIZE);
    EXPECT_EQ(noSize.status, 1);
    // A failed size query still carries two numbers, both zero.
    EXPECT_EQ(twoInts(noSize), std::make_pair(0, 0));
    // Unlike the requests above, syncing the rectangle succeeds without a view.
    EXPECT_TRUE(host.viewSyncRect(ViewSyncRectRequest{10, 10, 300, 200, true, true, 3}).ok());

    // A 40 x 30 editor is reported as 100 x 80; it can resize.
    EXPECT_EQ(viewSize(host.viewCreate()), (ViewSizeReply{100, 80, true}));
    // The minimum applies to the size reported for the window only; the view keeps its own 40 x
    // 30.
    EXPECT_EQ(twoInts(host.request(REQ_VIEW_GET_SIZE)), std::make_pair(40, 30));
    // A second create keeps the view: the size it was given stays.
    const HostReply set = host.request(REQ_VIEW_SET_SIZE, payloadOf([](PayloadWriter& w) {
                                           w.writeI32(300);
                                           w.writeI32(200);
                                       }));
    ASSERT_TRUE(set.ok());
    EXPECT_EQ(twoInts(set), std::make_pair(300, 200));
    EXPECT_EQ(viewSize(host.viewCreate()), (ViewSizeReply{300, 200, true}));
    // Creating the view does not attach it. The plug-in's own parameter confirms this before and
    // after viewAttach().
    EXPECT_EQ(host.getParam(fx::kParamEditorAttached), std::optional<double>(0.0));

    // Attached to the window as an "NSView".
    EXPECT_EQ(viewSize(host.viewAttach()), (ViewSizeReply{300, 200, true}));
    EXPECT_EQ(host.getParam(fx::kParamEditorAttached), std::optional<double>(1.0));

    // The view's own resize request: the window and the view follow, then the event.
    ASSERT_TRUE(host.setParam(fx::kParamEditorSize, fx::stepValue(2, fx::kEditorSizeSteps)).ok());
    const auto resized = host.waitForEvent(EVT_VIEW_RESIZED, 10s);
    ASSERT_TRUE(resized.has_value());
    ViewResizedEvent size;
    ASSERT_TRUE(decodeRecord(resized->payload, size));
    EXPECT_EQ(size, (ViewResizedEvent{fx::kEditorSizes[2].width, fx::kEditorSizes[2].height}));
    EXPECT_EQ(twoInts(host.request(REQ_VIEW_GET_SIZE)), std::make_pair(640, 480));
    // A resize request without a rectangle is refused and sends nothing.
    ASSERT_TRUE(
        host.setParam(fx::kParamCommand, fx::stepValue(fx::kCommandResizeNull, fx::kCommandSteps))
            .ok());
    // The round trip gives an event caused by the command the chance to arrive before the queue is
    // checked for being empty.
    EXPECT_TRUE(host.ping().ok());
    EXPECT_TRUE(host.takeEvents().empty());

    // A sync whose size differs resizes the view; one below 10 in a side does not.
    EXPECT_TRUE(
        host.viewSyncRect(ViewSyncRectRequest{120, 340, 500.9, 350.2, true, false, 3}).ok());
    EXPECT_EQ(twoInts(host.request(REQ_VIEW_GET_SIZE)), std::make_pair(500, 350));
    // The width of 8 is below the limit, so the whole size is ignored, including the usable height
    // of 600.
    EXPECT_TRUE(host.viewSyncRect(ViewSyncRectRequest{120, 340, 8, 600, false, true, 9}).ok());
    EXPECT_EQ(twoInts(host.request(REQ_VIEW_GET_SIZE)), std::make_pair(500, 350));
    // A short rectangle changes no size.
    EXPECT_TRUE(host.request(REQ_VIEW_SYNC_RECT, std::vector<uint8_t>(24, 0x40)).ok());
    EXPECT_EQ(twoInts(host.request(REQ_VIEW_GET_SIZE)), std::make_pair(500, 350));

    // The view's constraints apply to a size that is set.
    const HostReply clamped = host.request(REQ_VIEW_SET_SIZE, payloadOf([](PayloadWriter& w) {
                                               // Each side is limited on its own: 5000 falls to the
                                               // maximum width and 3 rises to the minimum height.
                                               w.writeI32(5000);
                                               w.writeI32(3);
                                           }));
    ASSERT_TRUE(clamped.ok());
    EXPECT_EQ(twoInts(clamped), std::make_pair(fx::kMaxEditor.width, fx::kMinEditor.height));

    // Removed: the view is released; a later create makes a new one (at the size the
    // controller now asks for).
    EXPECT_TRUE(host.viewDestroy().ok());
    EXPECT_EQ(host.getParam(fx::kParamEditorAttached), std::optional<double>(0.0));
    EXPECT_EQ(host.request(REQ_VIEW_GET_SIZE).status, 1);
    // Destroying again with no view left must also succeed.
    EXPECT_TRUE(host.viewDestroy().ok());
    // The new view does not inherit the last size set. It opens at 640 x 480, matching the Editor
    // Size step chosen earlier.
    EXPECT_EQ(viewSize(host.viewCreate()), (ViewSizeReply{640, 480, true}));
    EXPECT_EQ(viewSize(host.viewAttach()), (ViewSizeReply{640, 480, true}));
    // With a timeout of 0 ms this only looks at what has already arrived: a removal asked for by
    // the host is not announced as a closed editor.
    EXPECT_FALSE(host.waitForEvent(EVT_EDITOR_CLOSED, 0ms).has_value());
}

TEST_F(Vst3Requests, AnInstrumentWithoutEditor) {
    ASSERT_TRUE(launchToneSynth());
    const HostAnswer<ViewSizeReply> create = host.viewCreate();
    EXPECT_EQ(create.status, 1);
    // A failed create has no payload, unlike a failed size query, which answers two zeros.
    EXPECT_EQ(create.payloadBytes, 0u);
    EXPECT_EQ(host.viewAttach().status, 1);
    // Removal and syncing succeed without an editor, so a caller need not know whether the plug-in
    // has one.
    EXPECT_TRUE(host.viewDestroy().ok());
    EXPECT_TRUE(host.viewSyncRect(ViewSyncRectRequest{0, 0, 300, 200, true, true, 0}).ok());
}

} // namespace
} // namespace kelvarine::test::vst3host
