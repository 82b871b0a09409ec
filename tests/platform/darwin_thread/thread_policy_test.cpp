// The thread policy stand-ins: time base, quality-of-service and time-constraint requests
// recorded per thread, refusals of invalid requests, and the SCHED_FIFO attempt.
#include "platform/darwin/thread_policy.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <thread>

using namespace kelvarine::darwin;

namespace {

// What an audio thread asks for: period, computation and constraint in nanoseconds turned
// into absolute time with the time base.
kern_return_t askForRealTime(std::uint32_t periodNs, std::uint32_t computationNs,
                             std::uint32_t constraintNs) {
    mach_timebase_info_data_t base{};
    // A failure here returns KERN_FAILURE before any request is made, so tests that expect
    // KERN_INVALID_ARGUMENT can tell it from a refusal.
    if (mach_timebase_info(&base) != KERN_SUCCESS || base.denom == 0) {
        return KERN_FAILURE;
    }
    // The time base turns ticks into nanoseconds as numer / denom, so the way back multiplies by
    // denom first. The 64-bit parameter keeps that product from wrapping before the cast: with a
    // base of 1/1, 2'666'667 ns stays 2'666'667.
    auto toAbs = [&](std::uint64_t ns) {
        return static_cast<std::uint32_t>(ns * base.denom / base.numer);
    };
    thread_time_constraint_policy_data_t policy{};
    policy.period = toAbs(periodNs);
    policy.computation = toAbs(computationNs);
    policy.constraint = toAbs(constraintNs);
    policy.preemptible = 1;
    return thread_policy_set(pthread_mach_thread_np(pthread_self()), THREAD_TIME_CONSTRAINT_POLICY,
                             reinterpret_cast<thread_policy_t>(&policy),
                             THREAD_TIME_CONSTRAINT_POLICY_COUNT);
}

TEST(ThreadPolicy, TheTimeBaseMakesAbsoluteTimeNanoseconds) {
    mach_timebase_info_data_t base{};
    ASSERT_EQ(mach_timebase_info(&base), KERN_SUCCESS);
    EXPECT_EQ(base.numer, 1u);
    EXPECT_EQ(base.denom, 1u);
    EXPECT_EQ(mach_timebase_info(nullptr), KERN_INVALID_ARGUMENT);
    // Two reads in a row may give the same value, so the check is for a clock that does not go
    // back, not for one that moves.
    const std::uint64_t a = mach_absolute_time();
    const std::uint64_t b = mach_absolute_time();
    EXPECT_LE(a, b);
    EXPECT_EQ(THREAD_TIME_CONSTRAINT_POLICY_COUNT, 4u);
}

TEST(ThreadPolicy, AnAudioThreadsRequestsAreRecordedForThatThreadOnly) {
    std::optional<QosRequest> qos;
    std::optional<TimeConstraintRequest> rt;
    // These start as failures, so a call that did not run cannot pass for a success.
    kern_return_t result = KERN_FAILURE;
    int qosResult = -1;
    int policyAfter = -1;
    std::thread audio([&] {
        // Requests are recorded per thread, so they are made and read back on the audio thread;
        // the captured locals carry the answers out, and the join makes them readable here.
        qosResult = pthread_set_qos_class_self_np(QOS_CLASS_USER_INTERACTIVE, 0);
        result = askForRealTime(2'666'667, 1'500'000, 2'500'000);
        qos = lastQosRequestOfThisThread();
        rt = lastTimeConstraintRequestOfThisThread();
        sched_param param{};
        pthread_getschedparam(pthread_self(), &policyAfter, &param);
    });
    audio.join();
    EXPECT_EQ(qosResult, 0);
    EXPECT_EQ(result, KERN_SUCCESS);
    // The optionals are dereferenced below, so an empty one has to end the test first.
    ASSERT_TRUE(qos.has_value());
    EXPECT_EQ(qos->qosClass, 0x21u);
    EXPECT_EQ(qos->relativePriority, 0);
    ASSERT_TRUE(rt.has_value());
    EXPECT_EQ(rt->period, 2'666'667u);
    EXPECT_EQ(rt->computation, 1'500'000u);
    EXPECT_EQ(rt->constraint, 2'500'000u);
    EXPECT_TRUE(rt->preemptible);
    EXPECT_EQ(rt->result, KERN_SUCCESS);
    // Granted or not (privileges), the record says which, and the thread shows it.
    if (rt->fifoApplied) {
        EXPECT_EQ(policyAfter, SCHED_FIFO);
    } else {
        EXPECT_NE(rt->fifoError, 0);
        EXPECT_NE(policyAfter, SCHED_FIFO);
    }
    // This thread asked for nothing.
    EXPECT_FALSE(lastQosRequestOfThisThread().has_value());
    EXPECT_FALSE(lastTimeConstraintRequestOfThisThread().has_value());
}

TEST(ThreadPolicy, InvalidRequestsAreRefusedAndRecordedAsRefused) {
    // A thread of its own keeps these requests out of the records of the test's thread, which the
    // test above expects to find empty.
    std::thread worker([] {
        // 0x22 is one above the user-interactive class and names no class. A relative priority may
        // only lower: 1 is refused, -15 is the lowest accepted and -16 is one too far.
        EXPECT_EQ(pthread_set_qos_class_self_np(0x22, 0), EINVAL);
        EXPECT_EQ(pthread_set_qos_class_self_np(QOS_CLASS_USER_INTERACTIVE, 1), EINVAL);
        EXPECT_EQ(pthread_set_qos_class_self_np(QOS_CLASS_UTILITY, -16), EINVAL);
        EXPECT_EQ(pthread_set_qos_class_self_np(QOS_CLASS_UTILITY, -15), 0);

        // Computation above the constraint, below 10 us, above 50 ms.
        EXPECT_EQ(askForRealTime(2'666'667, 2'600'000, 2'500'000), KERN_INVALID_ARGUMENT);
        EXPECT_EQ(askForRealTime(2'666'667, 9'999, 2'500'000), KERN_INVALID_ARGUMENT);
        // The period and constraint leave room for this computation, so only the 50 ms ceiling can
        // refuse it, by a single nanosecond.
        EXPECT_EQ(askForRealTime(100'000'000, 50'000'001, 60'000'000), KERN_INVALID_ARGUMENT);
        auto last = lastTimeConstraintRequestOfThisThread();
        ASSERT_TRUE(last.has_value());
        // A refused request still replaces the thread's record, with the values as asked and the
        // refusal as its result.
        EXPECT_EQ(last->computation, 50'000'001u);
        EXPECT_EQ(last->result, KERN_INVALID_ARGUMENT);
        EXPECT_FALSE(last->fifoApplied);

        // This request is valid in itself, as the last call shows, so each refusal below comes
        // from the one argument that differs: the flavor, a count of 3 for four fields, the null
        // pointer or the port.
        thread_time_constraint_policy_data_t policy{2'666'667, 1'500'000, 2'500'000, 1};
        auto* info = reinterpret_cast<thread_policy_t>(&policy);
        EXPECT_EQ(thread_policy_set(mach_thread_self(), 1, info, 4), KERN_INVALID_ARGUMENT);
        EXPECT_EQ(thread_policy_set(mach_thread_self(), THREAD_TIME_CONSTRAINT_POLICY, info, 3),
                  KERN_INVALID_ARGUMENT);
        EXPECT_EQ(thread_policy_set(mach_thread_self(), THREAD_TIME_CONSTRAINT_POLICY, nullptr, 4),
                  KERN_INVALID_ARGUMENT);
        EXPECT_EQ(thread_policy_set(mach_thread_self() + 1, THREAD_TIME_CONSTRAINT_POLICY, info, 4),
                  KERN_INVALID_ARGUMENT); // another thread's port
        EXPECT_EQ(thread_policy_set(mach_thread_self(), THREAD_TIME_CONSTRAINT_POLICY, info, 4),
                  KERN_SUCCESS);
    });
    worker.join();
}

} // namespace
