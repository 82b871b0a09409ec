// The stand-in DAW's Audio Unit side against the fixture units: opening a component of a
// bundle, set-up, input pulled through the render callback, MIDI, the class info, property
// notifications and the Cocoa view in a DAW window.
#include "platform/corefoundation/core_foundation.h"
#include "tests/daw/au_daw_unit.h"
#include "tests/daw/daw_desktop.h"
#include "tests/fixtures/au/fixture_ids.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace kelvarine::daw {
namespace {

namespace fau = fixture::au;

// Drives the fixture effect and the fixture synth through AuDawUnit as a DAW would: open, set up,
// initialize, lay out buffers, then render. The effect gets its sound through the input callback,
// the synth from a MIDI event. Every status that later steps depend on is asserted, so a test
// stops at the first step that fails.
TEST(AuDaw, OpensTheComponentOfTheDescription) {
    std::string error;
    // The effect bundle holds no component of the synth type, so open returns null and has to say
    // why.
    EXPECT_FALSE(AuDawUnit::open(test::fixturePath(fau::kEffectBundle),
                                 {fau::kSynthType, 0, 0, 0, 0}, error));
    EXPECT_FALSE(error.empty());
    // Zero fields match anything: the subtype alone picks the component here.
    auto fx = AuDawUnit::open(test::fixturePath(fau::kEffectBundle),
                              {0, fau::kEffectSubtype, 0, 0, 0}, error);
    ASSERT_TRUE(fx) << error;
    EXPECT_TRUE(fx->hasInputBus());
    AudioComponentDescription d{};
    AudioComponentGetDescription(AudioComponentInstanceGetComponent(fx->unit()), &d);
    EXPECT_EQ(d.componentSubType, fau::kEffectSubtype);
}

TEST(AuDaw, EffectRendersItsPulledInput) {
    std::string error;
    auto fx =
        AuDawUnit::open(test::fixturePath(fau::kEffectBundle),
                        {fau::kEffectType, fau::kEffectSubtype, fau::kManufacturer, 0, 0}, error);
    ASSERT_TRUE(fx) << error;
    // Listening starts before setUp, which sets the stream format on the input and on the output;
    // that is where the two or more notes below come from.
    fx->listen({kAudioUnitProperty_StreamFormat});
    ASSERT_EQ(fx->setUp(48000, 512, 2, 2), noErr);
    EXPECT_GE(fx->noteCount(kAudioUnitProperty_StreamFormat), 2u);
    ASSERT_EQ(fx->initialize(), noErr);
    fx->layOutBuffers(256, 2, 2);
    // A ramp on the second channel alone: sample 100 is 100/256, so swapped channels or shifted
    // samples would be noticed.
    for (size_t i = 0; i < 256; ++i) {
        fx->inputs[1][i] = float(i) / 256;
    }
    ASSERT_EQ(fx->render(256, 0), noErr);
    EXPECT_EQ(fx->inputPulls(), 1u);
    EXPECT_FLOAT_EQ(fx->outputs[1][100], 100.f / 256); // unity gain, full mix
    // Starts as an error, so noErr afterwards must have been written by classInfo.
    OSStatus st = -1;
    auto info = fx->classInfo(&st);
    ASSERT_EQ(st, noErr);
    EXPECT_EQ(CFGetTypeID(info.get()), CFDictionaryGetTypeID());
    EXPECT_EQ(fx->setClassInfo(info.get()), noErr);
}

TEST(AuDaw, InstrumentPlaysMidiAndShowsItsView) {
    DawDesktop desktop;
    std::string error;
    // An empty description takes the first component that the bundle registers.
    auto synth = AuDawUnit::open(test::fixturePath(fau::kSynthBundle), {}, error);
    ASSERT_TRUE(synth) << error;
    EXPECT_FALSE(synth->hasInputBus());
    ASSERT_EQ(synth->setUp(44100, 512, 0, 2), noErr);
    ASSERT_EQ(synth->initialize(), noErr);
    synth->layOutBuffers(128, 0, 2);
    // Note-on for key 69 at full velocity, without an offset, so the tone starts with the first
    // sample of the next render.
    ASSERT_EQ(synth->midi(0x90, 69, 127), noErr);
    ASSERT_EQ(synth->render(128, 0), noErr);
    EXPECT_NEAR(synth->outputs[0][10], fau::toneSample(69, 127, fau::kVolumeDefault, 0, 10, 44100),
                1e-5);
    DawWindow window;
    ASSERT_TRUE(synth->openEditor(window));
    EXPECT_EQ(synth->editorView()->superview(), window.editorArea());
    EXPECT_EQ(window.editorArea()->frame().size,
              cocoa::NSMakeSize(fau::kViewWidth, fau::kViewHeight));
    // The view changes its size: the window follows.
    ASSERT_EQ(AudioUnitSetParameter(synth->unit(), fau::kParamTrigger, kAudioUnitScope_Global, 0,
                                    fau::kTriggerResizeView, 0),
              noErr);
    EXPECT_EQ(window.editorArea()->frame().size,
              cocoa::NSMakeSize(fau::kResizedViewWidth, fau::kResizedViewHeight));
    // Closed while the window still exists, because the frame observer keeps a plain pointer to
    // it.
    synth->closeEditor();
    EXPECT_TRUE(window.editorArea()->subviews().empty());
}

} // namespace
} // namespace kelvarine::daw
