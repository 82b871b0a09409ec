// The events waiting between two blocks: in their order, at most kMaxEvents (the rest dropped),
// taken once per block either aside for a block's pieces or straight into a block's header,
// from several delivering threads, nothing allocated after construction, and a block never
// waiting for a thread that is delivering.
#include "plugins/common/block_event_queue.h"

#include "tests/support/allocation_probe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace kelvarine {
namespace {

bool pushMidi(BlockEventQueue& q, int32_t offset, uint8_t note) {
    return q.push([&](BridgeEvent& e) {
        EXPECT_EQ(e.kind, 0); // a zeroed slot
        e.kind = kEventRawMidi;
        e.sampleOffset = offset;
        e.midi1 = note;
    });
}

TEST(BlockEventQueue, EventsWaitInOrderUpToABlocksRoomAndAreTakenOnce) {
    auto q = std::make_unique<BlockEventQueue>();
    std::vector<BridgeEvent> header(kMaxEvents);
    {
        test::AllocationProbe probe;
        for (int i = 0; i < kMaxEvents; ++i) {
            ASSERT_TRUE(pushMidi(*q, i, uint8_t(i % 128)));
        }
        bool called = false;
        EXPECT_FALSE(q->push([&](BridgeEvent&) { called = true; })); // full: dropped
        EXPECT_FALSE(called);

        ASSERT_EQ(q->take(), kMaxEvents);
        EXPECT_EQ(q->taken()[0].sampleOffset, 0);
        EXPECT_EQ(q->taken()[kMaxEvents - 1].sampleOffset, kMaxEvents - 1);
        EXPECT_EQ(q->take(), 0); // emptied

        ASSERT_TRUE(pushMidi(*q, 7, 60));
        ASSERT_TRUE(pushMidi(*q, 3, 61));
        ASSERT_EQ(q->takeInto(header.data()), 2);
        EXPECT_EQ(header[0].sampleOffset, 7);
        EXPECT_EQ(header[1].midi1, 61);
        EXPECT_EQ(q->takeInto(header.data()), 0);
        EXPECT_EQ(probe.largest(), 0u);
    }
}

TEST(BlockEventQueue, SeveralThreadsDeliverWhileBlocksTake) {
    auto q = std::make_unique<BlockEventQueue>();
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&q, t] {
            for (int i = 0; i < kEach; ++i) {
                while (!pushMidi(*q, i, uint8_t(t))) {
                    std::this_thread::yield();
                }
            }
        });
    }
    std::vector<int> last(kThreads, -1);
    int seen = 0;
    while (seen < kThreads * kEach) {
        const int32_t n = q->take();
        for (int32_t i = 0; i < n; ++i) {
            const BridgeEvent& e = q->taken()[i];
            EXPECT_GT(e.sampleOffset, last[e.midi1]); // each thread's events in its order
            last[e.midi1] = e.sampleOffset;
        }
        seen += n;
    }
    for (auto& s : senders) {
        s.join();
    }
    EXPECT_EQ(q->take(), 0);
}

// A DAW thread held up while it delivers an event (preempted, say) holds the queue: the block
// takes nothing and goes on; the events wait for the next block, in their order.
TEST(BlockEventQueue, ABlockNeverWaitsForAThreadThatIsDelivering) {
    auto q = std::make_unique<BlockEventQueue>();
    ASSERT_TRUE(pushMidi(*q, 1, 60));
    std::atomic<bool> inside{false}, blockDone{false};
    std::thread daw([&] {
        q->push([&](BridgeEvent& e) {
            e.kind = kEventRawMidi;
            e.sampleOffset = 2;
            inside = true;
            // Held until the block has run, or for long enough to show a block that waited.
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (!blockDone.load() && std::chrono::steady_clock::now() < giveUp) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    });
    while (!inside.load()) {
        std::this_thread::yield();
    }
    std::vector<BridgeEvent> header(kMaxEvents);
    const int32_t taken = q->take();
    const int32_t takenInto = q->takeInto(header.data());
    blockDone = true;
    daw.join();
    EXPECT_EQ(taken, 0);
    EXPECT_EQ(takenInto, 0);
    ASSERT_EQ(q->take(), 2); // the next block has both
    EXPECT_EQ(q->taken()[0].sampleOffset, 1);
    EXPECT_EQ(q->taken()[1].sampleOffset, 2);
}

} // namespace
} // namespace kelvarine
