// MIDI through KelvarineHost in "vst2" mode with the fixture tone instrument: raw MIDI in (and
// nothing else), the echo out, more output than a block holds, MIDI sent from the plug-in's own
// thread (only ever written inside a block's window), and more outputs than the region has.
#include "tests/host/vst2/hosting_support.h"

#include <chrono>
#include <cstring>
#include <set>
#include <thread>

namespace {

using namespace kelvarine;
using namespace kelvarine::test;
using namespace kelvarine::test::vst2host;
using namespace kelvarine::fixtures::vst2;

using Vst2Midi = Vst2HostTest;

AudioBlock silentBlock(int32_t frames) {
    AudioBlock b;
    b.numSamples = frames;
    b.sampleRate = 48000;
    b.outputFill = 3.0;
    return b;
}

float expectedTone(int note, int velocity, int64_t sinceOn, int channel) {
    return toneVoiceSample(note, velocity, 1.0f, sinceOn) * toneChannelGain(channel);
}

// Only raw MIDI (kind 5) reaches the plug-in, at its frame; the echo carries every field back.
TEST_F(Vst2Midi, RawMidiReachesThePluginAndComesBackAsItsEcho) {
    ASSERT_TRUE(launchFixture(kToneBundle));
    startProcessing();
    AudioBlock block = silentBlock(256);
    for (int32_t kind = 0; kind <= 4; ++kind) {
        BridgeEvent e = rawMidi(0, 0x90, uint8_t(70 + kind), 127);
        e.kind = kind;
        block.events.push_back(e);
    }
    block.events.push_back(rawMidi(10, 0x90, 60, 100, 0x11, 0x0001));
    const BlockResult r = host.runBlock(block);
    ASSERT_TRUE(r.done());
    for (int c = 0; c < kToneOutputs; ++c) {
        for (int i = 0; i < 256; ++i) {
            const double want = i < 10 ? 0.0 : expectedTone(60, 100, i - 10, c);
            ASSERT_EQ(r.outputs[std::size_t(c)][std::size_t(i)], want) << c << " " << i;
        }
    }
    ASSERT_EQ(r.events.size(), 1u);
    const BridgeEvent& echo = r.events[0];
    EXPECT_EQ(echo.kind, kEventRawMidi);
    EXPECT_EQ(echo.sampleOffset, 10);
    EXPECT_EQ(echo.flags, 0x0001);
    EXPECT_EQ(echo.midi0, 0x90);
    EXPECT_EQ(echo.midi1, 60);
    EXPECT_EQ(echo.midi2, 100);
    EXPECT_EQ(echo.midi3, 0x11);
    EXPECT_EQ(echo.bus, 0);
    EXPECT_EQ(echo.channel, 0);
    EXPECT_EQ(echo.dataSize, 0u);

    // The voice goes on in the next block; without new MIDI the output list is empty.
    const BlockResult next = host.runBlock(silentBlock(64));
    ASSERT_TRUE(next.done());
    EXPECT_EQ(next.outputs[0][0], expectedTone(60, 100, 246, 0));
    EXPECT_TRUE(next.events.empty());
}

TEST_F(Vst2Midi, MoreOutputThanABlockHoldsIsCutAt1024) {
    ASSERT_TRUE(launchFixture(kToneBundle));
    startProcessing();
    AudioBlock block = silentBlock(64);
    block.events.push_back(rawMidi(3, 0xB0, kToneBurstController, 1));
    const BlockResult r = host.runBlock(block);
    ASSERT_TRUE(r.done());
    ASSERT_EQ(r.events.size(), std::size_t(kMaxEvents));
    EXPECT_EQ(r.events[0].midi1, kToneBurstController);
    EXPECT_EQ(r.events[0].sampleOffset, 3);
    for (int i = 1; i < kMaxEvents; ++i) {
        ASSERT_EQ(r.events[std::size_t(i)].midi1, kToneBurstEventController);
        ASSERT_EQ(r.events[std::size_t(i)].midi2, (i - 1) % 128);
    }
    EXPECT_EQ(host.header()->numOutputEvents, kMaxEvents);
}

// The plug-in's own thread sends MIDI about once a millisecond. Whatever lands, lands inside a
// block: between blocks (while the plug-in side owns the region) the host writes nothing.
// Bursts are repeated (a few at most) until some event has landed in a block.
TEST_F(Vst2Midi, MidiFromAnotherThreadOnlyLandsInsideABlock) {
    ASSERT_TRUE(launchFixture(kToneBundle));
    startProcessing();
    constexpr int kSent = 127;
    BridgeShmHeader* h = host.header();
    std::size_t landed = 0;
    int rounds = 0;
    for (int burst = 1; burst <= 5 && landed == 0; ++burst) {
        AudioBlock trigger = silentBlock(64);
        trigger.events.push_back(rawMidi(0, 0xB0, kToneThreadController, kSent));
        ASSERT_TRUE(host.runBlock(trigger).done());
        std::vector<int> received;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (notes("threadSent").size() < std::size_t(burst) &&
               std::chrono::steady_clock::now() < deadline) {
            AudioBlock block = silentBlock(8192);
            block.outputFill.reset();
            block.outputSlots = 1;
            const BlockResult r = host.runBlock(block);
            ASSERT_TRUE(r.done());
            ++rounds;
            for (const BridgeEvent& e : r.events) {
                ASSERT_EQ(e.kind, kEventRawMidi);
                ASSERT_EQ(e.midi0, 0xB0);
                ASSERT_EQ(e.midi1, kToneThreadEventController);
                received.push_back(e.midi2);
            }
            if (rounds % 8 == 0) {
                // Between blocks: the region's output list must not change under us.
                const int32_t count = h->numOutputEvents;
                std::vector<uint8_t> before(
                    reinterpret_cast<uint8_t*>(h->outputEvents),
                    reinterpret_cast<uint8_t*>(h->outputEvents + kMaxEvents));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                ASSERT_EQ(h->numOutputEvents, count);
                ASSERT_EQ(std::memcmp(before.data(), h->outputEvents, before.size()), 0);
            }
        }
        ASSERT_EQ(notes("threadSent").size(), std::size_t(burst));
        // Each event at most once, in the order sent, never more than were sent.
        ASSERT_LE(received.size(), std::size_t(kSent));
        for (std::size_t i = 1; i < received.size(); ++i) {
            ASSERT_LT(received[i - 1], received[i]);
        }
        landed += received.size();
    }
    EXPECT_GT(landed, 0u) << "no event landed in " << rounds << " blocks";
    EXPECT_EQ(exitCodeOf(host.shutdown()), 0);
}

// 40 outputs: the first 32 go to the region's slots, the rest to the host's scratch buffer.
TEST_F(Vst2Midi, MoreOutputsThanSlots) {
    ASSERT_TRUE(launchFixture(kToneWideBundle));
    EXPECT_EQ(init.numOutputs, kToneWideOutputs);
    startProcessing();
    for (int round = 0; round < 3; ++round) {
        AudioBlock block = silentBlock(128);
        if (round == 0) {
            block.events.push_back(rawMidi(0, 0x90, 64, 64));
        }
        const BlockResult r = host.runBlock(block);
        ASSERT_TRUE(r.done());
        for (int c = 0; c < kMaxChannels; ++c) {
            for (int i = 0; i < 128; ++i) {
                ASSERT_EQ(r.outputs[std::size_t(c)][std::size_t(i)],
                          expectedTone(64, 64, int64_t(round) * 128 + i, c))
                    << round << " " << c << " " << i;
            }
        }
    }
}

} // namespace
