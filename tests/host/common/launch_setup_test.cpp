// The DAW's rate and largest block as the host reads them from its command line: missing,
// malformed and out-of-range texts keep the defaults.
#include "host/common/launch_setup.h"

#include <gtest/gtest.h>

namespace kelvarine {
namespace {

// Feeds pairs of command-line texts to parseLaunchAudioSetup, checking the numbers it yields in
// one test and its "given" flags in the other. The rate and the block are judged separately, so
// one bad text leaves the other's number in force: "inf" with "64" gives 44100 and 64. Each row is
// a call of its own and shares no state with the rest.
TEST(LaunchSetup, TheCommandLinesNumbersWithinTheirBounds) {
    struct Case {
        const char* rate;
        const char* block;
        double sampleRate;
        int32_t maxBlockSize;
    };
    // A whole number above the largest block is lowered to it, "100000" giving 8192, while "0",
    // "-3" and "2.5" fall back to 512. Trailing characters spoil the whole text: "48000x" does not
    // read as 48000.
    const Case cases[] = {
        {nullptr, nullptr, 44100, 512},
        {"48000", "256", 48000, 256},
        {"44099.5", "1", 44099.5, 1},
        {"192000", "8192", 192000, 8192},
        {"96000", "100000", 96000, 8192},
        {"96000", nullptr, 96000, 512},
        {"", "", 44100, 512},
        {"48000x", "256k", 44100, 512},
        {"abc", "-3", 44100, 512},
        {"0", "0", 44100, 512},
        {"-48000", "1e12", 44100, 512},
        {"5e6", "nan", 44100, 512},
        {"nan", "inf", 44100, 512},
        {"inf", "64", 44100, 64},
        {"1e400", "2.5", 44100, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.rate ? c.rate : "(none)") << " " << (c.block ? c.block : "(none)"));
        const LaunchAudioSetup setup = parseLaunchAudioSetup(c.rate, c.block);
        EXPECT_EQ(setup.sampleRate, c.sampleRate);
        EXPECT_EQ(setup.maxBlockSize, c.maxBlockSize);
    }
}

TEST(LaunchSetup, SaysWhichNumbersTheCommandLineGave) {
    struct Case {
        const char* rate;
        const char* block;
        bool rateGiven;
        bool blockGiven;
    };
    // "44100" and "512" equal the defaults yet count as given, so the flags cannot be worked out
    // by comparing the numbers with the defaults.
    const Case cases[] = {
        {nullptr, nullptr, false, false}, {"48000", "256", true, true},
        {"96000", nullptr, true, false},  {"inf", "64", false, true},
        {"44100", "512", true, true},     {"0", "0", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.rate ? c.rate : "(none)") << " " << (c.block ? c.block : "(none)"));
        const LaunchAudioSetup setup = parseLaunchAudioSetup(c.rate, c.block);
        EXPECT_EQ(setup.sampleRateGiven, c.rateGiven);
        EXPECT_EQ(setup.maxBlockSizeGiven, c.blockGiven);
    }
}

} // namespace
} // namespace kelvarine
