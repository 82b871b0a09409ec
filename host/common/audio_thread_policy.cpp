// The audio thread's quality-of-service class and time-constraint policy.
#include "host/common/audio_thread_policy.h"

#include "platform/darwin/thread_policy.h"

namespace kelvarine {

namespace {

// Nanoseconds to Mach absolute time units (truncated).
std::uint32_t toAbsolute(std::uint64_t ns, const darwin::mach_timebase_info_data_t& base) {
    return static_cast<std::uint32_t>(ns * base.denom / base.numer);
}

} // namespace

void setRealTimeAudioThreadPolicy() {
    using namespace darwin;
    pthread_set_qos_class_self_np(QOS_CLASS_USER_INTERACTIVE, 0);

    mach_timebase_info_data_t base{};
    if (mach_timebase_info(&base) != KERN_SUCCESS || base.denom == 0 || base.numer == 0) {
        return;
    }
    thread_time_constraint_policy_data_t policy{};
    policy.period = toAbsolute(kAudioPeriodNs, base);
    policy.computation = toAbsolute(kAudioComputationNs, base);
    policy.constraint = toAbsolute(kAudioConstraintNs, base);
    policy.preemptible = 1;
    // Not checked: a refused policy leaves the thread at its quality-of-service class.
    thread_policy_set(mach_thread_self(), THREAD_TIME_CONSTRAINT_POLICY,
                      reinterpret_cast<thread_policy_t>(&policy),
                      THREAD_TIME_CONSTRAINT_POLICY_COUNT);
}

} // namespace kelvarine
