// The Audio Unit rack in the stand-in DAW: its two components, buses and channel
// configurations, every property of its table with its status codes, rendering through the
// real host (input pulled from the DAW, MIDI and system exclusive, transport), the class info
// that carries the rack's state, listeners, and the Cocoa view.
#include "core/messages.h"
#include "platform/appkit/appkit.h"
#include "platform/corefoundation/core_foundation.h"
#include "plugins/common/host_numbers.h"
#include "rack/common/plugin_folders.h"
#include "rack/common/rack_envelope.h"
#include "rack/common/rack_session.h"
#include "tests/daw/au_daw_unit.h"
#include "tests/daw/daw_desktop.h"
#include "tests/daw/daw_window.h"
#include "tests/fixtures/au/fixture_ids.h"
#include "tests/fixtures/vst2/fixture_ids.h"
#include "tests/rack/support/rack_bundles.h"
#include "tests/rack/support/rack_view_probe.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <thread>
#include <unistd.h>

namespace kelvarine {
namespace {

namespace fx = fixtures::vst2;
namespace fau = fixture::au;
using cf::CFRef;
using daw::AuDawUnit;

// These codes are checked again further down as the numbers under the class info's "type",
// "subtype" and "manufacturer" keys, so they have to agree with what the built bundle declares.
constexpr OSType kInstrumentSubtype = 0x4B4C7249; // 'KLrI'
constexpr OSType kEffectSubtype = 0x4B4C7245;     // 'KLrE'
constexpr OSType kManufacturer = 0x4B4C7267;      // 'KLrg'
// The last two fields are the flags and their mask. At 0 they ask for nothing, so type, subtype
// and manufacturer alone pick the component.
constexpr AudioComponentDescription kInstrument{kAudioUnitType_MusicDevice, kInstrumentSubtype,
                                                kManufacturer, 0, 0};
constexpr AudioComponentDescription kEffect{kAudioUnitType_Effect, kEffectSubtype, kManufacturer, 0,
                                            0};

// The result is borrowed from the dictionary, or null when the key is absent. A caller must not
// release it and must keep the dictionary alive for as long as it uses the value. The key made
// here can go at return, because these dictionaries compare keys by content and not by address.
CFTypeRef valueOf(CFTypeRef dict, const char* key) {
    CFRef<CFStringRef> k(cf::makeString(key));
    return CFDictionaryGetValue(static_cast<CFDictionaryRef>(dict), k.get());
}

// The order of the members matters, since they are initialised from top to bottom. HOME can point
// at the temporary folder only once that exists, and the bundle is copied into the user's
// components folder only after HOME has been redirected. They are destroyed in reverse, so env
// goes before the folder it names.
class RackAuTest : public ::testing::Test {
protected:
    daw::DawDesktop desktop;
    test::TempDir home;
    test::ScopedEnv env{"HOME", home.path()};
    // Each test gets its own copy of the built bundle under the installed name. Tests that rewrite
    // the manifest in its Resources folder therefore change this copy and not the build output.
    std::string bundle = [this] {
        const std::string to = userComponentsFolder() + "/Kelvarine.component";
        test::copyTree(std::string(KELVARINE_BUNDLE_DIR) + "/KelvarineRackAU.component", to);
        return to;
    }();

    // Returns null after recording a failure that does not end the test. ASSERT macros need a
    // function returning void, so the check here is an EXPECT and callers assert the pointer
    // themselves before using it.
    std::unique_ptr<AuDawUnit> open(const AudioComponentDescription& desc) {
        std::string error;
        auto unit = AuDawUnit::open(bundle, desc, error);
        EXPECT_TRUE(unit) << error;
        return unit;
    }
    // An envelope naming a plug-in with the state the host reports for it, changed by `edit`.
    std::vector<uint8_t> envelopeFor(const std::string& format, const std::string& path,
                                     const std::string& classId,
                                     const std::function<void(std::vector<uint8_t>&)>& edit = {}) {
        // The state comes from a real load through a separate VST bundle and session, so it has
        // the form the host itself writes. Only the decoded inner state goes to the edit, and the
        // envelope is encoded again afterwards, which lets an edit change the length of the state
        // as well as its bytes.
        RackSession s(true,
                      test::makeRackBundle(home.path(), "Maker.vst", test::hostExecutablePath()));
        // "Hosted" is the plug-in name stored in the envelope. Tests later expect it as the class
        // info's name and as the present preset.
        EXPECT_TRUE(s.loadTarget(format, path, classId, "Hosted", {}));
        RackEnvelope e;
        EXPECT_TRUE(decodeRackEnvelope(s.saveEnvelope(), e));
        // The default argument is an empty function, and calling an empty std::function throws,
        // hence the test before the call.
        if (edit) {
            edit(e.innerState);
        }
        return encodeRackEnvelope(e);
    }
    // A class-info dictionary that carries an envelope, as a DAW's project holds it.
    static CFRef<CFMutableDictionaryRef> classInfoWith(const std::vector<uint8_t>& envelope) {
        // The type callbacks make the dictionary retain what is put in it, so the data object's
        // own reference can be dropped at return. The dictionary holds the rack's key and nothing
        // else: no name and no type, subtype or manufacturer, which the rack has to accept.
        CFRef<CFMutableDictionaryRef> d(CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        CFRef<CFDataRef> data(CFDataCreate(nullptr, envelope.data(), CFIndex(envelope.size())));
        CFDictionarySetValue(d.get(), CFSTR("KelvarineRack"), data.get());
        return d;
    }
    static std::string synthId() {
        // Writes lower-case hexadecimal without leading zeros, for example 61756d75 for a part of
        // 0x61756D75. Three 32-bit parts take at most 24 digits, and with two underscores and the
        // terminator that is 27 bytes, within the 40 here.
        char id[40];
        std::snprintf(id, sizeof id, "%x_%x_%x", fau::kSynthType, fau::kSynthSubtype,
                      fau::kManufacturer);
        return id;
    }
    // The synth fixture's class info with one parameter (by list position) changed.
    static std::function<void(std::vector<uint8_t>&)> synthParam(size_t index, float value) {
        // The captures are copies because the function runs later, inside envelopeFor, when the
        // arguments of synthParam are gone.
        return [index, value](std::vector<uint8_t>& state) {
            CFRef<CFDataRef> bytes(CFDataCreate(nullptr, state.data(), CFIndex(state.size())));
            // Mutable leaves are requested because the parameter bytes are overwritten in place
            // below. With the default options the "data" entry would be immutable, and treating it
            // as mutable data would not be allowed.
            CFRef<CFPropertyListRef> plist(CFPropertyListCreateWithData(
                nullptr, bytes.get(), kCFPropertyListMutableContainersAndLeaves, nullptr, nullptr));
            auto data =
                static_cast<CFMutableDataRef>(const_cast<void*>(valueOf(plist.get(), "data")));
            // Parameter values lie one after another as 4-byte floats in the machine's byte order,
            // so list position 2 covers bytes 8 to 11. Nothing checks the index against the
            // length, so it has to be a position the fixture has.
            std::memcpy(CFDataGetMutableBytePtr(data) + index * 4, &value, 4);
            // The changed property list is written out again as a whole and replaces the old
            // state. Its length need not equal the old one.
            CFRef<CFDataRef> out(CFPropertyListCreateData(
                nullptr, plist.get(), kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
            state.assign(CFDataGetBytePtr(out.get()),
                         CFDataGetBytePtr(out.get()) + CFDataGetLength(out.get()));
        };
    }
    // A parameter value of a hosted synth, read from its class info inside the rack's state.
    static float hostedSynthParam(AuDawUnit& unit, size_t index) {
        // Asks the rack for a new class info on each call, so the value is the one the hosted
        // synth has now. The variable must live to the end of the decoding, because the envelope
        // below is borrowed from it.
        auto info = unit.classInfo();
        auto envelope = static_cast<CFDataRef>(valueOf(info.get(), "KelvarineRack"));
        RackEnvelope e;
        EXPECT_TRUE(
            decodeRackEnvelope(CFDataGetBytePtr(envelope), size_t(CFDataGetLength(envelope)), e));
        CFRef<CFDataRef> bytes(
            CFDataCreate(nullptr, e.innerState.data(), CFIndex(e.innerState.size())));
        CFRef<CFPropertyListRef> plist(
            CFPropertyListCreateWithData(nullptr, bytes.get(), 0, nullptr, nullptr));
        // Same layout as synthParam writes: position 4 is read from byte 16 onwards.
        auto data = static_cast<CFDataRef>(valueOf(plist.get(), "data"));
        float v = 0;
        std::memcpy(&v, CFDataGetBytePtr(data) + index * 4, 4);
        return v;
    }
};

TEST_F(RackAuTest, BundleDeclaresTwoComponents) {
    // The order of the entries is part of the check, instrument first and effect second. Both name
    // the same factory function, so the description handed to that function is what tells the two
    // components apart.
    std::string error;
    std::vector<au::BundleComponentEntry> entries;
    ASSERT_TRUE(au::readBundleComponentEntries(bundle, entries, error)) << error;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].desc.componentType, kAudioUnitType_MusicDevice);
    EXPECT_EQ(entries[1].desc.componentType, kAudioUnitType_Effect);
    for (const auto& e : entries) {
        EXPECT_EQ(e.factoryFunction, "BridgeRackAUFactory");
    }
    // The text is compared exactly, including the two-space indent and the final line break.
    EXPECT_EQ(test::readFileText(bundle + "/Contents/Resources/bridge_manifest.json"),
              "{\n  \"hostAppPath\": \"" + test::hostExecutablePath() + "\"\n}\n");
}

TEST_F(RackAuTest, WithoutADescriptionTheFactoryMakesTheInstrument) {
    // Loads the binary by hand so that the factory can be called with no description at all. With
    // RTLD_LOCAL its symbols stay out of the global scope, so the factory has to be looked up
    // through the image's own handle.
    void* image =
        ::dlopen((bundle + "/Contents/MacOS/KelvarineRackAU").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(image);
    auto factory =
        reinterpret_cast<AudioComponentFactoryFunction>(::dlsym(image, "BridgeRackAUFactory"));
    ASSERT_TRUE(factory);
    AudioComponentPlugInInterface* plugin = factory(nullptr);
    ASSERT_TRUE(plugin);
    // Open without an instance is a parameter error. The plug-in itself is not opened in this
    // test, and it still answers the property calls below.
    EXPECT_EQ(plugin->Open(nullptr, nullptr), kAudio_ParamError);
    auto get =
        reinterpret_cast<AudioUnitGetPropertyProc>(plugin->Lookup(kAudioUnitGetPropertySelect));
    CFPropertyListRef info = nullptr;
    UInt32 size = sizeof info;
    ASSERT_EQ(get(plugin, kAudioUnitProperty_ClassInfo, 0, 0, &info, &size), noErr);
    // The class info is handed over as an owned reference, so this wrapper releases it. The values
    // read from it below are borrowed and need it alive.
    CFRef<CFPropertyListRef> owned(info);
    SInt64 type = 0, subtype = 0, manufacturer = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(valueOf(info, "type")), kCFNumberSInt64Type, &type);
    CFNumberGetValue(static_cast<CFNumberRef>(valueOf(info, "subtype")), kCFNumberSInt64Type,
                     &subtype);
    CFNumberGetValue(static_cast<CFNumberRef>(valueOf(info, "manufacturer")), kCFNumberSInt64Type,
                     &manufacturer);
    EXPECT_EQ(type, kAudioUnitType_MusicDevice);
    EXPECT_EQ(subtype, kInstrumentSubtype);
    EXPECT_EQ(manufacturer, kManufacturer);
    // Starts at 9 so that the 0 expected below can only have been written by the call. The size is
    // set again as well, since it still holds the 8 bytes of the pointer read before and the call
    // reads and writes it.
    UInt32 inputs = 9;
    size = 4;
    EXPECT_EQ(
        get(plugin, kAudioUnitProperty_ElementCount, kAudioUnitScope_Input, 0, &inputs, &size),
        noErr);
    EXPECT_EQ(inputs, 0u);
    EXPECT_EQ(plugin->Lookup(0x0100), nullptr); // no such selector
    EXPECT_EQ(plugin->Close(plugin), noErr);
}

TEST_F(RackAuTest, BusesConfigurationsAndStatusCodes) {
    auto inst = open(kInstrument);
    // This variable hides the namespace alias fx until the end of the test, so fixture names from
    // that namespace cannot be reached through it here.
    auto fx = open(kEffect);
    ASSERT_TRUE(inst && fx);
    EXPECT_FALSE(inst->hasInputBus());
    EXPECT_TRUE(fx->hasInputBus());
    // Room for four entries, more than either component returns, so the returned size gives the
    // count. An entry is two 16-bit numbers, 4 bytes: the instrument's 8 bytes are two
    // configurations (stereo, then mono), the effect's 4 bytes are one.
    AUChannelInfo configs[4] = {};
    UInt32 size = sizeof configs;
    ASSERT_EQ(AudioUnitGetProperty(inst->unit(), kAudioUnitProperty_SupportedNumChannels, 0, 0,
                                   configs, &size),
              noErr);
    ASSERT_EQ(size, 8u);
    EXPECT_EQ(configs[0].inChannels, 0);
    EXPECT_EQ(configs[0].outChannels, 2);
    EXPECT_EQ(configs[1].outChannels, 1);
    size = sizeof configs;
    ASSERT_EQ(AudioUnitGetProperty(fx->unit(), kAudioUnitProperty_SupportedNumChannels, 0, 0,
                                   configs, &size),
              noErr);
    ASSERT_EQ(size, 4u);
    // The pair -1 and -1 stands for any number of channels as long as input and output have the
    // same.
    EXPECT_EQ(configs[0].inChannels, -1);
    EXPECT_EQ(configs[0].outChannels, -1);

    // Bypass exists for the effect alone. The instrument answers as it does for an unknown
    // property, not with a value of 0.
    UInt32 bypass = 0;
    EXPECT_EQ(inst->get(kAudioUnitProperty_BypassEffect, bypass), kAudioUnitErr_InvalidProperty);
    EXPECT_EQ(fx->get(kAudioUnitProperty_BypassEffect, bypass), noErr);
    AudioStreamBasicDescription format{};
    EXPECT_EQ(inst->get(kAudioUnitProperty_StreamFormat, format, kAudioUnitScope_Output), noErr);
    EXPECT_EQ(format.mSampleRate, 44100);
    // 0x29 is 1 + 8 + 32: float samples, packed, and non-interleaved, which means one buffer for
    // each channel.
    EXPECT_EQ(format.mFormatFlags, 0x29u);
    EXPECT_EQ(format.mChannelsPerFrame, 2u);
    // Two different refusals. A stream format has no meaning in the global scope, so the scope is
    // wrong, while the input scope is a valid one in which the instrument has no element 0.
    EXPECT_EQ(inst->get(kAudioUnitProperty_StreamFormat, format, kAudioUnitScope_Global),
              kAudioUnitErr_InvalidScope);
    EXPECT_EQ(inst->get(kAudioUnitProperty_StreamFormat, format, kAudioUnitScope_Input),
              kAudioUnitErr_InvalidElement);
    // Latency is a 64-bit float, so a 4-byte buffer is refused and not filled with part of the
    // value.
    UInt32 tooSmall = 0;
    EXPECT_EQ(inst->get(kAudioUnitProperty_Latency, tooSmall), kAudioUnitErr_InvalidPropertyValue);
    UInt32 unknown = 0;
    EXPECT_EQ(inst->get(0x12345, unknown), kAudioUnitErr_InvalidProperty);
    EXPECT_EQ(inst->set(kAudioUnitProperty_Latency, Float64(1)), kAudioUnitErr_InvalidProperty);
    UInt32 small = 0;
    // A short buffer gets a different code here than the unknown ID 0x12345 did, which shows that
    // the rack knows this property.
    EXPECT_EQ(inst->get(0x6B6C524B /* 'klRK' */, small), kAudioUnitErr_InvalidPropertyValue);
    AudioUnitParameterValue v = 0;
    EXPECT_EQ(AudioUnitGetParameter(inst->unit(), 0, 0, 0, &v), kAudioUnitErr_InvalidParameter);
    EXPECT_EQ(AudioUnitSetParameter(inst->unit(), 0, 0, 0, 1, 0), kAudioUnitErr_InvalidParameter);
    UInt32 quality = 0;
    // The render quality and the in-place flag are written and read crosswise: setting either one
    // must leave the other as it was. Storage shared between them would show up in one of the
    // later reads.
    EXPECT_EQ(inst->set(kAudioUnitProperty_RenderQuality, UInt32(64)), noErr);
    EXPECT_EQ(inst->get(kAudioUnitProperty_RenderQuality, quality), noErr);
    EXPECT_EQ(quality, 64u);
    // In-place processing is a value of its own.
    UInt32 inPlace = 9;
    EXPECT_EQ(inst->get(kAudioUnitProperty_InPlaceProcessing, inPlace), noErr);
    EXPECT_EQ(inPlace, 0u);
    EXPECT_EQ(inst->set(kAudioUnitProperty_InPlaceProcessing, UInt32(1)), noErr);
    EXPECT_EQ(inst->get(kAudioUnitProperty_InPlaceProcessing, inPlace), noErr);
    EXPECT_EQ(inPlace, 1u);
    EXPECT_EQ(inst->get(kAudioUnitProperty_RenderQuality, quality), noErr);
    EXPECT_EQ(quality, 64u);
    EXPECT_EQ(inst->set(kAudioUnitProperty_RenderQuality, UInt32(127)), noErr);
    EXPECT_EQ(inst->get(kAudioUnitProperty_InPlaceProcessing, inPlace), noErr);
    EXPECT_EQ(inPlace, 1u);

    // Only formats that some channel configuration allows: 6 outputs are refused, 1 is taken.
    EXPECT_EQ(inst->setUp(44100, 4096, 0, 6), kAudioUnitErr_FormatNotSupported);
    // Besides mono output this sets a slice limit of 4,096 frames, which the render checks below
    // count from.
    ASSERT_EQ(inst->setUp(48000, 4096, 0, 1), noErr);
    EXPECT_EQ(inst->initialize(), noErr);
    // Changes of the formats while initialized are refused.
    EXPECT_EQ(inst->set(kAudioUnitProperty_SampleRate, Float64(44100), kAudioUnitScope_Output),
              kAudioUnitErr_Initialized);
    EXPECT_EQ(inst->set(kAudioUnitProperty_StreamFormat, format, kAudioUnitScope_Output),
              kAudioUnitErr_Initialized);
    // The rate is still the 48,000 of the setup, so the refused changes above left nothing behind.
    Float64 rate = 0;
    EXPECT_EQ(inst->get(kAudioUnitProperty_SampleRate, rate), noErr);
    EXPECT_EQ(rate, 48000);

    // Render limits.
    inst->layOutBuffers(8193, 0, 1);
    // The buffers were laid out for 8,193 frames, so the refusal of 4,097 comes from the limit of
    // 4,096 and not from a lack of room.
    EXPECT_EQ(inst->render(4097, 0), kAudioUnitErr_TooManyFramesToProcess);
    EXPECT_EQ(inst->uninitialize(), noErr);
    EXPECT_EQ(inst->render(64, 0), kAudioUnitErr_Uninitialized);
    // With the limit raised to 8,192 the same 4,097 frames pass, 8,192 is still allowed, and 8,193
    // is the first size refused.
    EXPECT_EQ(inst->set(kAudioUnitProperty_MaximumFramesPerSlice, UInt32(8192)), noErr);
    EXPECT_EQ(inst->initialize(), noErr);
    EXPECT_EQ(inst->render(4097, 0), noErr);
    EXPECT_EQ(inst->render(8192, 0), noErr);
    EXPECT_EQ(inst->render(8193, 0), kAudioUnitErr_TooManyFramesToProcess);
    EXPECT_EQ(inst->render(64, 0, true), noErr); // buffers without memory of their own
    // Direct calls for arguments that the helper does not produce: output bus 1, which the
    // instrument lacks, and a missing time stamp. Each has its own status code.
    AudioUnitRenderActionFlags flags = 0;
    AudioTimeStamp time{};
    AudioBufferList list{};
    EXPECT_EQ(AudioUnitRender(inst->unit(), &flags, &time, 1, 64, &list),
              kAudioUnitErr_InvalidElement);
    EXPECT_EQ(AudioUnitRender(inst->unit(), &flags, nullptr, 0, 64, &list), kAudio_ParamError);
}

TEST_F(RackAuTest, EffectRendersTheDawsInputThroughTheHost) {
    // Copied under the temporary HOME, and this path goes into the envelope, so the rack loads the
    // copy and not the fixture in the build folder.
    const std::string gain = userVst2Folder() + "/" + fx::kGainBundle;
    test::copyTree(test::fixturePath(fx::kGainBundle), gain);
    auto unit = open(kEffect);
    ASSERT_TRUE(unit);
    // Listening starts before the setup, so the counts below include the changes the setup makes.
    // That is how the single note for the slice size is seen.
    unit->listen({kAudioUnitProperty_Latency, kAudioUnitProperty_TailTime,
                  kAudioUnitProperty_PresentPreset, kAudioUnitProperty_ClassInfo,
                  kAudioUnitProperty_MaximumFramesPerSlice});
    ASSERT_EQ(unit->setUp(44100, 512, 2, 2), noErr);
    EXPECT_EQ(unit->noteCount(kAudioUnitProperty_MaximumFramesPerSlice), 1u);
    ASSERT_EQ(unit->initialize(), noErr);
    auto envelope = envelopeFor("vst2", gain, "", [](std::vector<uint8_t>& s) {
        const float offset = 0.25f;
        // The plug-in's chunk begins 5 bytes into the inner state, so the position inside the
        // chunk is counted from there. The 0.25 written here comes back as the difference between
        // output and input.
        std::memcpy(s.data() + 5 + fx::kChunkOffsetAt, &offset, 4);
    });
    // The state is restored into a unit that is already initialised. This one set must announce
    // latency, preset and class info exactly once each, because the DAW reads those values again
    // when told.
    ASSERT_EQ(unit->setClassInfo(classInfoWith(envelope).get()), noErr);
    EXPECT_EQ(unit->noteCount(kAudioUnitProperty_Latency), 1u);
    EXPECT_EQ(unit->noteCount(kAudioUnitProperty_PresentPreset), 1u);
    EXPECT_EQ(unit->noteCount(kAudioUnitProperty_ClassInfo), 1u);
    Float64 latency = 0;
    ASSERT_EQ(unit->get(kAudioUnitProperty_Latency, latency), noErr);
    // The plug-in counts latency in samples and the property is in seconds, so 441 samples at
    // 44,100 Hz would read as 0.01.
    EXPECT_DOUBLE_EQ(latency, double(fx::kGainLatency) / 44100);
    AUPreset preset{};
    ASSERT_EQ(unit->get(kAudioUnitProperty_PresentPreset, preset), noErr);
    EXPECT_EQ(cf::toStdString(preset.presetName), "Hosted");
    // The preset name comes back as a reference the caller owns, so it is released after the
    // comparison.
    CFRelease(preset.presetName);

    unit->layOutBuffers(512, 2, 2);
    for (size_t c = 0; c < 2; ++c) {
        for (size_t i = 0; i < 512; ++i) {
            // Each channel has its own level and a short ramp, so swapped channels or shifted
            // frames would not match. In channel 1, frame 100 is 0.2 + 9 * 0.001 = 0.209 (100
            // modulo 13 is 9), and the output expected there is 0.459.
            unit->inputs[c][i] = float(c + 1) * 0.1f + float(i % 13) * 0.001f;
        }
    }
    ASSERT_EQ(unit->render(512, 0), noErr);
    // One render pulls the DAW's input once. A second pull for the same block would move the DAW's
    // source ahead.
    EXPECT_EQ(unit->inputPulls(), 1u);
    EXPECT_FLOAT_EQ(unit->outputs[1][100], unit->inputs[1][100] + 0.25f);
    // Bypass: the DAW's input itself.
    ASSERT_EQ(unit->set(kAudioUnitProperty_BypassEffect, UInt32(1)), noErr);
    ASSERT_EQ(unit->render(512, 512), noErr);
    // Compares each sample of both channels exactly, so under bypass neither the plug-in's offset
    // nor any delay may remain.
    EXPECT_EQ(unit->outputs, unit->inputs);
}

TEST_F(RackAuTest, InstrumentMidiSysExAndTransport) {
    auto unit = open(kInstrument);
    ASSERT_TRUE(unit);
    ASSERT_EQ(unit->setUp(44100, 1024, 0, 2), noErr);
    ASSERT_EQ(unit->initialize(), noErr);
    // The synth with its probe on (list position 2): the host callbacks' answers in its output.
    auto envelope =
        envelopeFor("au", test::fixturePath(fau::kSynthBundle), synthId(), synthParam(2, 1.0f));
    ASSERT_EQ(unit->setClassInfo(classInfoWith(envelope).get()), noErr);
    unit->playing = true;
    unit->cycling = true;
    unit->tempo = 98;
    unit->layOutBuffers(256, 0, 2);
    ASSERT_EQ(unit->render(256, 1000), noErr);
    // With its probe on, the synth writes the answers it got at fixed frames of the first channel,
    // so the samples checked here are transport values and not sound.
    EXPECT_EQ(unit->outputs[0][fau::kProbeT2Playing], 1.0f);
    EXPECT_EQ(unit->outputs[0][fau::kProbeT2Cycling], 1.0f);
    EXPECT_EQ(unit->outputs[0][fau::kProbeT2Recording], 0.0f);
    EXPECT_EQ(unit->outputs[0][fau::kProbeTempo], 98.0f);

    // 1,100 system-exclusive messages before one render: the first 1,024 reach the plug-in.
    const UInt8 message[] = {0xF0, 0x7D, 0x02, 0x11, 0xF7};
    // Each call returns noErr, including the last 76 that no longer fit (1,100 - 1,024). The DAW
    // is not told about the loss; only the synth's own count shows it.
    for (int i = 0; i < 1100; ++i) {
        ASSERT_EQ(MusicDeviceSysEx(unit->unit(), message, sizeof message), noErr);
    }
    // A message of 65 bytes is also answered with noErr and adds nothing to the count read below.
    // A null pointer with a length, in contrast, is a parameter error.
    std::vector<UInt8> tooLong(65, 0x11);
    EXPECT_EQ(MusicDeviceSysEx(unit->unit(), tooLong.data(), UInt32(tooLong.size())), noErr);
    EXPECT_EQ(MusicDeviceSysEx(unit->unit(), nullptr, 4), kAudio_ParamError);
    // The waiting messages are handed over with a render, so the count is read only after this
    // block.
    ASSERT_EQ(unit->render(256, 1256), noErr);
    EXPECT_EQ(hostedSynthParam(*unit, 4), 1024.0f); // "SysEx Count"

    // A note sounds (the probe off again).
    ASSERT_EQ(unit->setClassInfo(
                  classInfoWith(envelopeFor("au", test::fixturePath(fau::kSynthBundle), synthId()))
                      .get()),
              noErr);
    // Note-on for key 69 (A4) at full velocity.
    ASSERT_EQ(unit->midi(0x90, 69, 127), noErr);
    ASSERT_EQ(unit->render(256, 2000), noErr);
    float energy = 0;
    // Squares are summed because the positive and negative samples of a wave could cancel out in a
    // plain sum. Any sample other than zero makes the result positive.
    for (float v : unit->outputs[0]) {
        energy += v * v;
    }
    EXPECT_GT(energy, 0.f);
}

TEST_F(RackAuTest, ClassInfoCarriesTheRack) {
    auto unit = open(kEffect);
    ASSERT_TRUE(unit);
    OSStatus st = -1;
    // An empty rack still gives a complete class info: a default name, version 0 and an envelope
    // that decodes with loaded set to false. A project saved with an empty slot can therefore be
    // restored like any other.
    auto empty = unit->classInfo(&st);
    ASSERT_EQ(st, noErr);
    EXPECT_EQ(cf::toStdString(valueOf(empty.get(), "name")), "Default");
    SInt64 version = -1;
    CFNumberGetValue(static_cast<CFNumberRef>(valueOf(empty.get(), "version")), kCFNumberSInt64Type,
                     &version);
    EXPECT_EQ(version, 0);
    auto envelope = static_cast<CFDataRef>(valueOf(empty.get(), "KelvarineRack"));
    ASSERT_TRUE(envelope);
    RackEnvelope e;
    ASSERT_TRUE(
        decodeRackEnvelope(CFDataGetBytePtr(envelope), size_t(CFDataGetLength(envelope)), e));
    EXPECT_FALSE(e.loaded);
    CFPropertyListRef info = nullptr;
    EXPECT_EQ(unit->get(kAudioUnitProperty_ClassInfo, info, kAudioUnitScope_Input),
              kAudioUnitErr_InvalidScope);

    // Another manufacturer is refused; a dictionary without the identity keys is taken.
    const std::string gain = userVst2Folder() + "/" + fx::kGainBundle;
    test::copyTree(test::fixturePath(fx::kGainBundle), gain);
    // Has the rack's key but no identity keys. It is used twice: copied and given a foreign
    // identity for the refusal, and as it stands for the set that must succeed.
    auto withRack = classInfoWith(envelopeFor("vst2", gain, ""));
    SInt64 other = 0x4F746872;
    CFRef<CFNumberRef> n(CFNumberCreate(nullptr, kCFNumberSInt64Type, &other));
    CFRef<CFMutableDictionaryRef> foreign(
        CFDictionaryCreateMutableCopy(nullptr, 0, withRack.get()));
    for (const char* key : {"type", "subtype", "manufacturer"}) {
        // The first letter tells the three keys apart. Type and subtype get the effect's own codes
        // and only the manufacturer differs, so the refusal can have no other cause.
        SInt64 own = key[0] == 't' ? SInt64(kAudioUnitType_Effect)
                                   : (key[0] == 's' ? SInt64(kEffectSubtype) : other);
        CFRef<CFNumberRef> v(CFNumberCreate(nullptr, kCFNumberSInt64Type, &own));
        CFRef<CFStringRef> k(cf::makeString(key));
        CFDictionarySetValue(foreign.get(), k.get(), v.get());
    }
    EXPECT_EQ(unit->setClassInfo(foreign.get()), kAudioUnitErr_InvalidPropertyValue);
    {
        auto info = unit->classInfo(); // holds what the envelope's bytes point into
        auto d = static_cast<CFDataRef>(valueOf(info.get(), "KelvarineRack"));
        RackEnvelope now;
        // A missing key, an envelope that does not decode and an envelope marked as not loaded all
        // count as an empty slot. The refused dictionary held a valid rack state, so this shows
        // that none of it was applied.
        EXPECT_FALSE(d &&
                     decodeRackEnvelope(CFDataGetBytePtr(d), size_t(CFDataGetLength(d)), now) &&
                     now.loaded);
    }
    EXPECT_EQ(unit->setClassInfo(withRack.get()), noErr);
    auto saved = unit->classInfo();
    EXPECT_EQ(cf::toStdString(valueOf(saved.get(), "name")), "Hosted");
    // Restored into a fresh instance: the same envelope, byte for byte.
    auto fresh = open(kEffect);
    // The fresh unit has been neither set up nor initialised. A DAW may restore a project at that
    // point, and the state must be kept all the same.
    ASSERT_EQ(fresh->setClassInfo(saved.get()), noErr);
    // The temporary class info lives until the end of the full expression, which is long enough
    // for the value borrowed from it to be compared.
    EXPECT_TRUE(CFEqual(valueOf(fresh->classInfo().get(), "KelvarineRack"),
                        valueOf(saved.get(), "KelvarineRack")));
    // A preset of the DAW's own (no rack in it) empties the slot and names the preset.
    CFRef<CFMutableDictionaryRef> preset(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFDictionarySetValue(preset.get(), CFSTR("name"), CFSTR("Warm"));
    EXPECT_EQ(fresh->setClassInfo(preset.get()), noErr);
    AUPreset present{};
    ASSERT_EQ(fresh->get(kAudioUnitProperty_PresentPreset, present), noErr);
    EXPECT_EQ(cf::toStdString(present.presetName), "Warm");
    CFRelease(present.presetName);
    // The preset's name goes into the next class info too, so it survives saving and reopening.
    EXPECT_EQ(cf::toStdString(valueOf(fresh->classInfo().get(), "name")), "Warm");
    EXPECT_EQ(fresh->setClassInfo(nullptr), kAudioUnitErr_InvalidPropertyValue);
    // Four bytes cannot hold the 8-byte reference this property takes, so the size alone is reason
    // enough to refuse.
    EXPECT_EQ(
        AudioUnitSetProperty(fresh->unit(), kAudioUnitProperty_ClassInfo, 0, 0, preset.get(), 4),
        kAudioUnitErr_InvalidPropertyValue);
    // The view refresh it posted finds the instance gone and does nothing.
    desktop.drainMainQueue();
    // The queue was drained just before, so what waits now comes from this set. The unit is
    // destroyed first and the queue drained after it, which runs that work with its instance gone.
    EXPECT_EQ(fresh->setClassInfo(saved.get()), noErr);
    fresh.reset();
    desktop.drainMainQueue();
}

// A DAW's input source: a render callback that counts its pulls and hands silence.
struct CountingSource {
    // Atomic because the audio thread counts while the main thread reads.
    std::atomic<int> pulls{0};
    static OSStatus pull(void* ref, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
                         UInt32 frames, AudioBufferList* data) {
        static_cast<CountingSource*>(ref)->pulls.fetch_add(1);
        for (UInt32 c = 0; c < data->mNumberBuffers; ++c) {
            // A buffer may arrive without memory, and then there is nothing to clear.
            if (data->mBuffers[c].mData) {
                // Four bytes per 32-bit sample and one channel in each buffer, so 512 frames are
                // 2,048 bytes.
                std::memset(data->mBuffers[c].mData, 0, size_t(frames) * 4);
            }
        }
        return noErr;
    }
    // Hands out a bare pointer to this object, so the source has to stay where it is for as long
    // as a render can pull it.
    AURenderCallbackStruct callback() { return {&pull, this}; }
};

// A source that, once pulled, holds the render (at most 300 ms) until the DAW says that the
// set which replaced it has returned, and notes whether it was still being pulled then.
struct HeldSource {
    // The audio thread sets entered once the pull has begun, the main thread sets replaced once
    // its set has returned, and pulledAfterReplace keeps the verdict for the end of the test.
    std::atomic<bool> entered{false};
    std::atomic<bool> replaced{false};
    std::atomic<bool> pulledAfterReplace{false};
    static OSStatus pull(void* ref, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* time,
                         UInt32 bus, UInt32 frames, AudioBufferList* data) {
        auto* self = static_cast<HeldSource*>(ref);
        self->entered.store(true);
        // The limit is needed because the set may wait for the running render to end. Without it,
        // the set would wait for this pull while the pull waited for the set. When the set does
        // wait, the time runs out with replaced still false, and that is the passing case. When
        // the set returns early, replaced turns true during the pull and is noted.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (!self->replaced.load() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (self->replaced.load()) {
            self->pulledAfterReplace.store(true);
        }
        // Only the silence is wanted here, so the count goes into a throwaway object.
        CountingSource none;
        return CountingSource::pull(&none, flags, time, bus, frames, data);
    }
};

// The DAW replaces the effect's input source (another render callback, or a connection to
// another unit) while a render is pulling the old one: once the set returns, the old source is
// never pulled again (a DAW frees it then), and the next block pulls the new one.
TEST_F(RackAuTest, AReplacedInputSourceIsNoLongerPulledOnceTheSetReturns) {
    // An instrument rack serves as the other unit for the connection. It is set up with no inputs
    // and the same rate, slice size and two channels as the effect that will pull it.
    auto source = open(kInstrument);
    ASSERT_TRUE(source);
    ASSERT_EQ(source->setUp(44100, 512, 0, 2), noErr);
    ASSERT_EQ(source->initialize(), noErr);
    enum class Replacement { Callback, Connection };
    for (Replacement replacement : {Replacement::Callback, Replacement::Connection}) {
        SCOPED_TRACE(int(replacement));
        auto unit = open(kEffect);
        ASSERT_TRUE(unit);
        ASSERT_EQ(unit->setUp(44100, 512, 2, 2), noErr);
        ASSERT_EQ(unit->initialize(), noErr);
        unit->layOutBuffers(64, 2, 2);
        HeldSource held;
        ASSERT_EQ(unit->set(kAudioUnitProperty_SetRenderCallback,
                            AURenderCallbackStruct{&HeldSource::pull, &held},
                            kAudioUnitScope_Input),
                  noErr);
        // A plain variable is enough: the audio thread writes it, and it is read only after the
        // join.
        OSStatus rendered = -1;
        std::thread audio([&] { rendered = unit->render(64, 0); });
        // The replacement has to fall into a running pull, so the test first waits for that pull
        // to begin. The 10 seconds keep a render that does not reach the source from hanging the
        // test.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!held.entered.load() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(held.entered.load());
        CountingSource next;
        if (replacement == Replacement::Callback) {
            EXPECT_EQ(unit->set(kAudioUnitProperty_SetRenderCallback, next.callback(),
                                kAudioUnitScope_Input),
                      noErr);
        } else {
            EXPECT_EQ(unit->set(kAudioUnitProperty_MakeConnection,
                                AudioUnitConnection{source->unit(), 0, 0}, kAudioUnitScope_Input),
                      noErr);
        }
        // Set only after the replacing call has returned, since that return is the moment from
        // which the old source must be left alone. The join then makes the render's result
        // readable.
        held.replaced.store(true);
        audio.join();
        EXPECT_EQ(rendered, noErr);
        EXPECT_FALSE(held.pulledAfterReplace.load());
        ASSERT_EQ(unit->render(64, 64), noErr);
        // One block means exactly one pull of the new callback. A connection has no counter, so
        // for it the check is that the render succeeds.
        if (replacement == Replacement::Callback) {
            EXPECT_EQ(next.pulls.load(), 1);
        }
    }
}

// The DAW changes the effect's input source, slice size, host callbacks, formats and
// initialisation on its main thread while its audio thread renders block after block: every
// render answers as it may, and (under ThreadSanitizer) no value render reads is written
// unsynchronised.
TEST_F(RackAuTest, TheDawChangesTheRackWhileItsAudioThreadRenders) {
    auto source = open(kInstrument);
    ASSERT_TRUE(source);
    ASSERT_EQ(source->setUp(44100, 512, 0, 2), noErr);
    ASSERT_EQ(source->initialize(), noErr);
    auto unit = open(kEffect);
    ASSERT_TRUE(unit);
    ASSERT_EQ(unit->setUp(44100, 512, 2, 2), noErr);
    ASSERT_EQ(unit->initialize(), noErr);
    unit->layOutBuffers(64, 2, 2);
    // The sources, the flags and the unit are declared before the thread and outlive it, because
    // the thread is joined before the test leaves this scope.
    CountingSource sources[2];
    std::atomic<bool> stop{false};
    std::atomic<int> renders{0};
    std::atomic<int> unexpected{0};
    std::thread audio([&] {
        // The stop flag normally ends the loop, and the block count bounds it in any case. An
        // uninitialised answer is allowed because the main thread takes the unit down for moments
        // at a time; any other error counts as unexpected.
        for (int i = 0; i < 200000 && !stop.load(); ++i) {
            const OSStatus st = unit->render(64, Float64(i) * 64);
            if (st != noErr && st != kAudioUnitErr_Uninitialized) {
                unexpected.fetch_add(1);
            }
            renders.fetch_add(1);
        }
    });
    // The changes start only once a block has been rendered, so that they really run alongside the
    // audio thread.
    const auto waitUntil = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (renders.load() == 0 && std::chrono::steady_clock::now() < waitUntil) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The last round decides which source stays. For i = 399 the remainder by 2 is 1, so
    // sources[1] is set, and the remainder by 4 is 3, so no connection replaces it. The wait after
    // the loop depends on this; a different number of rounds could leave another source in place.
    for (int i = 0; i < 400; ++i) {
        EXPECT_EQ(unit->set(kAudioUnitProperty_SetRenderCallback, sources[i % 2].callback(),
                            kAudioUnitScope_Input),
                  noErr);
        if (i % 4 == 1) {
            EXPECT_EQ(unit->set(kAudioUnitProperty_MakeConnection,
                                AudioUnitConnection{source->unit(), 0, 0}, kAudioUnitScope_Input),
                      noErr);
        }
        // Alternates between 1,024 and 512 frames. Both are above the 64 frames of a block, so no
        // render may fail for being too long.
        EXPECT_EQ(unit->set(kAudioUnitProperty_MaximumFramesPerSlice, UInt32(i % 2 ? 512 : 1024)),
                  noErr);
        EXPECT_EQ(unit->set(kAudioUnitProperty_HostCallbacks, HostCallbackInfo{}), noErr);
        // Formats can change only while the unit is uninitialised, so each 20th round takes it
        // down, changes them and brings it back. Round 19 selects 48,000 Hz with a mono input,
        // round 39 goes back to 44,100 Hz and stereo, and so on in turn.
        if (i % 20 == 19) {
            EXPECT_EQ(unit->uninitialize(), noErr);
            EXPECT_EQ(unit->set(kAudioUnitProperty_StreamFormat,
                                au::floatNonInterleavedFormat(i % 40 == 19 ? 48000 : 44100,
                                                              i % 40 == 19 ? 1 : 2),
                                kAudioUnitScope_Input),
                      noErr);
            EXPECT_EQ(unit->set(kAudioUnitProperty_SampleRate,
                                Float64(i % 40 == 19 ? 48000 : 44100), kAudioUnitScope_Output),
                      noErr);
            EXPECT_EQ(unit->initialize(), noErr);
        }
        std::this_thread::yield();
    }
    // The last source set is pulled by the blocks that follow.
    const auto pulledUntil = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sources[1].pulls.load() == 0 && std::chrono::steady_clock::now() < pulledUntil) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Stop first, then join, and only then read the totals, so that no render is still running
    // when they are compared.
    stop.store(true);
    audio.join();
    EXPECT_GT(renders.load(), 0);
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_GT(sources[1].pulls.load(), 0);
}

// What the rack answers as the Audio Unit wrapper does: a property of the global scope only on
// element 0, and at most 1,024 property listeners and render notifications (-50 beyond).
TEST_F(RackAuTest, GlobalPropertiesAndListenerListsFollowTheSharedRules) {
    // The effect is opened because it has all the properties in the list. The instrument would
    // refuse the bypass property as unknown before the element mattered.
    auto unit = open(kEffect);
    ASSERT_TRUE(unit);
    for (AudioUnitPropertyID id :
         {kAudioUnitProperty_Latency, kAudioUnitProperty_TailTime,
          kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitProperty_ParameterList,
          kAudioUnitProperty_SupportedNumChannels, kAudioUnitProperty_BypassEffect}) {
        SCOPED_TRACE(id);
        UInt32 size = 0;
        Boolean writable = false;
        EXPECT_EQ(
            AudioUnitGetPropertyInfo(unit->unit(), id, kAudioUnitScope_Global, 0, &size, &writable),
            noErr);
        EXPECT_EQ(
            AudioUnitGetPropertyInfo(unit->unit(), id, kAudioUnitScope_Global, 1, &size, &writable),
            kAudioUnitErr_InvalidElement);
    }
    // The callbacks do nothing, because only their registration is tested. Static members of a
    // local struct serve as the plain function pointers the calls expect.
    struct Counter {
        static void listener(void*, AudioUnit, AudioUnitPropertyID, AudioUnitScope,
                             AudioUnitElement) {}
        static OSStatus notify(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
                               UInt32, AudioBufferList*) {
            return noErr;
        }
    };
    // The address of each element is the user data that makes a registration distinct: 1,024 to
    // fill the lists and one more to go over. The vector has its full size from the start, so the
    // addresses stay valid.
    std::vector<int> users(1025);
    for (size_t i = 0; i < 1024; ++i) {
        ASSERT_EQ(AudioUnitAddPropertyListener(unit->unit(), kAudioUnitProperty_Latency,
                                               &Counter::listener, &users[i]),
                  noErr);
        ASSERT_EQ(AudioUnitAddRenderNotify(unit->unit(), &Counter::notify, &users[i]), noErr);
    }
    EXPECT_EQ(AudioUnitAddPropertyListener(unit->unit(), kAudioUnitProperty_Latency,
                                           &Counter::listener, &users[1024]),
              kAudio_ParamError);
    EXPECT_EQ(AudioUnitAddRenderNotify(unit->unit(), &Counter::notify, &users[1024]),
              kAudio_ParamError);
    // Room again once one is removed.
    ASSERT_EQ(AudioUnitRemovePropertyListenerWithUserData(unit->unit(), kAudioUnitProperty_Latency,
                                                          &Counter::listener, &users[0]),
              noErr);
    // The user data that was refused above is now accepted, so the earlier refusal came from the
    // full list and the removal really gave a place back.
    EXPECT_EQ(AudioUnitAddPropertyListener(unit->unit(), kAudioUnitProperty_Latency,
                                           &Counter::listener, &users[1024]),
              noErr);
}

// A render notification that removes itself while it runs (in a child process, which an alarm
// ends should the render never return).
TEST_F(RackAuTest, ARenderNotificationMayRemoveItself) {
    auto unit = open(kInstrument);
    ASSERT_TRUE(unit);
    ASSERT_EQ(unit->setUp(44100, 512, 0, 2), noErr);
    ASSERT_EQ(unit->initialize(), noErr);
    unit->layOutBuffers(64, 0, 2);
    // The removal result starts at -1, so noErr at the end proves that the callback ran and that
    // the removal inside it succeeded.
    struct Self {
        AudioUnit unit;
        int calls = 0;
        OSStatus removed = -1;
        static OSStatus notify(void* ref, AudioUnitRenderActionFlags*, const AudioTimeStamp*,
                               UInt32, UInt32, AudioBufferList*) {
            auto* self = static_cast<Self*>(ref);
            ++self->calls;
            // Changes the list of notifications from within a call that the list is being used
            // for. If the render held a lock here that the removal also needs, neither would
            // return.
            self->removed = AudioUnitRemoveRenderNotify(self->unit, &notify, self);
            return noErr;
        }
    };
    // Failures recorded in a child process would not reach the test in the parent, so the outcome
    // travels as an exit code: 1 for a failed registration, 2 for a failed render, 3 for a wrong
    // count or a failed removal.
    const int status = test::runInChild([&] {
        ::alarm(20);
        Self self{unit->unit()};
        if (AudioUnitAddRenderNotify(unit->unit(), &Self::notify, &self) != noErr) {
            return 1;
        }
        // A notification that stayed registered would be called before and after each of the two
        // renders, 4 times in all. The expected count of 1 means that it was gone even for the end
        // of the first render.
        if (unit->render(64, 0) != noErr || unit->render(64, 64) != noErr) {
            return 2;
        }
        // Called once (the pre-render notice of the first render), gone afterwards.
        return self.calls == 1 && self.removed == noErr ? 0 : 3;
    });
    EXPECT_EQ(status, 0);
}

// A host that reports a NaN latency, a tail of 1e300 s and a NaN tail in its blocks: the DAW
// reads a latency of 0 and tails it can use.
TEST_F(RackAuTest, WildHostNumbersReachTheDawWithinRange) {
    // Points this bundle copy at the test's own host program. It is written before the unit is
    // opened, so the rack finds it when it comes to start its host.
    test::writeFileText(bundle + "/Contents/Resources/bridge_manifest.json",
                        R"({"hostAppPath":")" + std::string(KELVARINE_RACK_TEST_HOST) + R"("})");
    auto unit = open(kInstrument);
    ASSERT_TRUE(unit);
    ASSERT_EQ(unit->setUp(44100, 512, 0, 2), noErr);
    ASSERT_EQ(unit->initialize(), noErr);
    // The envelope is filled in by hand, because envelopeFor would load the synth through the
    // regular host first.
    RackEnvelope e;
    e.loaded = true;
    e.format = "au";
    e.targetPath = test::fixturePath(fau::kSynthBundle);
    e.classId = synthId();
    e.pluginName = "wild-numbers";
    ASSERT_EQ(unit->setClassInfo(classInfoWith(encodeRackEnvelope(e)).get()), noErr);
    // Both start at -1, a value that no check below accepts, so the numbers compared were written
    // by the calls.
    Float64 latency = -1, tail = -1;
    ASSERT_EQ(unit->get(kAudioUnitProperty_Latency, latency), noErr);
    EXPECT_EQ(latency, 0.0);
    ASSERT_EQ(unit->get(kAudioUnitProperty_TailTime, tail), noErr);
    // The limits differ by kind: a tail that is finite but far too long is cut to the largest one
    // allowed, while a NaN latency becomes 0, as no nearest value exists for it.
    EXPECT_EQ(tail, kMaxTailSeconds);
    unit->layOutBuffers(64, 0, 2);
    ASSERT_EQ(unit->render(64, 0), noErr); // latency -7 samples, a NaN tail
    // Both values are read again because the block has brought new ones. The negative latency ends
    // at 0, and the NaN tail replaces the long tail from before with 0.
    ASSERT_EQ(unit->get(kAudioUnitProperty_Latency, latency), noErr);
    EXPECT_EQ(latency, 0.0);
    ASSERT_EQ(unit->get(kAudioUnitProperty_TailTime, tail), noErr);
    EXPECT_EQ(tail, 0.0);
}

// The DAW's NaN or out-of-range time stamp and host-callback answers reach the host as 0, the
// nearest value or the callback's default, never as the integer a conversion of them gives.
TEST_F(RackAuTest, TheDawsWildTransportValuesReachTheHostGuarded) {
    const std::string gain = userVst2Folder() + "/" + fx::kGainBundle;
    test::copyTree(test::fixturePath(fx::kGainBundle), gain);
    test::writeFileText(bundle + "/Contents/Resources/bridge_manifest.json",
                        R"({"hostAppPath":")" + std::string(KELVARINE_RACK_TEST_HOST) + R"("})");
    auto unit = open(kInstrument);
    ASSERT_TRUE(unit);
    ASSERT_EQ(unit->setUp(44100, 512, 0, 2), noErr);
    ASSERT_EQ(unit->initialize(), noErr);
    RackEnvelope e;
    e.loaded = true;
    e.format = "vst2";
    e.targetPath = gain;
    e.pluginName = "echo-transport";
    ASSERT_EQ(unit->setClassInfo(classInfoWith(encodeRackEnvelope(e)).get()), noErr);
    unit->layOutBuffers(64, 0, 2);
    // The first two fields are what the DAW supplies, the last two what must come back. The
    // expected values are floats because they return through the audio output.
    struct Case {
        Float64 sampleTime;
        Float32 numerator;
        float position, sigNumerator;
    };
    // One row for each rule. NaN gives position 0 and the default numerator 4. Values too large or
    // too small stop at the ends of the 64-bit position and the 32-bit numerator. Ordinary
    // fractions are cut, not rounded up: 4800.5 becomes 4800 and 7.9 becomes 7.
    const Case cases[] = {
        {std::nan(""), std::nanf(""), 0.0f, 4.0f},
        {1e300, 1e10f, float(INT64_MAX), float(INT32_MAX)},
        {-1e300, -1e10f, float(INT64_MIN), float(INT32_MIN)},
        {4800.5, 7.9f, 4800.0f, 7.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sampleTime);
        // Set before the render, because the DAW is asked for the time signature while the block
        // is processed.
        unit->timeSigNumerator = c.numerator;
        ASSERT_EQ(unit->render(64, c.sampleTime), noErr);
        // The host returns the transport it received as samples of the first channel, the position
        // at frame 0 and the numerator at frame 2.
        EXPECT_EQ(unit->outputs[0][0], c.position);
        EXPECT_EQ(unit->outputs[0][2], c.sigNumerator);
    }
}

// A class info whose rack state carries a plug-in state no host could read: refused with
// -10851, the hosted plug-in and its host as they were.
TEST_F(RackAuTest, AClassInfoWithAStateBeyondTheFrameLimitIsRefused) {
    auto unit = open(kInstrument);
    ASSERT_TRUE(unit);
    ASSERT_EQ(unit->setUp(44100, 512, 0, 2), noErr);
    ASSERT_EQ(unit->initialize(), noErr);
    const std::string synth = test::fixturePath(fau::kSynthBundle);
    const auto envelope = envelopeFor("au", synth, synthId());
    ASSERT_EQ(unit->setClassInfo(classInfoWith(envelope).get()), noErr);
    // Remembers the process that hosts the synth, so that the checks after the refusal can tell an
    // untouched host from one that was restarted.
    const int host = test::childProcessWith(synth);
    ASSERT_GT(host, 0);
    RackEnvelope big;
    ASSERT_TRUE(decodeRackEnvelope(envelope, big));
    big.pluginName = "Big";
    // The payload would be kMaxFramePayload - 3 + 4, one byte over the limit, so this is the
    // smallest state that has to be refused.
    big.innerState.assign(kMaxFramePayload - 3, 'b'); // REQ_AU_SET_CLASS_INFO adds 4 bytes
    EXPECT_EQ(unit->setClassInfo(classInfoWith(encodeRackEnvelope(big)).get()),
              kAudioUnitErr_InvalidPropertyValue);
    // The same process ID means that the host was not replaced. Signal 0 is not delivered; the
    // call below only asks whether the process still exists.
    EXPECT_EQ(test::childProcessWith(synth), host);
    EXPECT_EQ(::kill(host, 0), 0);
    auto info = unit->classInfo();
    // The refused envelope was named "Big". Reading the old name shows that the check comes before
    // any part of the new state is taken over.
    EXPECT_EQ(cf::toStdString(valueOf(info.get(), "name")), "Hosted");
    ASSERT_EQ(unit->midi(0x90, 69, 127), noErr);
    unit->layOutBuffers(256, 0, 2);
    ASSERT_EQ(unit->render(256, 0), noErr);
    float energy = 0;
    for (float v : unit->outputs[0]) {
        energy += v * v;
    }
    EXPECT_GT(energy, 0.f); // the plug-in still plays
}

// A project whose slot holds the synth fixture with a changed parameter, restored through the
// slot: before the restore returns the slot holds the hosted unit's values, and they are those
// of the fixture given the same class info directly.
TEST_F(RackAuTest, AClassInfoRestoreLeavesEveryParameterAsTheUnitHasIt) {
    // 0.75 has an exact binary form, so it passes through float and double unchanged and can be
    // compared for equality.
    const std::vector<uint8_t> envelope =
        envelopeFor("au", test::fixturePath(fau::kSynthBundle), synthId(), synthParam(0, 0.75f));
    RackEnvelope saved;
    ASSERT_TRUE(decodeRackEnvelope(envelope, saved));
    // The inner state is itself a serialised class info of the synth. Unpacked, it can go straight
    // to the fixture without the rack in between, which gives the values to compare with.
    CFRef<CFDataRef> bytes(
        CFDataCreate(nullptr, saved.innerState.data(), CFIndex(saved.innerState.size())));
    CFRef<CFPropertyListRef> classInfo(
        CFPropertyListCreateWithData(nullptr, bytes.get(), 0, nullptr, nullptr));
    ASSERT_TRUE(classInfo);

    std::string error;
    auto direct = AuDawUnit::open(
        test::fixturePath(fau::kSynthBundle),
        AudioComponentDescription{fau::kSynthType, fau::kSynthSubtype, fau::kManufacturer, 0, 0},
        error);
    ASSERT_TRUE(direct) << error;
    ASSERT_EQ(direct->setClassInfo(classInfo.get()), noErr);
    // The list is read in two steps: its size in bytes first, then the IDs into a vector of that
    // size divided by the size of one ID.
    UInt32 size = 0;
    Boolean writable = false;
    ASSERT_EQ(AudioUnitGetPropertyInfo(direct->unit(), kAudioUnitProperty_ParameterList,
                                       kAudioUnitScope_Global, 0, &size, &writable),
              noErr);
    std::vector<AudioUnitParameterID> ids(size / sizeof(AudioUnitParameterID));
    ASSERT_EQ(AudioUnitGetProperty(direct->unit(), kAudioUnitProperty_ParameterList,
                                   kAudioUnitScope_Global, 0, ids.data(), &size),
              noErr);

    RackSession slot(true,
                     test::makeRackBundle(home.path(), "Slot.vst", test::hostExecutablePath()));
    ASSERT_TRUE(slot.loadEnvelope(envelope));
    const std::vector<ParamIdValue> values = slot.hostedParamValues();
    // The comparison goes by position, so the counts must agree before the loop. The slot has to
    // keep the order of the unit's own parameter list.
    ASSERT_EQ(values.size(), ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        AudioUnitParameterValue v = -1;
        ASSERT_EQ(AudioUnitGetParameter(direct->unit(), ids[i], kAudioUnitScope_Global, 0, &v),
                  noErr);
        EXPECT_EQ(values[i].paramId, ids[i]);
        // Widening a float to a double loses nothing, so exact equality is the right check here.
        EXPECT_EQ(values[i].value, double(v)) << "parameter " << ids[i];
    }
    // Pins the changed value itself. Without it the test would also pass if both sides had ignored
    // the state and stayed at their defaults.
    EXPECT_EQ(values[0].value, 0.75);
}

TEST_F(RackAuTest, CocoaViewOpensTheRackView) {
    auto unit = open(kInstrument);
    ASSERT_TRUE(unit);
    AudioUnitCocoaViewInfo info{};
    // Eight bytes hold the bundle's address but not the class name after it. For this property a
    // short buffer is answered with kAudioUnitErr_InvalidScope, unlike latency, which answers with
    // kAudioUnitErr_InvalidPropertyValue.
    UInt32 size = 8;
    EXPECT_EQ(AudioUnitGetProperty(unit->unit(), kAudioUnitProperty_CocoaUI, 0, 0, &info, &size),
              kAudioUnitErr_InvalidScope);
    ASSERT_EQ(unit->get(kAudioUnitProperty_CocoaUI, info), noErr);
    // Both references in the answer belong to the caller, and these wrappers release them.
    CFRef<CFURLRef> url(info.mCocoaAUViewBundleLocation);
    CFRef<CFStringRef> name(info.mCocoaAUViewClass[0]);
    EXPECT_EQ(cf::toStdString(name.get()), "KLRackAUFactory_0000000000000000");
    CFRef<CFStringRef> path(CFURLCopyFileSystemPath(url.get(), kCFURLPOSIXPathStyle));
    // The view has to come from the bundle the component was opened from, here the copy in the
    // temporary home folder.
    EXPECT_EQ(cf::toStdString(path.get()), bundle);
    daw::DawWindow window;
    ASSERT_TRUE(unit->openEditor(window));
    cocoa::NSView* view = unit->editorView();
    // The size of the rack's view while nothing is loaded. It changes once a hosted editor is
    // docked.
    EXPECT_EQ(view->frame().size, cocoa::NSMakeSize(680, 460));
    EXPECT_TRUE(test::findLabel(view, "RACK"));
    EXPECT_TRUE(test::findButton(view, "Load Plug-In"));
    // Closed while the window is still alive, since the window is a local that goes away at the
    // end of the test.
    unit->closeEditor();
}

// The DAW inserts the instrument rack, opens its view, picks the Audio Unit synth from the
// picker and plays it; its editor docks in the rack view with the header above.
TEST_F(RackAuTest, PickerLoadsAnAudioUnitThatSounds) {
    // Installed before the rack's view opens, so that the picker can find it. The same folder also
    // holds the rack's own bundle, which makes the single row expected below a real check.
    test::copyTree(test::fixturePath(fau::kSynthBundle),
                   userComponentsFolder() + "/" + fau::kSynthBundle);
    auto unit = open(kInstrument);
    ASSERT_TRUE(unit);
    ASSERT_EQ(unit->setUp(44100, 512, 0, 2), noErr);
    ASSERT_EQ(unit->initialize(), noErr);
    unit->listen({kAudioUnitProperty_PresentPreset});
    daw::DawWindow window;
    ASSERT_TRUE(unit->openEditor(window));
    cocoa::NSView* view = unit->editorView();
    auto* table = test::findView<cocoa::NSTableView>(view);
    ASSERT_TRUE(table);
    ASSERT_EQ(table->numberOfRows(), 1); // the rack itself is never listed
    ASSERT_TRUE(test::findLabel(view, "1 of 1 Intel x86_64 plugins"));
    EXPECT_TRUE(window.clickButton("Load Plug-In"));
    // Runs the work left on the main queue by the click. The sizes, labels and button below are
    // checked only after it.
    desktop.drainMainQueue();

    // The synth's 420 x 260 editor under the header: a rack view of 580 x 298.
    EXPECT_EQ(view->frame().size, cocoa::NSMakeSize(580, 298));
    // The window's area must follow the view. The height is the editor's 260 plus 38 for the
    // header, while the width is 580 and not 420, so the view is wider than the editor in it.
    EXPECT_EQ(window.editorArea()->frame().size, cocoa::NSMakeSize(580, 298));
    EXPECT_TRUE(test::findLabel(view, "AU"));
    // The escaped bytes are a bullet character in UTF-8, written out so that the source text stays
    // plain ASCII.
    EXPECT_TRUE(test::findLabel(view, "Fixture Synth  \xE2\x80\xA2  Rosetta x86_64"));
    EXPECT_TRUE(test::isShown(test::findButton(view, "Switch Plug-In")));
    // At least one note is required and not an exact number, because the check is only that the
    // DAW learns of the new name.
    EXPECT_GE(unit->noteCount(kAudioUnitProperty_PresentPreset), 1u);
    AUPreset preset{};
    ASSERT_EQ(unit->get(kAudioUnitProperty_PresentPreset, preset), noErr);
    EXPECT_EQ(cf::toStdString(preset.presetName), "Fixture Synth");
    CFRelease(preset.presetName);

    unit->layOutBuffers(512, 0, 2);
    ASSERT_EQ(unit->midi(0x90, 69, 127), noErr);
    ASSERT_EQ(unit->render(512, 0), noErr);
    float energy = 0;
    // The energy of both channels is added up, so the test does not depend on which of them
    // carries the sound.
    for (const auto& channel : unit->outputs) {
        for (float v : channel) {
            energy += v * v;
        }
    }
    EXPECT_GT(energy, 0.f);
    unit->closeEditor();
}

} // namespace
} // namespace kelvarine
