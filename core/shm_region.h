// The named shared-memory audio region of one launch: the plug-in side creates it under a name
// unique in its process, the host opens it by that name, and whoever holds it closes it.
#pragma once

#include "core/shm_layout.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace kelvarine {

// Name prefixes of the deliverables; a name is prefix + "<pid>_<counter>".
inline constexpr char kVst3ShmPrefix[] = "/kl_";
inline constexpr char kVst2ShmPrefix[] = "/kl2_";
inline constexpr char kAuShmPrefix[] = "/klau_";
inline constexpr char kRackShmPrefix[] = "/klrk_"; // both rack plug-ins
// Names are formatted into a buffer of this size, so they never exceed 31 characters.
inline constexpr size_t kShmNameBufferBytes = 32;

// The region counters of the deliverables, 1 at load. The core is linked statically with
// hidden symbols, so every image has its own counters (all instances of one bundle share
// them); the names of different images are kept apart by the process-wide registry of live
// names, not by the counters.
extern std::atomic<uint64_t> gShmCounter;     // VST 3 wrapper
extern std::atomic<uint64_t> gVst2ShmCounter; // VST 2 wrapper
extern std::atomic<uint64_t> gAuShmCounter;   // Audio Unit wrapper
extern std::atomic<uint64_t> gRackShmCounter; // rack plug-ins

// prefix + "%d_%llu" of pid and counter, cut to 31 characters.
std::string formatShmName(const char* prefix, int pid, unsigned long long counter);

// Takes counter values (each call to the counter takes its value and adds one) until the
// name for this process is not live in this process, and returns that name.
std::string nextFreeShmName(const char* prefix, std::atomic<uint64_t>& counter);

class ShmAudioRegion {
public:
    std::string name;     // kept for unlinking
    int fd = -1;          // the shared-memory descriptor
    void* base = nullptr; // start of the kShmRegionBytes mapping
    bool owner = false;   // true on the side that created the region

    ShmAudioRegion() = default;
    ~ShmAudioRegion() { close(); }
    ShmAudioRegion(const ShmAudioRegion&) = delete;
    ShmAudioRegion& operator=(const ShmAudioRegion&) = delete;
    ShmAudioRegion(ShmAudioRegion&& other) noexcept;
    ShmAudioRegion& operator=(ShmAudioRegion&& other) noexcept;

    // Plug-in side: closes what it holds, then creates the name exclusively (mode 0600),
    // sizes and maps it, zeroes the header and writes magic and version. A stale region left
    // under the name by an earlier process is unlinked first; a name that is live in this
    // process is never touched (false).
    bool create(const std::string& name);

    // Plug-in side: create under the next free name of a deliverable (prefix and the image's
    // counter), skipping names live in this process. False when the region cannot be made.
    bool createNext(const char* prefix, std::atomic<uint64_t>& counter);

    // Host side: closes what it holds, then opens and maps an existing name. False (and
    // closed) for a missing name, a region too small to map, a wrong magic or a version
    // other than 1.
    bool open(const std::string& name);

    // Unmaps, closes the descriptor and, on the creating side, unlinks the name and releases
    // it. Safe to repeat.
    void close();

    // Host side, once the creating side is gone without removing the name (its process was
    // killed): unlinks the name when it still stands for the region this side has open (not
    // for a region made under the same name since). True when it was removed.
    bool removeNameIfStillMapped();

    bool isOpen() const { return base != nullptr; }
    BridgeShmHeader* header() const { return static_cast<BridgeShmHeader*>(base); }
    template <typename Sample = float> Sample* inputSlot(int slot) const {
        return kelvarine::inputSlot<Sample>(base, slot);
    }
    template <typename Sample = float> Sample* outputSlot(int slot) const {
        return kelvarine::outputSlot<Sample>(base, slot);
    }

private:
    enum class CreateResult { Ok, Live, Failed };
    CreateResult createImpl(const std::string& name);
};

} // namespace kelvarine
