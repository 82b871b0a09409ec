// What plug-in tests watch in this process: its children (living hosts, zombies left
// unreaped) and command lines from /proc, and its open descriptors.
#pragma once

#include "tests/support/test_support.h"

#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kelvarine::test {

// Children of this process whose command starts with the given name (from /proc); zombies
// only, or living children only.
inline std::vector<pid_t> childProcesses(const std::string& command, bool zombies) {
    std::vector<pid_t> out;
    DIR* dir = ::opendir("/proc");
    if (!dir) {
        return out;
    }
    while (dirent* e = ::readdir(dir)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0) {
            continue;
        }
        std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        const auto open = line.find('(');
        if (close == std::string::npos || open == std::string::npos) {
            continue;
        }
        const std::string comm = line.substr(open + 1, close - open - 1);
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == ::getpid() && (command.empty() || comm.rfind(command, 0) == 0) &&
            (state == 'Z') == zombies) {
            out.push_back(pid);
        }
    }
    ::closedir(dir);
    return out;
}

// Living KelvarineHost children.
inline std::vector<pid_t> hostChildren() {
    return childProcesses("KelvarineHost", false);
}

// Living children running the wrapper tests' scripted stand-in host (kelvarine_wrapper_test_host,
// as /proc shortens its name).
inline std::vector<pid_t> scriptedHostChildren() {
    return childProcesses("kelvarine_wrap", false);
}

// Any child left unreaped.
inline std::vector<pid_t> zombieChildren() {
    return childProcesses("", true);
}

// The command line of a process, one entry per argument.
inline std::vector<std::string> commandLineOf(pid_t pid) {
    std::vector<std::string> out;
    std::istringstream in(readFileText("/proc/" + std::to_string(pid) + "/cmdline"));
    std::string arg;
    while (std::getline(in, arg, '\0')) {
        out.push_back(arg);
    }
    return out;
}

// The state letter of a process in /proc ('R', 'S', 'T' stopped, 'Z' zombie...), 0 when gone.
inline char processState(pid_t pid) {
    const std::string line = readFileText("/proc/" + std::to_string(pid) + "/stat");
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}

// Stops a process as SIGSTOP does (a debugger, a user's kill -STOP) and waits until it has
// stopped (at most 10 s). True once it is stopped.
inline bool stopProcess(pid_t pid) {
    if (::kill(pid, SIGSTOP) != 0) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (processState(pid) != 'T' && processState(pid) != 't') {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Number of open descriptors of this process.
inline int openDescriptorCount() {
    int n = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) {
        return -1;
    }
    while (dirent* e = ::readdir(dir)) {
        n += e->d_name[0] != '.';
    }
    ::closedir(dir);
    return n - 1; // the listing's own descriptor
}

} // namespace kelvarine::test
