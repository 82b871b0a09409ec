// Linked only into the benchmark's own build of KelvarineHost (and into benchmarks that count
// their own allocations): counts heap allocations (malloc and its relatives, which operator new
// uses). With KELVARINE_ALLOC_COUNTER naming a shared counter file (the host), it counts those
// of every thread but the main thread, so a benchmark can read how many the host's audio
// thread made while it served blocks: the main thread's run loop keeps timers (the watch on the
// parent process) whose fires allocate as they may there. Without the variable it counts every
// allocation of the process in memory, readable through kelvarineAllocationCount.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* p);
}

namespace {

std::atomic<uint64_t> gLocalCount{0};
std::atomic<std::atomic<uint64_t>*> gCounter{nullptr};

// 1 on the process's initial thread, 0 on any other, -1 not yet known (plain thread-local
// storage of the executable: reading it never allocates).
__thread int tOnMainThread = -1;

bool onMainThread() {
    if (tOnMainThread < 0) {
        tOnMainThread = pid_t(::syscall(SYS_gettid)) == ::getpid() ? 1 : 0;
    }
    return tOnMainThread == 1;
}

void countOne() {
    std::atomic<uint64_t>* shared = gCounter.load(std::memory_order_relaxed);
    if (shared == nullptr) {
        gLocalCount.fetch_add(1, std::memory_order_relaxed);
    } else if (!onMainThread()) {
        shared->fetch_add(1, std::memory_order_relaxed);
    }
}

// Maps the counter file (8 bytes, made by the benchmark) before main runs.
__attribute__((constructor(101))) void mapCounter() {
    const char* path = std::getenv("KELVARINE_ALLOC_COUNTER");
    if (path == nullptr || *path == '\0') {
        return;
    }
    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    void* p = ::mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p != MAP_FAILED) {
        gCounter.store(static_cast<std::atomic<uint64_t>*>(p));
    }
}

} // namespace

#define KL_EXPORT __attribute__((visibility("default")))

extern "C" {

KL_EXPORT void* malloc(std::size_t size) {
    countOne();
    return __libc_malloc(size);
}
KL_EXPORT void* calloc(std::size_t count, std::size_t size) {
    countOne();
    return __libc_calloc(count, size);
}
KL_EXPORT void* realloc(void* p, std::size_t size) {
    countOne();
    return __libc_realloc(p, size);
}
KL_EXPORT void* memalign(std::size_t alignment, std::size_t size) {
    countOne();
    return __libc_memalign(alignment, size);
}
KL_EXPORT void* aligned_alloc(std::size_t alignment, std::size_t size) {
    countOne();
    return __libc_memalign(alignment, size);
}
KL_EXPORT int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    countOne();
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) {
        return 12; // ENOMEM
    }
    *out = p;
    return 0;
}
KL_EXPORT void free(void* p) {
    __libc_free(p);
}

// The allocations counted so far (into the shared file when one is mapped).
KL_EXPORT uint64_t kelvarineAllocationCount() {
    std::atomic<uint64_t>* shared = gCounter.load(std::memory_order_relaxed);
    return (shared != nullptr ? *shared : gLocalCount).load(std::memory_order_relaxed);
}

} // extern "C"
