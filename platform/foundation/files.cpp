/*
 * Locates the user's home and support folders, reads whole files up to a limit and tests for
 * executables. Failure comes back as an empty string or false. The support folder builds on the
 * home lookup, which caches nothing. A read checks the size by path, then by descriptor, then by
 * counting bytes, since the file can change in between.
 */
#include "platform/foundation/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kelvarine::foundation {
namespace {

// Closes its descriptor on every return path; a negative one, from a failed open, is left alone. A
// copy would close the same number twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

} // namespace

std::string homeFolder() {
    const char* home = std::getenv("HOME");
    if (home && *home) {
        return home;
    }
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? size_t(size) : 16384);
    passwd pw{};
    passwd* result = nullptr;
    // An account that is not found also returns 0, but leaves result null. pw_dir can point into
    // buf, so it is returned as a string copy.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result &&
        result->pw_dir) {
        return result->pw_dir;
    }
    return {};
}

bool readRegularFileBounded(const std::string& path, std::size_t maxBytes, std::string& out) {
    // Keeps maxBytes + 1 and got * 2 from wrapping around.
    maxBytes = std::min<std::size_t>(maxBytes, SIZE_MAX / 2);
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode) ||
        std::uintmax_t(before.st_size) > maxBytes) {
        return false;
    }
    // Non-blocking, so that something swapped in after the check cannot hold the open.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        std::uintmax_t(st.st_size) > maxBytes) {
        return false;
    }
    std::string text;
    // The spare byte lets an unchanged file end without regrowing: 10 bytes go into 11, then read
    // returns 0.
    text.resize(std::size_t(st.st_size) + 1);
    std::size_t got = 0;
    for (;;) {
        // Full means more data than fstat reported. With maxBytes 100 and a reported size of 0,
        // the buffer grows from 1 to 101 bytes.
        if (got == text.size()) {
            if (got > maxBytes) {
                return false; // it grew past the limit while being read
            }
            text.resize(std::min(maxBytes + 1, std::max<std::size_t>(got * 2, 4096)));
        }
        ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            break;
        }
        got += std::size_t(n);
    }
    if (got > maxBytes) {
        return false;
    }
    text.resize(got);
    out = std::move(text);
    return true;
}

bool isExecutableFile(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    return ::access(path.c_str(), X_OK) == 0;
}

std::string userApplicationSupportFolder() {
    std::string home = homeFolder();
    if (home.empty()) {
        return {};
    }
    // A home of "/" becomes empty here, giving "/Library/Application Support".
    while (!home.empty() && home.back() == '/') {
        home.pop_back();
    }
    return home + "/Library/Application Support";
}

} // namespace kelvarine::foundation
