#include "host/common/scan_process.h"

#include "core/child_exit_watch.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelvarine {
namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

// Where writeScanReport() writes: standard output, or the pipe to the parent in a scan child.
int gReportFd = STDOUT_FILENO;

void writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        data += n;
        size -= std::size_t(n);
    }
}

int millisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return int(std::clamp<long long>(left.count(), 0, 60 * 60 * 1000));
}

// The child's side: standard output goes to standard error for good (also for threads the
// plug-in leaves behind), the report goes to the pipe. Never returns.
[[noreturn]] void runChild(const std::function<int()>& scan, int reportFd) {
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        ::_exit(127);
    }
    gReportFd = reportFd;
    const int status = scan();
    std::fflush(nullptr);
    // Whatever the plug-in does when its image is torn down is no part of the scan.
    ::_exit(status);
}

// Reads the child's report until the pipe ends, the deadline passes or the report grows past
// its bound. True when the pipe ended in time.
bool readReport(int fd, Clock::time_point deadline, std::string& report, bool& tooLarge) {
    char buffer[65536];
    for (;;) {
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, millisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false; // the deadline passed (or poll failed: treated the same)
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            return true;
        }
        if (report.size() + std::size_t(n) > kMaxScanReportBytes) {
            tooLarge = true;
            return true;
        }
        report.append(buffer, std::size_t(n));
    }
}

// Waits for the child until the deadline without blocking past it; the wait ends as soon as
// the child exits. True with its wait status.
bool waitUntil(ChildExitWatch& child, Clock::time_point deadline, int& waitStatus) {
    return child.waitUntil(deadline, waitStatus) == ChildWaitResult::Exited;
}

void killAndReap(ChildExitWatch& child, int& waitStatus) {
    child.signal(SIGKILL);
    child.waitBlocking(waitStatus);
}

bool isReport(const std::string& text) {
    const Json parsed = Json::parse(text, nullptr, false);
    return parsed.is_object();
}

int failureReport(ScanReportStyle style, const std::string& error) {
    const Json report{{"ok", false}, {"error", error}};
    const std::string text = report.dump(style == ScanReportStyle::Compact ? -1 : 2, ' ', false,
                                         Json::error_handler_t::replace) +
                             "\n";
    writeScanReport(text);
    return 1;
}

std::string secondsText(std::chrono::milliseconds timeout) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", double(timeout.count()) / 1000.0);
    return text;
}

} // namespace

std::chrono::milliseconds scanTimeout() {
    const char* value = std::getenv(kScanTimeoutEnv);
    if (value != nullptr && *value != '\0') {
        char* end = nullptr;
        const double seconds = std::strtod(value, &end);
        if (end != value && *end == '\0' && std::isfinite(seconds) && seconds > 0 &&
            seconds <= 3600) {
            return std::max(std::chrono::milliseconds(1),
                            std::chrono::milliseconds(std::llround(seconds * 1000)));
        }
    }
    return kDefaultScanTimeout;
}

void writeScanReport(const std::string& text) {
    std::fflush(stdout);
    writeAll(gReportFd, text.data(), text.size());
}

int runScanProcess(const std::function<int()>& scan, ScanReportStyle style) {
    const std::chrono::milliseconds timeout = scanTimeout();
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return failureReport(style, "Cannot start the scan process");
    }
    std::fflush(nullptr); // nothing buffered is written twice
    const Clock::time_point deadline = Clock::now() + timeout;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return failureReport(style, "Cannot start the scan process");
    }
    if (pid == 0) {
        ::close(pipeFds[0]);
        runChild(scan, pipeFds[1]);
    }
    ::close(pipeFds[1]);
    ChildExitWatch child(pid);

    std::string report;
    bool tooLarge = false;
    const bool pipeEnded = readReport(pipeFds[0], deadline, report, tooLarge);
    ::close(pipeFds[0]);
    int waitStatus = 0;
    if (tooLarge) {
        killAndReap(child, waitStatus);
        return failureReport(style, "Scan report larger than " +
                                        std::to_string(kMaxScanReportBytes >> 20) + " MiB");
    }
    if (!pipeEnded || !waitUntil(child, deadline, waitStatus)) {
        killAndReap(child, waitStatus);
        return failureReport(style, "Scan did not finish within " + secondsText(timeout) + " s");
    }
    if (WIFSIGNALED(waitStatus)) {
        return failureReport(style, "Plugin crashed during the scan (signal " +
                                        std::to_string(WTERMSIG(waitStatus)) + ")");
    }
    const int status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
    if ((status != 0 && status != 1) || !isReport(report)) {
        return failureReport(style, "Plugin ended the scan without a report (exit status " +
                                        std::to_string(status) + ")");
    }
    writeScanReport(report);
    return status;
}

} // namespace kelvarine
