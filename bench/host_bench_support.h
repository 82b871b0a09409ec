// Pieces shared by the benchmarks that drive a real KelvarineHost: requests that must succeed,
// and the 8-byte file a counting build of the host adds its heap allocations to.
#pragma once

#include "core/control_channel.h"
#include "core/messages.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace kelvarine::bench {

// The environment variable the counting host reads at start-up: the counter file's path.
inline constexpr const char* kAllocCounterEnv = "KELVARINE_ALLOC_COUNTER";

inline double microseconds(std::chrono::steady_clock::time_point a,
                           std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double, std::micro>(b - a).count();
}

// Sends a request with the wrappers' time-out; true when it was answered with status 0.
inline bool requestOk(ControlChannel& control, uint32_t id, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> reply;
    int status = -1;
    return control.sendRequest(id, payload, reply, status, requestTimeoutMs(id)) && status == 0;
}

// A temporary 8-byte file mapped shared; a counting host maps the same file and adds to it.
class AllocCounter {
public:
    AllocCounter() = default;
    AllocCounter(const AllocCounter&) = delete;
    AllocCounter& operator=(const AllocCounter&) = delete;
    ~AllocCounter() {
        if (value_ != nullptr) {
            ::munmap(value_, sizeof(uint64_t));
        }
        if (!path_.empty()) {
            ::unlink(path_.c_str());
        }
    }

    bool open() {
        char name[] = "/tmp/kelvarine-allocs-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) {
            return false;
        }
        path_ = name;
        const bool sized = ::ftruncate(fd, sizeof(uint64_t)) == 0;
        void* p = sized
                      ? ::mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                      : MAP_FAILED;
        ::close(fd);
        if (p == MAP_FAILED) {
            return false;
        }
        value_ = static_cast<std::atomic<uint64_t>*>(p);
        return true;
    }
    const std::string& path() const { return path_; }
    uint64_t value() const { return value_ != nullptr ? value_->load() : 0; }

private:
    std::string path_;
    std::atomic<uint64_t>* value_ = nullptr;
};

// Sets the counter's variable for the hosts started while it lives (they inherit it).
class AllocCounterEnvironment {
public:
    explicit AllocCounterEnvironment(const AllocCounter& counter) {
        ::setenv(kAllocCounterEnv, counter.path().c_str(), 1);
    }
    ~AllocCounterEnvironment() { ::unsetenv(kAllocCounterEnv); }
    AllocCounterEnvironment(const AllocCounterEnvironment&) = delete;
    AllocCounterEnvironment& operator=(const AllocCounterEnvironment&) = delete;
};

} // namespace kelvarine::bench
