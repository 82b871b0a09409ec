// The stand-in DAW's VST 2 side against the fixture plug-ins: loading by bundle path, what the
// plug-in asks the host, MIDI and blocks (replacing and accumulating), chunks and the editor.
#include "tests/daw/daw_desktop.h"
#include "tests/daw/vst2_daw_plugin.h"
#include "tests/fixtures/vst2/fixture_ids.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace kelvarine::daw {
namespace {

namespace fx = fixtures::vst2;

TEST(Vst2Daw, LoadsAndRejectsBundles) {
    std::string error;
    EXPECT_FALSE(Vst2DawPlugin::load(test::fixturePath("Missing.vst"), error));
    EXPECT_FALSE(error.empty());
    // Emptied so that the next check sees the text of the second failure, not what the first one
    // left.
    error.clear();
    EXPECT_FALSE(Vst2DawPlugin::load(test::fixturePath(fx::kNoEntryBundle), error));
    EXPECT_FALSE(error.empty());
    auto p = Vst2DawPlugin::load(test::fixturePath(fx::kGainBundle), error);
    ASSERT_TRUE(p) << error;
    EXPECT_EQ(p->effect()->uniqueID, fx::kGainUniqueId);
    EXPECT_EQ(p->callCount(audioMasterVersion), 1u); // asked from inside the entry point
    p->open(48000, 256);
    EXPECT_GE(p->callCount(audioMasterGetSampleRate), 1u);
    EXPECT_EQ(p->text(effGetEffectName, kVstMaxEffectNameLen), fx::kGainEffectName);
}

TEST(Vst2Daw, InstrumentBlocksWithMidi) {
    std::string error;
    auto p = Vst2DawPlugin::load(test::fixturePath(fx::kToneBundle), error);
    ASSERT_TRUE(p) << error;
    p->open(44100, 128);
    p->layOutBuffers(128);
    // With no inputs, process hands the plug-in a null input array.
    EXPECT_EQ(p->inputs.size(), 0u);
    ASSERT_EQ(p->outputs.size(), 2u);
    // A note-on for note 64 with velocity 100, placed at frame 4: frame 3 must still be silent and
    // frame 4 must hold the voice's sample 0.
    p->queueMidi(4, 0x90, 64, 100);
    p->process(128);
    EXPECT_EQ(p->outputs[0][3], 0.f);
    EXPECT_FLOAT_EQ(p->outputs[0][4], fx::toneVoiceSample(64, 100, 1.0f, 0));
    // Filling the outputs with 1 tells adding from replacing: a plug-in that overwrote them would
    // lose the 1.
    for (auto& c : p->outputs) {
        std::fill(c.begin(), c.end(), 1.0f);
    }
    p->process(128, true);
    // The first block played 128 - 4 = 124 samples of the voice, numbers 0 to 123, so this block
    // starts with number 124 on top of the 1.
    EXPECT_FLOAT_EQ(p->outputs[0][0], 1.0f + fx::toneVoiceSample(64, 100, 1.0f, 124));
}

TEST(Vst2Daw, ChunksAndEditor) {
    DawDesktop desktop;
    std::string error;
    auto p = Vst2DawPlugin::load(test::fixturePath(fx::kGainBundle), error);
    ASSERT_TRUE(p) << error;
    p->open();
    const std::vector<uint8_t> chunk = p->getChunk();
    ASSERT_EQ(chunk.size(), fx::kChunkHeaderSize + fx::kChunkDefaultExtra);
    EXPECT_EQ(p->setChunk(chunk), 1);
    // Three bytes are no valid chunk for this plug-in, and setChunk hands its refusal back as 0.
    EXPECT_EQ(p->setChunk({1, 2, 3}), 0);
    const ERect rect = p->editorRect();
    EXPECT_EQ(rect.right - rect.left, fx::kGainEditorWidth);
    DawWindow window;
    EXPECT_TRUE(p->openEditor(window));
    EXPECT_EQ(window.editorArea()->frame().size,
              cocoa::NSMakeSize(fx::kGainEditorWidth, fx::kGainEditorHeight));
    // The plug-in asks for another size: the DAW fits its editor area.
    p->effect()->setParameter(p->effect(), fx::kGainParamAction,
                              fx::actionValue(fx::kActionSizeWindow));
    // The plug-in calls the host back from inside setParameter on this thread, so the request is
    // already recorded and carried out, with no queue to run.
    EXPECT_EQ(p->callCount(audioMasterSizeWindow), 1u);
    EXPECT_EQ(window.editorArea()->frame().size,
              cocoa::NSMakeSize(fx::kGainResizedWidth, fx::kGainResizedHeight));
    p->idle();
    // The window is declared after the plug-in and so is destroyed first; the editor has to be
    // closed while its parent view still exists.
    p->closeEditor();
    p->close();
    EXPECT_EQ(p->effect(), nullptr);
}

} // namespace
} // namespace kelvarine::daw
