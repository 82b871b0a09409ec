#include "core/shm_region.h"

#include "platform/darwin/shm_names.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kelvarine {

std::atomic<uint64_t> gShmCounter{1};
std::atomic<uint64_t> gVst2ShmCounter{1};
std::atomic<uint64_t> gAuShmCounter{1};
std::atomic<uint64_t> gRackShmCounter{1};

namespace {

// Attempts before createNext gives up on finding a name that is not live; only reached if
// thousands of regions of one prefix are alive in this process at once.
constexpr int kMaxNameAttempts = 4096;

void* mapRegion(int fd) {
    void* p = ::mmap(nullptr, kShmRegionBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return p == MAP_FAILED ? nullptr : p;
}

} // namespace

std::string formatShmName(const char* prefix, int pid, unsigned long long counter) {
    char buf[kShmNameBufferBytes];
    std::snprintf(buf, sizeof buf, "%s%d_%llu", prefix, pid, counter);
    return buf;
}

std::string nextFreeShmName(const char* prefix, std::atomic<uint64_t>& counter) {
    for (;;) {
        std::string name = formatShmName(prefix, int(::getpid()), counter.fetch_add(1));
        if (!darwin::isShmNameLive(name)) {
            return name;
        }
    }
}

ShmAudioRegion::ShmAudioRegion(ShmAudioRegion&& other) noexcept
    : name(std::move(other.name)), fd(std::exchange(other.fd, -1)),
      base(std::exchange(other.base, nullptr)), owner(std::exchange(other.owner, false)) {
    other.name.clear();
}

ShmAudioRegion& ShmAudioRegion::operator=(ShmAudioRegion&& other) noexcept {
    if (this != &other) {
        close();
        name = std::move(other.name);
        other.name.clear();
        fd = std::exchange(other.fd, -1);
        base = std::exchange(other.base, nullptr);
        owner = std::exchange(other.owner, false);
    }
    return *this;
}

ShmAudioRegion::CreateResult ShmAudioRegion::createImpl(const std::string& newName) {
    close();
    // Claim the name in this process first: another image (or instance) that holds it keeps
    // its region, and two threads can never both unlink and create the same name.
    if (!darwin::registerShmName(newName)) {
        return CreateResult::Live;
    }

    // A region left behind by a crashed process with the same id and counter.
    ::shm_unlink(newName.c_str());

    int newFd = ::shm_open(newName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (newFd < 0) {
        darwin::unregisterShmName(newName);
        return CreateResult::Failed;
    }
    void* p = nullptr;
    if (::ftruncate(newFd, off_t(kShmRegionBytes)) != 0 || !(p = mapRegion(newFd))) {
        ::close(newFd);
        ::shm_unlink(newName.c_str());
        darwin::unregisterShmName(newName);
        return CreateResult::Failed;
    }
    std::memset(p, 0, kShmHeaderBytes);
    BridgeShmHeader* h = static_cast<BridgeShmHeader*>(p);
    h->magic = kShmMagic;
    h->version = kShmVersion;

    name = newName;
    fd = newFd;
    base = p;
    owner = true;
    return CreateResult::Ok;
}

bool ShmAudioRegion::create(const std::string& newName) {
    return createImpl(newName) == CreateResult::Ok;
}

bool ShmAudioRegion::createNext(const char* prefix, std::atomic<uint64_t>& counter) {
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        std::string candidate = formatShmName(prefix, int(::getpid()), counter.fetch_add(1));
        switch (createImpl(candidate)) {
        case CreateResult::Ok:
            return true;
        case CreateResult::Failed:
            return false;
        case CreateResult::Live:
            break; // another image holds this one: take the next value
        }
    }
    return false;
}

bool ShmAudioRegion::open(const std::string& existingName) {
    close();
    int newFd = ::shm_open(existingName.c_str(), O_RDWR, 0);
    if (newFd < 0) {
        return false;
    }
    // A region shorter than the layout would fault on the first access past its end.
    struct stat st {};
    if (::fstat(newFd, &st) != 0 || st.st_size < off_t(kShmRegionBytes)) {
        ::close(newFd);
        return false;
    }
    void* p = mapRegion(newFd);
    if (!p) {
        ::close(newFd);
        return false;
    }
    const BridgeShmHeader* h = static_cast<const BridgeShmHeader*>(p);
    if (loadOnce(h->magic) != kShmMagic || loadOnce(h->version) != kShmVersion) {
        ::munmap(p, kShmRegionBytes);
        ::close(newFd);
        return false;
    }
    name = existingName;
    fd = newFd;
    base = p;
    owner = false;
    return true;
}

bool ShmAudioRegion::removeNameIfStillMapped() {
    if (owner || fd < 0 || name.empty()) {
        return false;
    }
    struct stat mine {};
    if (::fstat(fd, &mine) != 0) {
        return false;
    }
    const int other = ::shm_open(name.c_str(), O_RDONLY, 0);
    if (other < 0) {
        return false; // already removed by its owner
    }
    struct stat named {};
    const bool same =
        ::fstat(other, &named) == 0 && named.st_dev == mine.st_dev && named.st_ino == mine.st_ino;
    ::close(other);
    return same && ::shm_unlink(name.c_str()) == 0;
}

void ShmAudioRegion::close() {
    if (base) {
        ::munmap(base, kShmRegionBytes);
        base = nullptr;
    }
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    if (owner && !name.empty()) {
        ::shm_unlink(name.c_str());
        darwin::unregisterShmName(name);
    }
    name.clear();
    owner = false;
}

} // namespace kelvarine
