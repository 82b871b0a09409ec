// Thread quality of service, Mach time base and time-constraint policy on Linux.
#include "platform/darwin/thread_policy.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kelvarine::darwin {

namespace {

// Being thread-local, these need no lock, and a thread reads back just its own requests. They stay
// empty until the first request, and a refused request replaces the previous one as well.
thread_local std::optional<QosRequest> tQos;
thread_local std::optional<TimeConstraintRequest> tTimeConstraint;

// The kernel's limits for a real-time computation, in absolute time (nanoseconds here).
constexpr std::uint32_t kMinComputation = 10'000;
constexpr std::uint32_t kMaxComputation = 50'000'000;

// A low real-time priority: above every normal thread, below the system's own.
constexpr int kFifoPriority = 20;

bool knownQosClass(qos_class_t qos) {
    switch (qos) {
    case QOS_CLASS_USER_INTERACTIVE:
    case QOS_CLASS_USER_INITIATED:
    case QOS_CLASS_DEFAULT:
    case QOS_CLASS_UTILITY:
    case QOS_CLASS_BACKGROUND:
    case QOS_CLASS_UNSPECIFIED:
        return true;
    default:
        return false;
    }
}

} // namespace

int pthread_set_qos_class_self_np(qos_class_t qosClass, int relativePriority) {
    int result = 0;
    if (!knownQosClass(qosClass) || relativePriority > 0 ||
        relativePriority < QOS_MIN_RELATIVE_PRIORITY) {
        result = EINVAL;
    }
    // Stored before returning, with the error in result, so a refused class can be read back.
    tQos = QosRequest{qosClass, relativePriority, result};
    return result;
}

kern_return_t mach_timebase_info(mach_timebase_info_t info) {
    if (!info) {
        return KERN_INVALID_ARGUMENT;
    }
    info->numer = 1;
    info->denom = 1;
    return KERN_SUCCESS;
}

std::uint64_t mach_absolute_time() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // For example, 2 s and 5 ns give 2,000,000,005.
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull +
           static_cast<std::uint64_t>(ts.tv_nsec);
}

mach_port_t mach_thread_self() {
    return static_cast<mach_port_t>(::syscall(SYS_gettid));
}

mach_port_t pthread_mach_thread_np(pthread_t thread) {
    if (pthread_equal(thread, pthread_self())) {
        return mach_thread_self();
    }
    return 0; // other threads' ports are not known here
}

kern_return_t thread_policy_set(thread_act_t thread, thread_policy_flavor_t flavor,
                                thread_policy_t policyInfo, mach_msg_type_number_t count) {
    // The values are copied out before the checks, so a refused request is still recorded with
    // what was asked. If the policy cannot be read, the fields stay 0.
    TimeConstraintRequest request;
    if (flavor == THREAD_TIME_CONSTRAINT_POLICY && policyInfo &&
        count >= THREAD_TIME_CONSTRAINT_POLICY_COUNT) {
        thread_time_constraint_policy policy{};
        // The caller passes an array of integer_t, so the bytes are copied instead of reading the
        // struct through a cast pointer. count is in integer_t units, 4 for this struct.
        std::memcpy(&policy, policyInfo, sizeof(policy));
        request.period = policy.period;
        request.computation = policy.computation;
        request.constraint = policy.constraint;
        request.preemptible = policy.preemptible != 0;
    }
    // A computation of 5,000,000 within a constraint of 10,000,000 passes; 9,999 is below the
    // minimum and is refused. The period is recorded but not checked.
    if (thread != mach_thread_self() || flavor != THREAD_TIME_CONSTRAINT_POLICY || !policyInfo ||
        count < THREAD_TIME_CONSTRAINT_POLICY_COUNT || request.computation > request.constraint ||
        request.computation < kMinComputation || request.computation > kMaxComputation) {
        request.result = KERN_INVALID_ARGUMENT;
        tTimeConstraint = request;
        return request.result;
    }
    sched_param param{};
    // Clamping keeps the priority valid for whatever SCHED_FIFO range the system reports; with
    // Linux's usual 1 to 99 it stays 20.
    param.sched_priority = std::clamp(kFifoPriority, sched_get_priority_min(SCHED_FIFO),
                                      sched_get_priority_max(SCHED_FIFO));
    // pthread_setschedparam returns its error number directly and does not use errno.
    const int error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    request.fifoApplied = error == 0;
    request.fifoError = error;
    request.result = KERN_SUCCESS;
    tTimeConstraint = request;
    return request.result;
}

std::optional<QosRequest> lastQosRequestOfThisThread() {
    return tQos;
}

std::optional<TimeConstraintRequest> lastTimeConstraintRequestOfThisThread() {
    return tTimeConstraint;
}

} // namespace kelvarine::darwin
