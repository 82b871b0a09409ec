#include "core/host_link.h"

#include "core/host_launch.h"
#include "platform/darwin/socket.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace kelvarine {
namespace {

// A descriptor closed with its scope unless released.
class UniqueFd {
public:
    UniqueFd() = default;
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// A connected socket pair; both ends close-on-exec.
bool makeSocketPair(UniqueFd& own, UniqueFd& child) {
    int fds[2];
    if (darwin::socketPairCloexec(fds) != 0)
        return false;
    own.reset(fds[0]);
    child.reset(fds[1]);
    return true;
}

enum class WaitResult { Exited, Running, NotOurs };

WaitResult waitNoHang(pid_t pid, int& status) {
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WaitResult::Exited;
        if (r == 0)
            return WaitResult::Running;
        if (errno != EINTR)
            return WaitResult::NotOurs; // already reaped elsewhere (or SIGCHLD ignored)
    }
}

WaitResult waitBlocking(pid_t pid, int& status) {
    for (;;) {
        pid_t r = ::waitpid(pid, &status, 0);
        if (r == pid)
            return WaitResult::Exited;
        if (errno != EINTR)
            return WaitResult::NotOurs;
    }
}

// Non-blocking waits until the child ends or timeoutMs passes.
WaitResult waitBounded(pid_t pid, int& status, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        WaitResult r = waitNoHang(pid, status);
        if (r != WaitResult::Running || Clock::now() >= deadline)
            return r;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void pauseMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int statusOf(WaitResult r, int status) {
    return r == WaitResult::Exited ? status : -1;
}

} // namespace

const char* hostLaunchFailureText(HostLaunchFailure failure) {
    switch (failure) {
    case HostLaunchFailure::None:
        return "";
    case HostLaunchFailure::NoHost:
        return "KelvarineHost.app not found";
    case HostLaunchFailure::Region:
        return "Failed to allocate shared audio memory";
    case HostLaunchFailure::SocketPair:
        return "socketpair failed";
    case HostLaunchFailure::Spawn:
        return "Failed to spawn Rosetta host";
    case HostLaunchFailure::Init:
        return "Plugin failed initialization inside Rosetta host";
    }
    return "";
}

int reapChild(pid_t pid, ReapStyle style) {
    if (pid <= 0)
        return -1;
    int status = 0;
    WaitResult r = waitNoHang(pid, status);
    if (r != WaitResult::Running)
        return statusOf(r, status);
    if (style == ReapStyle::Wrapper) {
        pauseMs(kReapWrapperPauseMs);
        r = waitNoHang(pid, status);
        if (r != WaitResult::Running)
            return statusOf(r, status);
        ::kill(pid, SIGTERM);
        r = waitBounded(pid, status, kReapTermWaitMs);
    } else {
        ::kill(pid, SIGTERM);
        pauseMs(kReapRackPauseMs);
        r = waitNoHang(pid, status);
    }
    if (r != WaitResult::Running)
        return statusOf(r, status);
    ::kill(pid, SIGKILL);
    r = waitBlocking(pid, status);
    return statusOf(r, status);
}

bool HostLink::fail(HostLaunchFailure failure, std::string* error) {
    lastFailure_ = failure;
    if (error)
        *error = hostLaunchFailureText(failure);
    return false;
}

bool HostLink::launch(const HostLaunchParams& params, ControlChannel::EventCallback onEvent,
                      ControlChannel::ClosedCallback onClosed, HostInitReply* init,
                      std::string* error) {
    stop();
    shutdownTimeoutMs_ = params.shutdownTimeoutMs;
    reapStyle_ = params.reapStyle;
    lastFailure_ = HostLaunchFailure::None;

    std::string host = findHostExecutable(params.manifest, params.bundlePath);
    if (host.empty())
        return fail(HostLaunchFailure::NoHost, error);

    std::atomic<uint64_t>& counter = params.shmCounter ? *params.shmCounter : gShmCounter;
    if (!region.createNext(params.shmPrefix ? params.shmPrefix : kVst3ShmPrefix, counter))
        return fail(HostLaunchFailure::Region, error);

    UniqueFd controlOwn, controlChild, audioOwn, audioChild;
    if (!makeSocketPair(controlOwn, controlChild) || !makeSocketPair(audioOwn, audioChild)) {
        region.close();
        return fail(HostLaunchFailure::SocketPair, error);
    }
    // Our own ends never reach the host (the pairs are made close-on-exec already).
    darwin::setCloseOnExec(controlOwn.get());
    darwin::setCloseOnExec(audioOwn.get());

    pid_t child =
        spawnRosettaHost(host, controlChild.get(), audioChild.get(), region.name, params.format,
                         params.targetPath, params.classId, params.pluginName);
    controlChild.reset();
    audioChild.reset();
    if (child < 1) {
        region.close();
        return fail(HostLaunchFailure::Spawn, error);
    }
    pid = child;
    hostPath = host;

    control.attach(controlOwn.release());
    audio.attach(audioOwn.release());
    control.start({}, std::move(onEvent), std::move(onClosed));

    if (!params.sendInit)
        return true;
    HostInitReply reply;
    reply.answered =
        control.sendRequest(REQ_INIT, {}, reply.payload, reply.status, params.initTimeoutMs);
    bool ok = reply.answered && reply.status == 0;
    if (init)
        *init = std::move(reply);
    if (!ok) {
        stop();
        return fail(HostLaunchFailure::Init, error);
    }
    return true;
}

void HostLink::stop(int shutdownTimeoutMs, ReapStyle style) {
    if (control.isConnected()) {
        std::vector<uint8_t> reply;
        int status = 0;
        control.sendRequest(REQ_SHUTDOWN, {}, reply, status, shutdownTimeoutMs);
    }
    control.close();
    audio.close();
    region.close();
    lastWaitStatus_ = pid > 0 ? reapChild(pid, style) : -1;
    pid = -1;
    hostPath.clear();
}

} // namespace kelvarine
