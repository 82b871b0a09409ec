// Pieces shared by the block benchmarks: the plug-in side of one 32-bit audio block through the
// region and the handshake, the bare one-byte round trip on the same socket, and the median and
// 99th percentile of a series of timings.
#pragma once

#include "core/audio_sync_channel.h"
#include "core/messages.h"
#include "core/shm_region.h"
#include "platform/darwin/socket.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sys/socket.h>
#include <vector>

namespace kelvarine::bench {

inline constexpr int kBenchWaitMs = 5000;

struct Stats {
    double median, p99;
};

// Sorts the series in place.
inline Stats stats(std::vector<double>& us) {
    std::sort(us.begin(), us.end());
    auto at = [&](double q) { return us[size_t(std::lround(q * double(us.size() - 1)))]; };
    return {at(0.5), at(0.99)};
}

// The plug-in side of one block, as a wrapper does it on the DAW's audio thread: header and
// input slots, 'P', the outputs back.
template <int kChannels, int kFrames>
bool blockRoundTrip(ShmAudioRegion& region, AudioSyncChannel& audio,
                    const float (&in)[kChannels][kFrames], float (&out)[kChannels][kFrames],
                    int waitMs = kBenchWaitMs) {
    if (!audio.beginBlock())
        return false;
    BridgeShmHeader* h = region.header();
    h->numSamples = kFrames;
    h->symbolicSampleSize = kSampleSize32;
    h->sampleRate = 48000.0;
    h->processMode = 0;
    h->numInputBuses = 1;
    h->inputBusChannels[0] = kChannels;
    h->numOutputBuses = 1;
    h->outputBusChannels[0] = kChannels;
    h->inputSilenceFlags = 0;
    h->hasContext = 1;
    h->context.state = kTransportPlaying | kTransportTempoValid;
    h->context.tempo = 120.0;
    h->numInputEvents = 0;
    h->numInputParamChanges = 0;
    for (int c = 0; c < kChannels; ++c)
        std::memcpy(region.inputSlot(c), in[c], sizeof in[c]);
    if (!audio.requestAndWait(kAudioProcess, waitMs))
        return false;
    for (int c = 0; c < kChannels; ++c)
        std::memcpy(out[c], region.outputSlot(c), sizeof out[c]);
    return true;
}

// The bare round trip: one byte there (a host acknowledges any byte other than 'P' at once),
// one byte back, on the same socket.
inline bool bareRoundTrip(int fd) {
    uint8_t b = 'X';
    if (darwin::sendNoSignal(fd, &b, 1) != 1)
        return false;
    return ::recv(fd, &b, 1, 0) == 1;
}

} // namespace kelvarine::bench
