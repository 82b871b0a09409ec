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
};

// The set-up from the command line's texts (null when absent): a rate or block size that is
// missing, not a number or out of range (checkedStartSetup) keeps its default.
LaunchAudioSetup parseLaunchAudioSetup(const char* sampleRate, const char* maxBlockSize);

// This process's set-up (main thread, before the session starts).
void setLaunchAudioSetup(const LaunchAudioSetup& setup);
const LaunchAudioSetup& launchAudioSetup();

} // namespace kelvarine
