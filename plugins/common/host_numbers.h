// Numbers that cross to the DAW from a peer (the host's latency, tail, editor size and
// parameter values) or come
// from the DAW into a block (its transport), made into values the receiving side can hold: NaN
// and out-of-range values never reach an integer conversion.
#pragma once

#include "core/editor_size.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace kelvarine {

// The longest tail a plug-in side reports (a day): longer ones, infinite ones included, are
// reported as this.
inline constexpr double kMaxTailSeconds = 86400;

// v toward zero within [low, high]; NaN gives fallback.
inline int64_t truncatedWithin(double v, int64_t low, int64_t high, int64_t fallback = 0) {
    if (std::isnan(v)) {
        return fallback;
    }
    const double t = std::trunc(v);
    // 2^63 is the first double beyond int64_t; compare before converting.
    if (t <= double(low)) {
        return low;
    }
    if (t >= double(high)) {
        return high;
    }
    return int64_t(t);
}

// A sample position or time in nanoseconds from a double.
inline int64_t truncated64(double v) {
    return truncatedWithin(v, INT64_MIN, INT64_MAX);
}

// A 32-bit count from a double (NaN gives fallback).
inline int32_t truncated32(double v, int32_t fallback = 0) {
    return int32_t(truncatedWithin(v, INT32_MIN, INT32_MAX, fallback));
}

// A tail in seconds: 0 for NaN or a negative tail, at most kMaxTailSeconds.
inline double clampedTailSeconds(double seconds) {
    return seconds > 0 ? std::min(seconds, kMaxTailSeconds) : 0.0;
}

// seconds x rate in whole samples, from 0 to INT32_MAX (NaN gives 0).
inline int32_t samplesWithin(double seconds, double rate) {
    return int32_t(truncatedWithin(seconds * rate, 0, INT32_MAX));
}

// The longest latency a plug-in side reports in seconds (a day).
inline constexpr double kMaxLatencySeconds = 86400;

// A latency in seconds as a peer reports it: 0 for NaN or a negative latency, at most
// kMaxLatencySeconds.
inline double clampedLatencySeconds(double seconds) {
    return seconds > 0 ? std::min(seconds, kMaxLatencySeconds) : 0.0;
}

// A latency in samples as a peer reports it: never negative.
inline int32_t clampedLatencySamples(int32_t samples) {
    return std::max(samples, 0);
}

// A parameter value as a peer reports it, as a float the DAW can hold: NaN gives fallback,
// a value beyond a float's range the float nearest it.
inline float heldParamValue(double v, float fallback) {
    if (std::isnan(v)) {
        return fallback;
    }
    constexpr double kMax = std::numeric_limits<float>::max();
    return float(std::clamp(v, -kMax, kMax));
}

// An editor side as a peer reports it: 0 to kMaxEditorSide.
inline int32_t clampedEditorSide(int32_t side) {
    return std::clamp(side, 0, kMaxEditorSide);
}

} // namespace kelvarine
