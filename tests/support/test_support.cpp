/*
 * Runs programs and functions as child processes for tests, and provides temporary folders, scoped
 * environment variables, awkward files and searches for what a test left behind. A program run
 * goes from a merged environment through fork and execve to a poll loop that gathers both output
 * streams until they end or time runs out, then to the wait for its status. The leftover searches
 * read /proc and /dev/shm and match on this process's id. An orphaned descendant counts there only
 * if adoptOrphans() ran before it lost its parent.
 */
#include "tests/support/test_support.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kelvarine::test {
namespace {

// Storing -1 makes a second call harmless and doubles as the "stream has ended" mark that the loop
// in runProcess() tests.
void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

std::vector<std::string> buildEnvironment(const ProcessOptions& options) {
    // Keyed by name, so each variable comes out once however often it was set.
    std::map<std::string, std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        // Splits at the first '=', so "A=b=c" gives the name A and the value "b=c".
        auto eq = entry.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // Removal comes before setting: a name in both lists ends up set.
    for (const auto& name : options.unsetEnv) {
        env.erase(name);
    }
    for (const auto& [k, v] : options.setEnv) {
        env[k] = v;
    }
    std::vector<std::string> out;
    out.reserve(env.size());
    for (const auto& [k, v] : env) {
        out.push_back(k + "=" + v);
    }
    return out;
}

} // namespace

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kelvarine-test-XXXXXX";
    // mkdtemp() writes the chosen name over the X's, so it needs a writable, null-terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = buf.data();
}

TempDir::~TempDir() {
    // With an error code a failed removal is ignored; the throwing overload could throw out of a
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& relative) const {
    return path_ + "/" + relative;
}

// argv must not be empty, and argv[0] must be a path, since execve() does not search PATH.
ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    ProcessResult result;
    int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1}, inPipe[2] = {-1, -1};
    // Close-on-exec keeps the pipes' original descriptors out of the new program, while the dup2()
    // copies on 0, 1 and 2 stay open. If the program inherited the write end of its own input
    // pipe, it would never see end of file there.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0 ||
        ::pipe2(inPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }

    // envp and argp point into envStrings and args, so neither vector may change before execve().
    std::vector<std::string> envStrings = buildEnvironment(options);
    std::vector<char*> envp;
    for (auto& s : envStrings) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& s : args) {
        argp.push_back(s.data());
    }
    argp.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        ::dup2(inPipe[0], 0);
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        ::execve(argp[0], argp.data(), envp.data());
        // Reached only when execve() failed. Standard error is already the pipe, so the message
        // lands in result.err, with exit status 127.
        std::fprintf(stderr, "exec %s failed: %s\n", argp[0], std::strerror(errno));
        ::_exit(127);
    }
    // If the parent kept the write ends, its reads would never reach end of file.
    closeFd(inPipe[0]);
    closeFd(outPipe[1]);
    closeFd(errPipe[1]);

    // Feed standard input, then close it.
    size_t written = 0;
    while (written < options.stdinText.size()) {
        ssize_t n = ::write(inPipe[1], options.stdinText.data() + written,
                            options.stdinText.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Any other write error ends the feeding, but the output and status are still collected.
        if (n <= 0) {
            break;
        }
        written += size_t(n);
    }
    closeFd(inPipe[1]);

    auto deadline = std::chrono::steady_clock::now() + options.timeout;
    char buf[65536];
    while (outPipe[0] >= 0 || errPipe[0] >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The remainder is cut to whole milliseconds, so 0.6 ms left counts as expired. This also
        // keeps a negative timeout, which means waiting forever, from reaching poll().
        if (left.count() <= 0) {
            result.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd fds[2];
        int n = 0;
        // Open streams are packed to the front: once standard output has ended, standard error
        // sits in fds[0]. The stream is therefore told by descriptor below, not by index.
        if (outPipe[0] >= 0) {
            fds[n++] = {outPipe[0], POLLIN, 0};
        }
        if (errPipe[0] >= 0) {
            fds[n++] = {errPipe[0], POLLIN, 0};
        }
        int r = ::poll(fds, nfds_t(n), int(left.count()));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        // On a poll timeout the next pass recomputes the time left and takes the kill branch.
        if (r <= 0) {
            continue;
        }
        for (int i = 0; i < n; ++i) {
            // A hang-up can arrive without POLLIN; the read then returns 0 and the stream is
            // closed.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                continue;
            }
            ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            bool isOut = fds[i].fd == outPipe[0];
            if (got <= 0) {
                closeFd(isOut ? outPipe[0] : errPipe[0]);
                continue;
            }
            (isOut ? result.out : result.err).append(buf, size_t(got));
        }
    }
    closeFd(outPipe[0]);
    closeFd(errPipe[0]);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // After a timeout kill, exitStatus normally stays -1 and termSignal is 9.
    if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.termSignal = WTERMSIG(status);
    }
    return result;
}

// The child leaves through _exit(), so the exit handlers inherited from the parent do not run.
// Only the low eight bits of body's result survive: 259 comes back as 3.
int runInChild(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

// Only the pointer to the name is kept, so the name must outlive this object. The old value is
// copied, because changing the environment may invalidate what getenv() returned.
ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
        old_ = old;
    }
    if (value) {
        ::setenv(name, value, 1);
    } else {
        ::unsetenv(name);
    }
}

ScopedEnv::~ScopedEnv() {
    // An empty optional means the variable was absent, which differs from one set to an empty
    // string.
    if (old_) {
        ::setenv(name_, old_->c_str(), 1);
    } else {
        ::unsetenv(name_);
    }
}

const char* describe(HostileFile kind) {
    switch (kind) {
    case HostileFile::Folder:
        return "a folder";
    case HostileFile::Fifo:
        return "a FIFO nobody writes";
    case HostileFile::LinkToDevZero:
        return "a link to /dev/zero";
    case HostileFile::Oversized:
        return "an oversized file";
    }
    return "?";
}

void makeHostileFile(const std::string& path, HostileFile kind, std::size_t oversizedBytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // mkfifo() and symlink() fail on an existing path. An old link is removed itself, not its
    // target.
    std::filesystem::remove_all(path);
    bool made = false;
    switch (kind) {
    case HostileFile::Folder:
        made = std::filesystem::create_directory(path);
        break;
    case HostileFile::Fifo:
        made = ::mkfifo(path.c_str(), 0600) == 0;
        break;
    case HostileFile::LinkToDevZero:
        made = ::symlink("/dev/zero", path.c_str()) == 0;
        break;
    case HostileFile::Oversized: {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        made = fd >= 0 && ::ftruncate(fd, off_t(oversizedBytes)) == 0;
        if (fd >= 0) {
            ::close(fd);
        }
        break;
    }
    }
    if (!made) {
        throw std::runtime_error("cannot make " + std::string(describe(kind)) + " at " + path);
    }
}

void adoptOrphans() {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

std::vector<int> leftoverProcesses() {
    std::vector<int> left;
    const pid_t self = ::getpid();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // "pid (comm) state ppid ...": the command may hold spaces and parentheses.
        const std::string stat = readFileText(entry.path().string() + "/stat");
        // Searching for the last ')' copes with a command such as "a) b": from "12 (a) b) S 7" the
        // scan reads S and 7.
        const auto close = stat.rfind(')');
        // A process that ended after the listing reads as empty text and is skipped here.
        if (close == std::string::npos) {
            continue;
        }
        char state = 0;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != self) {
            continue;
        }
        const pid_t pid = pid_t(std::stoi(name));
        // Reaping discards the exit status, so a later waitpid() for this child will not find it.
        if (state == 'Z') {
            ::waitpid(pid, nullptr, WNOHANG);
            continue;
        }
        left.push_back(pid);
    }
    return left;
}

std::vector<std::string> leftoverShmRegions() {
    std::vector<std::string> left;
    // The underscores on both sides keep process 12 from matching a name that holds "_123_".
    std::string mark = "_";
    mark += std::to_string(::getpid());
    mark += '_';
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("kl", 0) == 0 && name.find(mark) != std::string::npos) {
            left.push_back(name);
        }
    }
    return left;
}

// A file that cannot be opened gives an empty string, not an error; leftoverProcesses() relies on
// this.
std::string readFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFileText(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

void makeDirs(const std::string& path) {
    std::filesystem::create_directories(path);
}

std::string hostExecutablePath() {
    return std::string(KELVARINE_BUNDLE_DIR) + "/KelvarineHost.app/Contents/MacOS/KelvarineHost";
}

std::string fixturePath(const std::string& name) {
    return std::string(KELVARINE_FIXTURE_DIR) + "/" + name;
}

} // namespace kelvarine::test
