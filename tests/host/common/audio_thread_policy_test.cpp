#include "host/common/audio_thread_policy.h"
#include "platform/darwin/thread_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace kelvarine {
namespace {

using namespace darwin;

struct Recorded {
    std::optional<QosRequest> qos;
    std::optional<TimeConstraintRequest> constraint;
};

// Runs fn on a thread of its own (the policy may make that thread real-time) and returns what
// that thread asked for.
template <class Fn> Recorded onOwnThread(Fn fn) {
    Recorded r;
    std::thread t([&] {
        fn();
        r.qos = lastQosRequestOfThisThread();
        r.constraint = lastTimeConstraintRequestOfThisThread();
    });
    t.join();
    return r;
}

TEST(AudioThreadPolicy, AsksForUserInteractiveAndTheTimeConstraintPolicy) {
    const Recorded r = onOwnThread([] { setRealTimeAudioThreadPolicy(); });
    ASSERT_TRUE(r.qos.has_value());
    EXPECT_EQ(r.qos->qosClass, 0x21u);
    EXPECT_EQ(r.qos->relativePriority, 0);
    EXPECT_EQ(r.qos->result, 0);

    ASSERT_TRUE(r.constraint.has_value());
    // The time base is 1/1, so absolute units are nanoseconds.
    mach_timebase_info_data_t base{};
    ASSERT_EQ(mach_timebase_info(&base), KERN_SUCCESS);
    ASSERT_EQ(base.numer, base.denom);
    EXPECT_EQ(r.constraint->period, 2666667u);
    EXPECT_EQ(r.constraint->computation, 1500000u);
    EXPECT_EQ(r.constraint->constraint, 2500000u);
    EXPECT_TRUE(r.constraint->preemptible);
    // The platform accepts these values (computation within the constraint and its bounds).
    EXPECT_EQ(r.constraint->result, KERN_SUCCESS);
}

TEST(AudioThreadPolicy, AppliesToTheCallingThreadOnly) {
    const Recorded called = onOwnThread([] { setRealTimeAudioThreadPolicy(); });
    EXPECT_TRUE(called.qos.has_value());
    EXPECT_TRUE(called.constraint.has_value());
    const Recorded other = onOwnThread([] {});
    EXPECT_FALSE(other.qos.has_value());
    EXPECT_FALSE(other.constraint.has_value());
}

} // namespace
} // namespace kelvarine
