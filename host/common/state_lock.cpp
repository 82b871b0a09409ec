#include "host/common/state_lock.h"

namespace kelvarine {

StateLock::StateLock(SessionStateMutex& mutex) : mutex_(mutex) {
    const uint64_t hold = mutex_.holds_.load(std::memory_order_relaxed);
    if (mutex_.stuck_ && hold == mutex_.stuckHold_) {
        // The block a request gave up on has not returned: no second wait for it.
        locked_ = mutex_.mutex_.try_lock();
    } else {
        locked_ = mutex_.mutex_.try_lock_for(kStateLockWait);
    }
    if (locked_) {
        mutex_.stuck_ = false;
    } else {
        mutex_.stuck_ = true;
        mutex_.stuckHold_ = mutex_.holds_.load(std::memory_order_relaxed);
    }
}

StateLock::~StateLock() {
    if (locked_) {
        mutex_.mutex_.unlock();
    }
}

} // namespace kelvarine
