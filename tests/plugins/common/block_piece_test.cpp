// DAW blocks in pieces of at most the region's frames: the pieces of blocks of every size, the
// piece each event or point goes with, the events a piece carries and the transport of a later
// piece.
#include "plugins/common/block_piece.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace kelvarine {
namespace {

std::vector<std::pair<int32_t, int32_t>> piecesOf(int32_t total) {
    std::vector<std::pair<int32_t, int32_t>> got;
    EXPECT_TRUE(forEachPiece(total, [&](const BlockPiece& p) {
        EXPECT_EQ(p.total, std::max(total, 0));
        got.emplace_back(p.start, p.frames);
        return true;
    }));
    return got;
}

TEST(BlockPiece, BlocksOfEverySizeGoInPiecesOfAtMostTheRegionsFrames) {
    using Pieces = std::vector<std::pair<int32_t, int32_t>>;
    const struct {
        int32_t total;
        Pieces want;
    } cases[] = {
        {-5, {{0, 0}}},
        {0, {{0, 0}}},
        {1, {{0, 1}}},
        {kMaxBlockFrames, {{0, kMaxBlockFrames}}},
        {kMaxBlockFrames + 1, {{0, kMaxBlockFrames}, {kMaxBlockFrames, 1}}},
        {20000, {{0, 8192}, {8192, 8192}, {16384, 3616}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(piecesOf(c.total), c.want) << c.total;
    }

    // A piece that fails ends the block.
    int runs = 0;
    EXPECT_FALSE(forEachPiece(20000, [&](const BlockPiece&) { return ++runs < 2; }));
    EXPECT_EQ(runs, 2);
}

TEST(BlockPiece, EventsGoWithThePieceTheyFallInRelativeToIt) {
    const BlockPiece first{0, 8192, 10000};
    const BlockPiece second{8192, 1808, 10000};
    const BlockPiece whole{0, 100, 100};
    const struct {
        int32_t offset;
        bool inFirst;
        bool inSecond;
    } cases[] = {{-3, true, false},        {0, true, false},        {8191, true, false},
                 {8192, false, true},      {9999, false, true},     {10000, false, true},
                 {INT32_MAX, false, true}, {INT32_MIN, true, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(first.holds(c.offset), c.inFirst) << c.offset;
        EXPECT_EQ(second.holds(c.offset), c.inSecond) << c.offset;
        EXPECT_TRUE(whole.holds(c.offset)) << c.offset; // one piece holds everything
    }

    std::vector<BridgeEvent> events(3);
    events[0].sampleOffset = 10;
    events[1].sampleOffset = 9000;
    events[1].midi1 = 64;
    events[2].sampleOffset = 8192;
    std::vector<BridgeEvent> out(kMaxEvents);
    ASSERT_EQ(second.copyEvents(events.data(), 3, out.data()), 2);
    EXPECT_EQ(out[0].sampleOffset, 808);
    EXPECT_EQ(out[0].midi1, 64);
    EXPECT_EQ(out[1].sampleOffset, 0);
    ASSERT_EQ(first.copyEvents(events.data(), 3, out.data()), 1);
    EXPECT_EQ(out[0].sampleOffset, 10);
    EXPECT_EQ(first.copyEvents(events.data(), -1, out.data()), 0);

    // More than a block carries: kMaxEvents.
    std::vector<BridgeEvent> many(kMaxEvents + 10);
    EXPECT_EQ(whole.copyEvents(many.data(), int32_t(many.size()), out.data()), kMaxEvents);
}

TEST(BlockPiece, ALaterPieceCarriesTheTransportOfItsFirstFrame) {
    BridgeProcessContext block{};
    block.sampleRate = 48000;
    block.tempo = 120;
    block.projectTimeSamples = 1000;
    block.continuousTimeSamples = 5;
    block.projectTimeMusic = 2;
    block.systemTime = 77;
    block.state = kTransportPlaying | kTransportTempoValid;

    const BridgeProcessContext same = BlockPiece{0, 8192, 20000}.transport(block);
    EXPECT_EQ(same.projectTimeSamples, 1000);
    EXPECT_EQ(same.projectTimeMusic, 2);

    const BridgeProcessContext later = BlockPiece{24000, 8192, 40000}.transport(block);
    EXPECT_EQ(later.projectTimeSamples, 25000);
    EXPECT_EQ(later.continuousTimeSamples, 24005);
    EXPECT_DOUBLE_EQ(later.projectTimeMusic, 3); // half a second at 120 beats a minute
    EXPECT_EQ(later.systemTime, 77);

    // Without a valid tempo the musical position stays; positions stop at the largest.
    block.state = kTransportPlaying;
    block.projectTimeSamples = INT64_MAX - 10;
    const BridgeProcessContext end = BlockPiece{8192, 100, 8292}.transport(block);
    EXPECT_EQ(end.projectTimeMusic, 2);
    EXPECT_EQ(end.projectTimeSamples, INT64_MAX);
}

} // namespace
} // namespace kelvarine
