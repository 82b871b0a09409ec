/*
 * Decides from a file's leading bytes whether it holds x86_64 code and no arm64 code.
 * inspectExecutableX86Only reads the bytes, and isX86OnlyExecutableHeader picks a test by the
 * first four: fat header, thin Mach-O or ELF. Mach-O numbers are read as little-endian first and
 * swapped where the magic shows the other order. Input that is unreadable, too short or of another
 * kind gives false.
 */
#include "rack/common/executable_inspection.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvarine {
namespace {

constexpr uint32_t kCpuTypeX86_64 = 0x01000007;
constexpr uint32_t kCpuTypeArm64 = 0x0100000C;
constexpr uint32_t kMaxFatArchitectures = 16;

constexpr uint8_t kElfClass64 = 2;
constexpr uint8_t kElfDataLittle = 1;
constexpr uint8_t kElfDataBig = 2;
constexpr uint16_t kElfMachineX86_64 = 62;
constexpr std::size_t kElfMachineOffset = 18;

uint32_t readLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint32_t swap32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

// A fat header with entries of entrySize bytes, the CPU type first in each.
bool fatIsX86Only(const uint8_t* bytes, std::size_t size, bool swapped, std::size_t entrySize) {
    uint32_t count = readLe32(bytes + 4);
    if (swapped) {
        count = swap32(count);
    }
    // The upper bound keeps the table inside the bytes that are read: 16 entries of 32 bytes end
    // at byte 520 of 4,096. A Java class file starts with the same CA FE BA BE, but its version,
    // such as 52, reads as 52 entries and fails here.
    if (count < 1 || count > kMaxFatArchitectures || size < 8 + entrySize * count) {
        return false;
    }
    bool hasX86 = false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t cpu = readLe32(bytes + 8 + entrySize * i);
        if (swapped) {
            cpu = swap32(cpu);
        }
        // One arm64 entry settles the answer wherever it stands, so the loop cannot stop at the
        // first x86_64 one.
        if (cpu == kCpuTypeArm64) {
            return false;
        }
        hasX86 = hasX86 || cpu == kCpuTypeX86_64;
    }
    return hasX86;
}

bool elfIsX86_64(const uint8_t* bytes, std::size_t size) {
    if (size < kElfMachineOffset + 2 || bytes[0] != 0x7F || bytes[1] != 'E' || bytes[2] != 'L' ||
        bytes[3] != 'F' || bytes[4] != kElfClass64) {
        return false;
    }
    const uint8_t* m = bytes + kElfMachineOffset;
    // Stays 0, which fails the test, when the byte order is neither of the two. The little-endian
    // bytes 3E 00 give 62.
    uint16_t machine = 0;
    if (bytes[5] == kElfDataLittle) {
        machine = uint16_t(m[0] | m[1] << 8);
    } else if (bytes[5] == kElfDataBig) {
        machine = uint16_t(m[0] << 8 | m[1]);
    }
    return machine == kElfMachineX86_64;
}

} // namespace

bool isX86OnlyExecutableHeader(const uint8_t* bytes, std::size_t size) {
    size = std::min(size, kExecutableHeaderBytes);
    if (!bytes || size < 8) {
        return false;
    }
    const uint32_t magic = readLe32(bytes);
    switch (magic) {
    case 0xBEBAFECA: // fat, big-endian on disk
        return fatIsX86Only(bytes, size, true, 20);
    case 0xCAFEBABE:
        return fatIsX86Only(bytes, size, false, 20);
    case 0xBFBAFECA: // 64-bit fat, big-endian on disk
        return fatIsX86Only(bytes, size, true, 32);
    case 0xCAFEBABF:
        return fatIsX86Only(bytes, size, false, 32);
    case 0xFEEDFACF: // thin 64-bit, little-endian
        return readLe32(bytes + 4) == kCpuTypeX86_64;
    case 0xCFFAEDFE: // thin 64-bit, big-endian
        return swap32(readLe32(bytes + 4)) == kCpuTypeX86_64;
    default:
        return elfIsX86_64(bytes, size);
    }
}

bool inspectExecutableX86Only(const std::string& path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO, which fstat can only turn away afterwards.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    uint8_t buf[kExecutableHeaderBytes];
    std::size_t got = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        while (got < sizeof buf) {
            ssize_t n = ::read(fd, buf + got, sizeof buf - got);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            got += std::size_t(n);
        }
    }
    ::close(fd);
    // For anything but a regular file got is still 0, so the test returns false without looking at
    // the unset buffer.
    return isX86OnlyExecutableHeader(buf, got);
}

} // namespace kelvarine
