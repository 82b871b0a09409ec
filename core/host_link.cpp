/*
 * Builds a host connection in stages and takes it down again, so that each failed stage releases
 * what the earlier ones made. In launch(), local guards hold the socket ends until the channels
 * take ours, while the region and the child belong to the link and are released by explicit calls.
 * The stop path asks the host to shut down, closes the connection and then reaps the process. The
 * hung_ flag links the two paths: once it is set, the host is no longer asked but killed. child_
 * can be reached from several threads, so it is signalled or replaced only under childMutex_.
 */
#include "core/host_link.h"

#include "core/host_launch.h"
#include "platform/darwin/socket.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <sys/wait.h>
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
    // Leaves -1 behind, so the destructor does not close a descriptor that now belongs to someone
    // else.
    int release() { return std::exchange(fd_, -1); }
    // Closes the old descriptor before storing the new one, so it must not be given the number it
    // already holds.
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// A connected socket pair; both ends close-on-exec.
bool makeSocketPair(UniqueFd& own, UniqueFd& child) {
    int fds[2];
    if (darwin::socketPairCloexec(fds) != 0) {
        return false;
    }
    own.reset(fds[0]);
    child.reset(fds[1]);
    return true;
}

// The status is passed on only for Exited; any other result becomes -1.
int statusOf(ChildWaitResult r, int status) {
    return r == ChildWaitResult::Exited ? status : -1;
}

} // namespace

// The texts are literals, so callers never free them. With no default case, compilers can warn
// about an enumerator that is not handled.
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

// Zero and negative ids are refused because kill and waitpid take them to mean groups of processes
// rather than one child.
int reapChild(pid_t pid, ReapStyle style) {
    if (pid <= 0) {
        return -1;
    }
    ChildExitWatch child(pid);
    return reapChild(child, style);
}

int reapChild(ChildExitWatch& child, ReapStyle style) {
    if (!child.hasChild()) {
        return -1;
    }
    using std::chrono::milliseconds;
    int status = 0;
    // A host that has already exited is collected here without any signal.
    ChildWaitResult r = child.waitNoHang(status);
    if (r != ChildWaitResult::Running) {
        return statusOf(r, status);
    }
    switch (style) {
    case ReapStyle::Wrapper:
        // A Wrapper host can thus run for about 1050 ms (50 and then 1000) before SIGKILL, a Rack
        // host for about 40 ms.
        r = child.waitFor(milliseconds(kReapWrapperPauseMs), status);
        if (r != ChildWaitResult::Running) {
            return statusOf(r, status);
        }
        child.signal(SIGTERM);
        r = child.waitFor(milliseconds(kReapTermWaitMs), status);
        break;
    case ReapStyle::Rack:
        child.signal(SIGTERM);
        r = child.waitFor(milliseconds(kReapRackPauseMs), status);
        break;
    case ReapStyle::Kill:
        break;
    }
    // For Kill, r is still Running from the first check, so it goes straight on to SIGKILL.
    if (r != ChildWaitResult::Running) {
        return statusOf(r, status);
    }
    // SIGKILL cannot be caught or ignored, which is what allows the next wait to have no time
    // limit.
    child.signal(SIGKILL);
    r = child.waitBlocking(status);
    return statusOf(r, status);
}

// Returns false so that a failing step can record its reason and leave launch() in one statement.
bool HostLink::fail(HostLaunchFailure failure, std::string* error) {
    lastFailure_ = failure;
    if (error) {
        *error = hostLaunchFailureText(failure);
    }
    return false;
}

bool HostLink::launch(const HostLaunchParams& params, ControlChannel::EventCallback onEvent,
                      ControlChannel::ClosedCallback onClosed, HostInitReply* init,
                      std::string* error) {
    // Comes before the new parameters are stored, so the previous host is stopped with its own
    // time-out and style.
    stop();
    shutdownTimeoutMs_ = params.shutdownTimeoutMs;
    reapStyle_ = params.reapStyle;
    lastFailure_ = HostLaunchFailure::None;

    std::string host = findHostExecutable(params.manifest, params.bundlePath);
    if (host.empty()) {
        return fail(HostLaunchFailure::NoHost, error);
    }

    std::atomic<uint64_t>& counter = params.shmCounter ? *params.shmCounter : gShmCounter;
    if (!region.createNext(params.shmPrefix ? params.shmPrefix : kVst3ShmPrefix, counter)) {
        return fail(HostLaunchFailure::Region, error);
    }

    // Every early return below closes whichever ends these still hold.
    UniqueFd controlOwn, controlChild, audioOwn, audioChild;
    if (!makeSocketPair(controlOwn, controlChild) || !makeSocketPair(audioOwn, audioChild)) {
        // The region is a member and outlives this call, so no guard releases it on the failure
        // paths.
        region.close();
        return fail(HostLaunchFailure::SocketPair, error);
    }
    // Our own ends never reach the host (the pairs are made close-on-exec already).
    darwin::setCloseOnExec(controlOwn.get());
    darwin::setCloseOnExec(audioOwn.get());

    pid_t child =
        spawnRosettaHost(host, controlChild.get(), audioChild.get(), region.name, params.format,
                         params.targetPath, params.classId, params.pluginName, params.startSetup);
    // The child has its own copies now. If ours stayed open, our ends would not see the connection
    // close when the host dies.
    controlChild.reset();
    audioChild.reset();
    if (child < 1) {
        region.close();
        return fail(HostLaunchFailure::Spawn, error);
    }
    pid = child;
    hostPath = host;
    hung_.store(false);
    {
        std::lock_guard<std::mutex> lock(childMutex_);
        child_ = ChildExitWatch(child);
    }

    // The guards give up our ends here, so leaving the function does not close them under the
    // channels.
    control.attach(controlOwn.release());
    audio.attach(audioOwn.release());
    // From here on the callbacks may run, even before launch() returns.
    control.start({}, std::move(onEvent), std::move(onClosed));

    // Success without REQ_INIT means only that the process was started, not that the plug-in
    // loaded; init is left untouched.
    if (!params.sendInit) {
        return true;
    }
    HostInitReply reply;
    reply.answered =
        control.sendRequest(REQ_INIT, {}, reply.payload, reply.status, params.initTimeoutMs);
    // A missing answer on a channel that has ended means the host is gone, which is not treated as
    // hung.
    if (!reply.answered && control.isConnected()) {
        hung_.store(true); // REQ_INIT went unanswered: nothing more is asked of this host
    }
    // The answer goes to init before a failure is acted on, so the caller can still read the
    // status and payload of a refused start.
    bool ok = reply.answered && reply.status == 0;
    if (init) {
        *init = std::move(reply);
    }
    if (!ok) {
        // If the host was marked hung above, this kills it at once instead of waiting out a second
        // time-out for REQ_SHUTDOWN.
        stop();
        return fail(HostLaunchFailure::Init, error);
    }
    return true;
}

void HostLink::abandonHungHost() {
    if (!control.isConnected()) {
        return; // the host has ended: its channel's end reports it
    }
    // Set before the channel is ended, so whoever is woken by that end already finds isHung()
    // true. The killed process is not reaped here; that is left to stop().
    hung_.store(true);
    {
        std::lock_guard<std::mutex> lock(childMutex_);
        child_.signal(SIGKILL);
    }
    control.hangUp();
}

void HostLink::stop(int shutdownTimeoutMs, ReapStyle style) {
    bool hung = hung_.load();
    if (!hung && control.isConnected()) {
        std::vector<uint8_t> reply;
        int status = 0;
        // The host ends once it has answered: that end is ours, not a loss.
        control.expectEnd();
        // Only a missing answer on a live channel counts as hung. If the channel ended meanwhile,
        // the host is going away and the requested style still applies.
        if (!control.sendRequest(REQ_SHUTDOWN, {}, reply, status, shutdownTimeoutMs) &&
            control.isConnected()) {
            hung = true; // it did not answer in time: it would not act on SIGTERM either
        }
    }
    control.close();
    audio.close();
    region.close();
    ChildExitWatch child;
    {
        std::lock_guard<std::mutex> lock(childMutex_);
        // Taken out under the lock but reaped outside it, because reaping can last over a second
        // and abandonHungHost() would have to wait for the mutex.
        child = std::move(child_);
    }
    if (!child.hasChild() && pid > 0) {
        child = ChildExitWatch(pid);
    }
    // Being hung overrides the requested style. With no child the status becomes -1, as in the
    // stop() that opens a first launch().
    lastWaitStatus_ = child.hasChild() ? reapChild(child, hung ? ReapStyle::Kill : style) : -1;
    pid = -1;
    hostPath.clear();
    hung_.store(false);
}

} // namespace kelvarine
