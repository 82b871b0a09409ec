#include "platform/foundation/files.h"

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

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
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
    if (home && *home)
        return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? size_t(size) : 16384);
    passwd pw{};
    passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result &&
        result->pw_dir)
        return result->pw_dir;
    return {};
}

namespace {

// Reads an open descriptor of a regular file to its end; false when it is not a regular file,
// a read fails or it holds more than maxBytes.
bool readRegularFile(int fd, std::size_t maxBytes, std::string& out) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        std::size_t(st.st_size) > maxBytes)
        return false;
    std::string text;
    text.reserve(std::size_t(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (text.size() + std::size_t(n) > maxBytes)
            return false; // grew while being read
        text.append(buf, std::size_t(n));
    }
    out = std::move(text);
    return true;
}

} // namespace

bool readWholeFile(const std::string& path, std::string& out) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return fd.get() >= 0 && readRegularFile(fd.get(), SIZE_MAX, out);
}

bool readRegularFileBounded(const std::string& path, std::size_t maxBytes, std::string& out) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    return fd.get() >= 0 && readRegularFile(fd.get(), maxBytes, out);
}

bool isExecutableFile(const std::string& path) {
    if (path.empty())
        return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    return ::access(path.c_str(), X_OK) == 0;
}

std::string userApplicationSupportFolder() {
    std::string home = homeFolder();
    if (home.empty())
        return {};
    while (!home.empty() && home.back() == '/')
        home.pop_back();
    return home + "/Library/Application Support";
}

} // namespace kelvarine::foundation
