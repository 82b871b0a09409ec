// The Audio Unit wrapper through the stand-in DAW, the real KelvarineHost and the fixture gain
// effect: Open starts the host, the description comes from it, formats, parameters and
// initialisation reach it, blocks render through it with paired render notifications, the
// class info moves from one instance to another, and a killed host gives silent renders
// flagged silent.
#include "tests/plugins/au/wrapper_support.h"

#include <cmath>
#include <cstring>
#include <signal.h>

namespace kelvarine::test {
namespace {

constexpr AudioUnitPropertyID kPrivateInstance = 0x6B6C4155; // 'klAU'

TEST(AuWrapper, OpenStartsTheHostAndTheDescriptionComesFromIt) {
    auto u = openGain();
    ASSERT_TRUE(u);
    ASSERT_EQ(hostChildren().size(), 1u);
    const auto args = commandLineOf(hostChildren()[0]);
    ASSERT_EQ(args.size(), 9u);
    EXPECT_EQ(args[5], "au");
    EXPECT_EQ(args[7], "61756678_4b4c6678_4b656c76");
    UInt32 count = 0;
    ASSERT_EQ(u->get(kAudioUnitProperty_ElementCount, count, kAudioUnitScope_Output), noErr);
    EXPECT_EQ(count, 1u);
    AudioStreamBasicDescription f{};
    ASSERT_EQ(u->get(kAudioUnitProperty_StreamFormat, f, kAudioUnitScope_Output), noErr);
    EXPECT_EQ(f.mFormatID, kAudioFormatLinearPCM);
    EXPECT_EQ(f.mFormatFlags, 0x29u);
    EXPECT_GT(f.mChannelsPerFrame, 0u);
    EXPECT_EQ(u->get(kAudioUnitProperty_StreamFormat, f, kAudioUnitScope_Global),
              kAudioUnitErr_InvalidScope);
    EXPECT_EQ(u->get(kAudioUnitProperty_StreamFormat, f, kAudioUnitScope_Output, 3),
              kAudioUnitErr_InvalidElement);
    // A format without a positive sample rate is refused here, the bus's format as it was.
    for (Float64 rate : {0.0, -48000.0, std::nan("")}) {
        AudioStreamBasicDescription wrong = f;
        wrong.mSampleRate = rate;
        EXPECT_EQ(u->set(kAudioUnitProperty_StreamFormat, wrong, kAudioUnitScope_Output),
                  kAudioUnitErr_FormatNotSupported);
    }
    AudioStreamBasicDescription kept{};
    ASSERT_EQ(u->get(kAudioUnitProperty_StreamFormat, kept, kAudioUnitScope_Output), noErr);
    EXPECT_EQ(kept.mSampleRate, f.mSampleRate);
    // Parameters from the host's list.
    UInt32 size = 0;
    Boolean writable = true;
    ASSERT_EQ(AudioUnitGetPropertyInfo(u->unit(), kAudioUnitProperty_ParameterList,
                                       kAudioUnitScope_Global, 0, &size, &writable),
              noErr);
    EXPECT_FALSE(writable);
    EXPECT_GE(size / 4, 5u);
    AudioUnitParameterInfo info{};
    ASSERT_EQ(
        u->get(kAudioUnitProperty_ParameterInfo, info, kAudioUnitScope_Global, fx::kParamGain),
        noErr);
    EXPECT_STREQ(info.name, "Gain");
    if (info.cfNameString) {
        CFRelease(info.cfNameString);
    }
    if (info.unitName) {
        CFRelease(info.unitName);
    }
    EXPECT_EQ(u->get(kAudioUnitProperty_ParameterInfo, info, kAudioUnitScope_Global, 99),
              kAudioUnitErr_InvalidParameter);
    AudioUnitParameterValue gain = 0;
    ASSERT_EQ(AudioUnitGetParameter(u->unit(), fx::kParamGain, kAudioUnitScope_Global, 0, &gain),
              noErr);
    EXPECT_EQ(gain, fx::kGainDefault);
    // Only the wrapper's own view factory reads the instance.
    void* inst = nullptr;
    EXPECT_EQ(u->get(kPrivateInstance, inst), noErr);
    EXPECT_NE(inst, nullptr);
}

// A render notification that counts pre and post calls.
struct Notes {
    int pre = 0, post = 0;
};
OSStatus countNotes(void* ref, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*, UInt32,
                    UInt32, AudioBufferList*) {
    auto* n = static_cast<Notes*>(ref);
    if (*flags & kAudioUnitRenderAction_PreRender) {
        ++n->pre;
    }
    if (*flags & kAudioUnitRenderAction_PostRender) {
        ++n->post;
    }
    return noErr;
}

TEST(AuWrapper, BlocksRenderThroughTheHostAndAKilledHostGivesFlaggedSilence) {
    auto u = openGain();
    ASSERT_TRUE(u);
    ASSERT_EQ(u->setUp(48000, 512, 2, 2), noErr);
    ASSERT_EQ(u->initialize(), noErr);
    EXPECT_EQ(u->set(kAudioUnitProperty_StreamFormat, au::floatNonInterleavedFormat(48000, 2),
                     kAudioUnitScope_Output),
              kAudioUnitErr_Initialized);
    Notes notes;
    ASSERT_EQ(AudioUnitAddRenderNotify(u->unit(), &countNotes, &notes), noErr);
    ASSERT_EQ(AudioUnitSetParameter(u->unit(), fx::kParamGain, kAudioUnitScope_Global, 0, 0.5f, 0),
              noErr);
    u->layOutBuffers(256, 2, 2);
    for (auto& c : u->inputs) {
        std::fill(c.begin(), c.end(), 0.5f);
    }
    ASSERT_EQ(u->render(256, 0), noErr);
    EXPECT_FLOAT_EQ(u->outputs[0][10], 0.25f); // the queued gain went with the block
    EXPECT_EQ(u->lastFlags() & kAudioUnitRenderAction_OutputIsSilence, 0u);
    // A DAW buffer without memory gets the wrapper's own.
    ASSERT_EQ(u->render(256, 256, true), noErr);
    EXPECT_NE(u->lastBufferList()->mBuffers[0].mData, nullptr);
    EXPECT_EQ(u->render(9000, 512), kAudioUnitErr_TooManyFramesToProcess);

    const auto hosts = hostChildren();
    ASSERT_EQ(hosts.size(), 1u);
    ::kill(hosts[0], SIGKILL);
    ASSERT_TRUE(drainUntil([&] {
        u->render(256, 768);
        return (u->lastFlags() & kAudioUnitRenderAction_OutputIsSilence) != 0;
    }));
    EXPECT_EQ(u->outputs[0][10], 0.0f);
    EXPECT_EQ(notes.pre, notes.post); // every pre-render has its post-render
    EXPECT_GE(notes.pre, 3);
    AudioUnitRemoveRenderNotify(u->unit(), &countNotes, &notes);
}

TEST(AuWrapper, TheClassInfoOfOneInstanceRestoresAnother) {
    auto a = openGain();
    ASSERT_TRUE(a);
    ASSERT_EQ(AudioUnitSetParameter(a->unit(), fx::kParamMix, kAudioUnitScope_Global, 0, 40.0f, 0),
              noErr);
    OSStatus st = -1;
    auto info = a->classInfo(&st);
    ASSERT_EQ(st, noErr);
    ASSERT_TRUE(info);
    auto b = openGain();
    ASSERT_TRUE(b);
    b->listen({kAudioUnitProperty_ClassInfo, kAudioUnitProperty_PresentPreset});
    ASSERT_EQ(b->setClassInfo(info.get()), noErr);
    EXPECT_EQ(b->noteCount(kAudioUnitProperty_ClassInfo), 1u);
    EXPECT_EQ(b->noteCount(kAudioUnitProperty_PresentPreset), 1u);
    auto again = b->classInfo(&st);
    ASSERT_EQ(st, noErr);
    cf::CFRef<CFDataRef> x(CFPropertyListCreateData(nullptr, info.get(),
                                                    kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
    cf::CFRef<CFDataRef> y(CFPropertyListCreateData(nullptr, again.get(),
                                                    kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
    ASSERT_TRUE(x && y);
    EXPECT_EQ(CFDataGetLength(x.get()), CFDataGetLength(y.get()));
    EXPECT_EQ(std::memcmp(CFDataGetBytePtr(x.get()), CFDataGetBytePtr(y.get()),
                          size_t(CFDataGetLength(x.get()))),
              0);
}

} // namespace
} // namespace kelvarine::test
