// The DAW's sample rate and largest block as the plug-in side hands them over on the host's
// command line (arguments 9 and 10, both optional): what a hosted plug-in hears from its
// creation on, before its set-up request arrives. main sets it before a session starts; the
// sessions read it on the main thread and in the host callback (any thread) after that.
#pragma once

#include <cstdint>

namespace kelvarine {

struct LaunchAudioSetup {
    double sampleRate = 44100;
    int32_t maxBlockSize = 512;
    // Whether the command line gave each (else it is the default): a plug-in that has stream
    // formats of its own keeps them until the DAW's set-up unless the launch gave the DAW's.
    bool sampleRateGiven = false;
    bool maxBlockSizeGiven = false;
};

// The set-up from the command line's texts (null when absent): a rate or block size that is
// missing, not a number or out of range (checkedStartSetup) keeps its default and counts as not
// given.
LaunchAudioSetup parseLaunchAudioSetup(const char* sampleRate, const char* maxBlockSize);

// This process's set-up (main thread, before the session starts).
void setLaunchAudioSetup(const LaunchAudioSetup& setup);
const LaunchAudioSetup& launchAudioSetup();

} // namespace kelvarine
