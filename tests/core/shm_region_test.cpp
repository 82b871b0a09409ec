// The shared-memory region: create and open across processes, stale and live names, refused
// regions, who unlinks, and names that stay unique among the images of one process.
#include "core/shm_region.h"
#include "platform/darwin/shm_names.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kelvarine {
namespace {

std::atomic<uint64_t> gTestCounter{1};

// A name of this test process that no region holds yet.
std::string freshName(const char* tag) {
    return formatShmName(tag, int(::getpid()), gTestCounter.fetch_add(1));
}

bool nameExists(const std::string& name) {
    int fd = ::shm_open(name.c_str(), O_RDONLY, 0);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

off_t sizeOf(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? st.st_size : -1;
}

TEST(ShmRegion, CreateMakesAZeroedHeaderWithMagicAndVersion) {
    ShmAudioRegion region;
    const std::string name = freshName("/kltest_a_");
    ASSERT_TRUE(region.create(name));
    EXPECT_TRUE(region.owner);
    EXPECT_EQ(region.name, name);
    EXPECT_GE(region.fd, 0);
    EXPECT_EQ(sizeOf(region.fd), off_t(kShmRegionBytes));
    struct stat st {};
    ASSERT_EQ(::fstat(region.fd, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(region.header()->magic, kShmMagic);
    EXPECT_EQ(region.header()->version, kShmVersion);
    const uint8_t* bytes = static_cast<const uint8_t*>(region.base);
    EXPECT_EQ(std::memcmp(bytes, "HSLK", 4), 0); // 48 53 4C 4B
    size_t nonZero = 0;
    for (size_t i = 8; i < kShmHeaderBytes; ++i) {
        nonZero += bytes[i] != 0;
    }
    EXPECT_EQ(nonZero, 0u);
    EXPECT_TRUE(darwin::isShmNameLive(name));
}

TEST(ShmRegion, AStaleRegionLeftByACrashedProcessIsReplaced) {
    const std::string name = freshName("/kltest_s_");
    // A process of this id that created the name and died without closing.
    ASSERT_EQ(0, test::runInChild([&] {
                  ShmAudioRegion r;
                  if (!r.create(name)) {
                      return 1;
                  }
                  r.header()->numSamples = 77;
                  ::_exit(0); // no destructor: the name stays behind
              }));
    ASSERT_TRUE(nameExists(name));
    EXPECT_FALSE(darwin::isShmNameLive(name)); // not held in this process

    ShmAudioRegion region;
    ASSERT_TRUE(region.create(name));
    EXPECT_EQ(region.header()->numSamples, 0);

    // Also a leftover that is not even a region (too short, junk).
    region.close();
    int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "junk", 4), 4);
    ::close(fd);
    ASSERT_TRUE(region.create(name));
    EXPECT_EQ(sizeOf(region.fd), off_t(kShmRegionBytes));
    EXPECT_EQ(region.header()->magic, kShmMagic);
}

TEST(ShmRegion, ANameLiveInThisProcessIsNeverUnlinkedByCreate) {
    const std::string name = freshName("/kltest_l_");
    ShmAudioRegion first;
    ASSERT_TRUE(first.create(name));
    first.header()->latencySamples = 4242;

    ShmAudioRegion second;
    EXPECT_FALSE(second.create(name));
    EXPECT_FALSE(second.isOpen());
    EXPECT_TRUE(second.name.empty());

    // The first region's name still reaches its memory.
    ShmAudioRegion opener;
    ASSERT_TRUE(opener.open(name));
    EXPECT_EQ(opener.header()->latencySamples, 4242);
    EXPECT_TRUE(darwin::isShmNameLive(name));
}

TEST(ShmRegion, RacingCreatesOfOneNameLeaveExactlyOneIntactRegion) {
    for (int round = 0; round < 50; ++round) {
        const std::string name = freshName("/kltest_r_");
        ShmAudioRegion a, b;
        std::atomic<bool> go{false};
        bool okA = false, okB = false;
        std::thread ta([&] {
            while (!go) {
            }
            okA = a.create(name);
        });
        std::thread tb([&] {
            while (!go) {
            }
            okB = b.create(name);
        });
        go = true;
        ta.join();
        tb.join();
        ASSERT_NE(okA, okB) << "round " << round;
        ShmAudioRegion& winner = okA ? a : b;
        winner.header()->tailSeconds = 2.5;
        ShmAudioRegion opener;
        ASSERT_TRUE(opener.open(name));
        EXPECT_EQ(opener.header()->tailSeconds, 2.5);
    }
}

TEST(ShmRegion, TheCreatorUnlinksAndTheOpenerDoesNot) {
    const std::string name = freshName("/kltest_u_");
    ShmAudioRegion creator;
    ASSERT_TRUE(creator.create(name));

    // An opener in another process closes: the name stays.
    ASSERT_EQ(0, test::runInChild([&] {
                  ShmAudioRegion host;
                  if (!host.open(name) || host.owner) {
                      return 1;
                  }
                  host.header()->numOutputEvents = 3;
                  host.close();
                  return host.isOpen() || host.fd >= 0 || !host.name.empty() ? 2 : 0;
              }));
    EXPECT_TRUE(nameExists(name));
    EXPECT_EQ(creator.header()->numOutputEvents, 3);

    // An opener in this process closes: the name stays, and stays claimed by the creator.
    {
        ShmAudioRegion opener;
        ASSERT_TRUE(opener.open(name));
        EXPECT_FALSE(opener.owner);
    }
    EXPECT_TRUE(nameExists(name));
    EXPECT_TRUE(darwin::isShmNameLive(name));

    creator.close();
    EXPECT_FALSE(nameExists(name));
    EXPECT_FALSE(darwin::isShmNameLive(name));
    EXPECT_FALSE(creator.isOpen());
    EXPECT_EQ(creator.fd, -1);
    EXPECT_TRUE(creator.name.empty());
    EXPECT_FALSE(creator.owner);
    creator.close(); // again: nothing happens
}

TEST(ShmRegion, TheDestructorClosesAndUnlinks) {
    const std::string name = freshName("/kltest_d_");
    {
        ShmAudioRegion region;
        ASSERT_TRUE(region.create(name));
        ShmAudioRegion moved = std::move(region);
        EXPECT_FALSE(region.isOpen());
        EXPECT_TRUE(region.name.empty());
        EXPECT_TRUE(moved.owner);
        region.close(); // the moved-from region does not unlink the name
        EXPECT_TRUE(nameExists(name));
    }
    EXPECT_FALSE(nameExists(name));
    EXPECT_FALSE(darwin::isShmNameLive(name));
}

// Replaces the name with a bare object of the given size that starts with magic and version.
void makeShortRegion(const std::string& name, off_t size) {
    ::shm_unlink(name.c_str());
    int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    if (size >= 8) {
        const uint32_t head[2] = {kShmMagic, kShmVersion};
        ASSERT_EQ(::pwrite(fd, head, sizeof head, 0), ssize_t(sizeof head));
    }
    ::close(fd);
}

TEST(ShmRegion, OpenRefusesWhatIsNotARegionOfThisLayout) {
    struct Case {
        const char* what;
        // Spoils the creator's fresh region (or replaces it under its name).
        std::function<void(ShmAudioRegion& creator, const std::string& name)> spoil;
    };
    const Case cases[] = {
        {"wrong magic", [](ShmAudioRegion& r, auto&) { r.header()->magic = 0x4B4C5349; }},
        {"version 2", [](ShmAudioRegion& r, auto&) { r.header()->version = 2; }},
        {"version 0", [](ShmAudioRegion& r, auto&) { r.header()->version = 0; }},
        // Right magic and version, but the slots would lie past the end (SIGBUS on use).
        {"cut short", [](ShmAudioRegion&, auto& name) { makeShortRegion(name, 4096); }},
        {"one byte short",
         [](ShmAudioRegion&, auto& name) { makeShortRegion(name, off_t(kShmRegionBytes) - 1); }},
        // Empty: even reading the magic would fault.
        {"empty", [](ShmAudioRegion&, auto& name) { makeShortRegion(name, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = freshName("/kltest_o_");
        ShmAudioRegion creator;
        ASSERT_TRUE(creator.create(name));
        // The host already held another region: a failed open leaves it closed too.
        ShmAudioRegion other;
        ASSERT_TRUE(other.create(freshName("/kltest_o_")));
        ShmAudioRegion host;
        ASSERT_TRUE(host.open(other.name));
        c.spoil(creator, name);
        EXPECT_FALSE(host.open(name));
        EXPECT_FALSE(host.isOpen());
        EXPECT_EQ(host.fd, -1);
        EXPECT_TRUE(host.name.empty());
        EXPECT_FALSE(host.owner);
    }
    ShmAudioRegion host;
    EXPECT_FALSE(host.open(freshName("/kltest_o_")));
    EXPECT_FALSE(host.isOpen());
}

TEST(ShmRegion, NamesFormatAsPrefixPidAndCounterInThirtyOneCharacters) {
    EXPECT_EQ(formatShmName(kVst3ShmPrefix, 812, 1), "/kl_812_1");
    EXPECT_EQ(formatShmName(kVst3ShmPrefix, 812, 2), "/kl_812_2");
    EXPECT_EQ(formatShmName(kVst2ShmPrefix, 9, 3), "/kl2_9_3");
    EXPECT_EQ(formatShmName(kAuShmPrefix, 70000, 12), "/klau_70000_12");
    EXPECT_EQ(formatShmName(kRackShmPrefix, 1, 1), "/klrk_1_1");
    const std::string longest = formatShmName(kAuShmPrefix, 4194304, UINT64_MAX);
    EXPECT_EQ(longest.size(), kShmNameBufferBytes - 1);
    EXPECT_EQ(longest, std::string("/klau_4194304_18446744073709551615").substr(0, 31));
    // The deliverables' own counters start at 1.
    EXPECT_GE(gShmCounter.load(), 1u);
    EXPECT_GE(gRackShmCounter.load(), 1u);
}

TEST(ShmRegion, TwoImagesCountersWithOnePrefixNeverCollide) {
    // Two images of one deliverable kind in one process: each has its own counter from 1.
    std::atomic<uint64_t> imageA{1}, imageB{1};
    const char* prefix = "/kltest_img_";
    ShmAudioRegion a1, b1, b2, a2;
    ASSERT_TRUE(a1.createNext(prefix, imageA));
    ASSERT_TRUE(b1.createNext(prefix, imageB));
    ASSERT_TRUE(b2.createNext(prefix, imageB));
    ASSERT_TRUE(a2.createNext(prefix, imageA));
    const int pid = int(::getpid());
    EXPECT_EQ(a1.name, formatShmName(prefix, pid, 1));
    EXPECT_EQ(b1.name, formatShmName(prefix, pid, 2)); // 1 is live in image A
    EXPECT_EQ(b2.name, formatShmName(prefix, pid, 3));
    EXPECT_EQ(a2.name, formatShmName(prefix, pid, 4)); // 2 and 3 are live in image B
    a1.header()->numSamples = 1;
    b1.header()->numSamples = 2;
    b2.header()->numSamples = 3;
    a2.header()->numSamples = 4;
    for (ShmAudioRegion* r : {&a1, &b1, &b2, &a2}) {
        ShmAudioRegion opener;
        ASSERT_TRUE(opener.open(r->name));
        EXPECT_EQ(opener.header()->numSamples, r->header()->numSamples) << r->name;
    }
    // A released name is free again for the other image's next value.
    a1.close();
    std::atomic<uint64_t> imageC{1};
    EXPECT_EQ(nextFreeShmName(prefix, imageC), formatShmName(prefix, pid, 1));
    EXPECT_EQ(nextFreeShmName(prefix, imageC), formatShmName(prefix, pid, 5));
}

TEST(ShmRegion, CreateNextFailsCleanlyForAnUnusableName) {
    std::atomic<uint64_t> counter{1};
    ShmAudioRegion region;
    EXPECT_FALSE(region.createNext("/bad/prefix_", counter));
    EXPECT_FALSE(region.isOpen());
    EXPECT_FALSE(darwin::isShmNameLive(formatShmName("/bad/prefix_", int(::getpid()), 1)));
}

} // namespace
} // namespace kelvarine
