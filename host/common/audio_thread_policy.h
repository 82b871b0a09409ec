// The scheduling set-up that every hosting session's audio thread applies to itself first:
// user-interactive quality of service and a real-time time-constraint policy.
#pragma once

#include <cstdint>

namespace kelvarine {

// The time-constraint policy of the audio thread, in nanoseconds.
inline constexpr std::uint64_t kAudioPeriodNs = 2666667;
inline constexpr std::uint64_t kAudioComputationNs = 1500000;
inline constexpr std::uint64_t kAudioConstraintNs = 2500000;

// For the calling thread: quality-of-service class user-interactive (relative priority 0),
// then, when the Mach time base can be read and its denominator is not 0, the time-constraint
// policy above converted to absolute time units, preemptible. A refused policy leaves the
// thread at its quality-of-service class.
void setRealTimeAudioThreadPolicy();

} // namespace kelvarine
