/*
 * Turns the launch's sample rate and block size texts into a checked setup and keeps one such
 * setup for the whole process. Each value is parsed and accepted on its own, so a bad one leaves
 * the other usable.
 */
#include "host/common/launch_setup.h"

#include "core/host_launch.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace kelvarine {
namespace {

LaunchAudioSetup gLaunchSetup;

// The whole text as a number; false for an empty text, trailing characters or an overflow.
bool wholeNumber(const char* text, double& value) {
    if (text == nullptr || *text == '\0') {
        return false;
    }
    char* end = nullptr;
    // strtod sets errno on a range error but never clears it, so an old value would fail a good
    // number.
    errno = 0;
    value = std::strtod(text, &end);
    return errno == 0 && end != text && *end == '\0';
}

} // namespace

LaunchAudioSetup parseLaunchAudioSetup(const char* sampleRate, const char* maxBlockSize) {
    LaunchAudioSetup setup;
    double rate = 0;
    double block = 0;
    const bool haveRate = wholeNumber(sampleRate, rate);
    // The range test comes before the cast to int64_t below; "512" passes, while "512.5" differs
    // from its floor and counts as absent, passed on as 0.
    const bool haveBlock = wholeNumber(maxBlockSize, block) && block >= 1 && block <= 1e9 &&
                           block == std::floor(block);
    const HostStartSetup checked =
        checkedStartSetup(haveRate ? rate : 0, haveBlock ? int64_t(block) : 0);
    if (checked.sampleRate > 0) {
        setup.sampleRate = checked.sampleRate;
        setup.sampleRateGiven = true;
    }
    if (checked.maxBlockSize > 0) {
        setup.maxBlockSize = checked.maxBlockSize;
        setup.maxBlockSizeGiven = true;
    }
    return setup;
}

void setLaunchAudioSetup(const LaunchAudioSetup& setup) {
    gLaunchSetup = setup;
}

const LaunchAudioSetup& launchAudioSetup() {
    return gLaunchSetup;
}

} // namespace kelvarine
