// The parameter changes waiting for a block: in their order while they fit one block, then
// coalesced to the newest value of each parameter; more parameters than one block carries
// spread over the next blocks, dropped changes, the list read again, and no allocation on the
// audio thread's side.
#include "plugins/common/param_change_table.h"

#include "tests/support/allocation_probe.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kelvarine {
namespace {

std::vector<BridgeParamChange> takeAll(ParamChangeTable& t, int32_t max = kMaxParamChanges) {
    std::vector<BridgeParamChange> out(size_t(std::max(max, 0)));
    out.resize(size_t(t.take(out.data(), max)));
    return out;
}

TEST(ParamChangeTable, ChangesThatFitABlockKeepTheirOrderOffsetsAndRepeats) {
    ParamChangeTable t(4);
    t.reset(8);
    EXPECT_TRUE(t.mark(5, 105, 0, 1.0));
    EXPECT_TRUE(t.mark(2, 102, 3, 0.25));
    EXPECT_TRUE(t.mark(5, 105, 7, 2.0));
    EXPECT_FALSE(t.mark(8, 108, 0, 1.0)); // beyond the parameters
    EXPECT_EQ(t.pending(), 3u);
    const auto taken = takeAll(t);
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[0].paramId, 105u);
    EXPECT_EQ(taken[0].value, 1.0);
    EXPECT_EQ(taken[1].paramId, 102u);
    EXPECT_EQ(taken[1].sampleOffset, 3);
    EXPECT_EQ(taken[2].paramId, 105u);
    EXPECT_EQ(taken[2].sampleOffset, 7);
    EXPECT_EQ(taken[2].value, 2.0);
    EXPECT_EQ(t.pending(), 0u);
    EXPECT_TRUE(takeAll(t).empty());
}

TEST(ParamChangeTable, BeyondOneBlockEachParameterKeepsOnlyItsNewestChange) {
    ParamChangeTable t;
    t.reset(8);
    for (int i = 0; i < 10000; ++i) {
        t.mark(5, 105, i % 64, double(i));
    }
    t.mark(2, 102, 3, 0.25); // after the coalescing: waits in order again
    t.mark(5, 105, 9, 0.75); // parameter 5 waits coalesced: replaced there
    EXPECT_EQ(t.pending(), 2u);
    const auto taken = takeAll(t);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].paramId, 102u);
    EXPECT_EQ(taken[1].paramId, 105u);
    EXPECT_EQ(taken[1].sampleOffset, 9);
    EXPECT_EQ(taken[1].value, 0.75);
    // Once taken, parameter 5 waits in order again.
    t.mark(5, 105, 0, 0.1);
    t.mark(5, 105, 0, 0.2);
    EXPECT_EQ(takeAll(t).size(), 2u);
}

TEST(ParamChangeTable, MoreParametersThanABlockCarriesWaitForTheNextBlocks) {
    const size_t count = size_t(kMaxParamChanges) * 2 + 100;
    ParamChangeTable t;
    t.reset(count);
    for (size_t i = 0; i < count; ++i) {
        t.mark(i, uint32_t(i), 0, 1.0);
    }
    t.mark(0, 0, 0, 2.0); // changed again while waiting: still one change, the newest
    EXPECT_EQ(t.pending(), count);
    std::vector<BridgeParamChange> block(kMaxParamChanges);
    std::vector<int> times(count, 0);
    for (int b = 0; b < 3; ++b) {
        const int32_t n = t.take(block.data(), kMaxParamChanges);
        EXPECT_EQ(n, b < 2 ? kMaxParamChanges : 100);
        for (int32_t k = 0; k < n; ++k) {
            const BridgeParamChange& c = block[size_t(k)];
            ASSERT_LT(c.paramId, count);
            ++times[c.paramId];
            EXPECT_EQ(c.value, c.paramId == 0 ? 2.0 : 1.0);
        }
    }
    EXPECT_EQ(times, std::vector<int>(count, 1)); // every parameter once
    EXPECT_EQ(t.pending(), 0u);
}

TEST(ParamChangeTable, DroppedChangesLeaveAndAChangeAfterThemCountsAgain) {
    for (bool coalesced : {false, true}) {
        SCOPED_TRACE(coalesced ? "coalesced" : "in order");
        ParamChangeTable t(2);
        t.reset(4);
        t.mark(1, 11, 0, 0.1);
        t.mark(1, 11, 0, 0.15);
        if (coalesced) {
            t.mark(1, 11, 0, 0.19); // the third change coalesces the waiting ones
        }
        t.mark(3, 13, 0, 0.3);
        EXPECT_TRUE(t.waits(1));
        t.cancel(1);
        t.cancel(2); // nothing waiting there
        t.cancel(9); // beyond the parameters
        EXPECT_FALSE(t.waits(1));
        EXPECT_FALSE(t.waits(2));
        EXPECT_FALSE(t.waits(9));
        EXPECT_TRUE(t.waits(3));
        EXPECT_EQ(t.pending(), 1u);
        auto taken = takeAll(t);
        ASSERT_EQ(taken.size(), 1u);
        EXPECT_EQ(taken[0].paramId, 13u);
        // Dropped, then changed again before a block: waiting once, with the new value.
        t.mark(1, 11, 0, 0.5);
        t.cancel(1);
        t.mark(1, 11, 0, 0.6);
        EXPECT_EQ(t.pending(), 1u);
        taken = takeAll(t);
        ASSERT_EQ(taken.size(), 1u);
        EXPECT_EQ(taken[0].value, 0.6);
        EXPECT_TRUE(takeAll(t).empty());
        EXPECT_FALSE(t.waits(1)); // taken
    }
}

TEST(ParamChangeTable, ReadingTheListAgainKeepsTheChangesOfParametersThatRemain) {
    ParamChangeTable t;
    t.reset(3);
    t.mark(2, 30, 4, 0.3); // id 30 at index 2
    t.mark(0, 10, 0, 0.1); // id 10 at index 0
    t.mark(1, 20, 0, 0.2); // id 20 leaves the list
    // The new list: id 10 at index 3, id 30 at index 0, no id 20.
    t.reindex(4, [](uint32_t id) -> std::optional<size_t> {
        if (id == 10) {
            return 3;
        }
        if (id == 30) {
            return 0;
        }
        return std::nullopt;
    });
    EXPECT_EQ(t.size(), 4u);
    EXPECT_EQ(t.pending(), 2u);
    const auto taken = takeAll(t);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].paramId, 30u);
    EXPECT_EQ(taken[0].sampleOffset, 4);
    EXPECT_EQ(taken[1].paramId, 10u);
    // Indices follow the new list: a later change of id 10 is cancelled at index 3.
    t.mark(3, 10, 0, 0.9);
    EXPECT_EQ(t.waiting().front().value, 0.9);
    t.cancel(3);
    EXPECT_EQ(t.pending(), 0u);
}

TEST(ParamChangeTable, MarkingCancellingAndTakingAllocateNothing) {
    ParamChangeTable t;
    t.reset(5000);
    std::vector<BridgeParamChange> block(kMaxParamChanges);
    test::AllocationProbe probe;
    for (int round = 0; round < 3; ++round) {
        for (size_t i = 0; i < 5000; ++i) {
            t.mark(i, uint32_t(i), 0, double(round));
        }
        t.cancel(7);
        while (t.take(block.data(), kMaxParamChanges) > 0) {
        }
    }
    EXPECT_EQ(probe.largest(), 0u); // nothing allocated at all
}

// A block takes the waiting changes only while no other thread holds the owner's parameter lock;
// otherwise they wait, untouched, for the next block.
TEST(ParamChangeTable, ABlockTakesTheChangesOnlyWhenTheOwnersLockIsFree) {
    ParamChangeTable t(4);
    t.reset(8);
    std::mutex ownerLock;
    ASSERT_TRUE(t.mark(3, 103, 0, 0.5));
    std::vector<BridgeParamChange> out(4);
    {
        std::lock_guard<std::mutex> held(ownerLock);
        std::thread block([&] { EXPECT_EQ(t.takeForBlock(ownerLock, out.data(), 4), 0); });
        block.join();
        EXPECT_EQ(t.pending(), 1u);
    }
    ASSERT_EQ(t.takeForBlock(ownerLock, out.data(), 4), 1);
    EXPECT_EQ(out[0].paramId, 103u);
    EXPECT_EQ(t.pending(), 0u);
    EXPECT_TRUE(ownerLock.try_lock()); // left free
    ownerLock.unlock();
}

} // namespace
} // namespace kelvarine
