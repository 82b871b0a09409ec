// The platform's thread scheduling calls stood in for on Linux: quality-of-service classes,
// the Mach time base and the Mach time-constraint (real-time) policy. Every request is
// recorded per thread for tests; the time-constraint policy also tries SCHED_FIFO.
#pragma once

#include <cstdint>
#include <optional>
#include <pthread.h>

namespace kelvarine::darwin {

// Quality-of-service classes (pthread/qos.h values).
using qos_class_t = unsigned int;
enum : qos_class_t {
    QOS_CLASS_USER_INTERACTIVE = 0x21,
    QOS_CLASS_USER_INITIATED = 0x19,
    QOS_CLASS_DEFAULT = 0x15,
    QOS_CLASS_UTILITY = 0x11,
    QOS_CLASS_BACKGROUND = 0x09,
    QOS_CLASS_UNSPECIFIED = 0x00,
};
inline constexpr int QOS_MIN_RELATIVE_PRIORITY = -15;

// Sets the calling thread's class: 0, or EINVAL for an unknown class or a relative priority
// outside QOS_MIN_RELATIVE_PRIORITY ... 0. Recorded only (Linux has no such classes).
int pthread_set_qos_class_self_np(qos_class_t qosClass, int relativePriority);

// Mach types and results.
using kern_return_t = int;
using natural_t = unsigned int;
using integer_t = int;
using boolean_t = int;
using mach_port_t = natural_t;
using thread_act_t = mach_port_t;
using thread_policy_flavor_t = natural_t;
using thread_policy_t = integer_t*;
using mach_msg_type_number_t = natural_t;
enum : kern_return_t {
    KERN_SUCCESS = 0,
    KERN_INVALID_ARGUMENT = 4,
    KERN_FAILURE = 5,
};

struct mach_timebase_info_data_t {
    std::uint32_t numer;
    std::uint32_t denom;
};
using mach_timebase_info_t = mach_timebase_info_data_t*;

// The time base of mach_absolute_time: 1/1 here, so absolute units are nanoseconds.
kern_return_t mach_timebase_info(mach_timebase_info_t info);
// Nanoseconds of the monotonic clock.
std::uint64_t mach_absolute_time();

// The calling thread's port (its Linux thread id).
mach_port_t mach_thread_self();
mach_port_t pthread_mach_thread_np(pthread_t thread);

inline constexpr thread_policy_flavor_t THREAD_TIME_CONSTRAINT_POLICY = 2;
struct thread_time_constraint_policy {
    std::uint32_t period;
    std::uint32_t computation;
    std::uint32_t constraint;
    boolean_t preemptible;
};
using thread_time_constraint_policy_data_t = thread_time_constraint_policy;
inline constexpr mach_msg_type_number_t THREAD_TIME_CONSTRAINT_POLICY_COUNT =
    sizeof(thread_time_constraint_policy) / sizeof(integer_t);

// Sets a policy of a thread. Only THREAD_TIME_CONSTRAINT_POLICY for the calling thread is
// accepted (KERN_INVALID_ARGUMENT otherwise, and for a short count, a null policy, or a
// computation that exceeds the constraint or lies outside 10 us ... 50 ms of absolute
// time, as the platform's kernel refuses). An accepted request tries SCHED_FIFO for the
// thread; its failure (no privilege) is recorded and not reported, like the platform's
// kernel lowering a request it cannot grant.
kern_return_t thread_policy_set(thread_act_t thread, thread_policy_flavor_t flavor,
                                thread_policy_t policyInfo, mach_msg_type_number_t count);

// Test-facing: what the calling thread last asked for.
struct QosRequest {
    qos_class_t qosClass = 0;
    int relativePriority = 0;
    int result = 0;
};
struct TimeConstraintRequest {
    std::uint32_t period = 0;
    std::uint32_t computation = 0;
    std::uint32_t constraint = 0;
    bool preemptible = false;
    kern_return_t result = KERN_SUCCESS;
    bool fifoApplied = false; // SCHED_FIFO was granted
    int fifoError = 0;        // pthread_setschedparam's error when it was not
};
std::optional<QosRequest> lastQosRequestOfThisThread();
std::optional<TimeConstraintRequest> lastTimeConstraintRequestOfThisThread();

} // namespace kelvarine::darwin
