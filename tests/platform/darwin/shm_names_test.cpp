// The process-wide registry of live shared-memory names.
#include "platform/darwin/shm_names.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace kelvarine::darwin {
namespace {

TEST(DarwinShmNames, ANameIsClaimedOnceUntilReleased) {
    // The process id keeps two copies of the test running at the same time from claiming the same
    // string.
    const std::string name = "/kltest_names_" + std::to_string(::getpid());
    EXPECT_FALSE(isShmNameLive(name));
    EXPECT_TRUE(registerShmName(name));
    EXPECT_TRUE(isShmNameLive(name));
    EXPECT_FALSE(registerShmName(name));
    unregisterShmName(name);
    EXPECT_FALSE(isShmNameLive(name));
    unregisterShmName(name); // releasing again does nothing
    EXPECT_TRUE(registerShmName(name));
    unregisterShmName(name);
}

TEST(DarwinShmNames, ConcurrentClaimsOfOneNameHaveOneWinner) {
    const std::string name = "/kltest_race_" + std::to_string(::getpid());
    for (int round = 0; round < 200; ++round) {
        std::atomic<int> winners{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                // All four threads spin here until the last one exists, so their claims start
                // close together; without the gate the first could finish before the others are
                // created.
                while (!go) {
                }
                winners += registerShmName(name) ? 1 : 0;
            });
        }
        go = true;
        for (auto& t : threads) {
            t.join();
        }
        ASSERT_EQ(winners.load(), 1);
        // The winner's claim outlives its thread, so it has to be given back here, or the next
        // round would count 0 winners.
        unregisterShmName(name);
    }
}

} // namespace
} // namespace kelvarine::darwin
