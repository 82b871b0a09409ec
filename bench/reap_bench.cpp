// How soon reaping returns once a stopped host ends by itself. A child that ignores SIGTERM
// (a rack's SIGTERM must not be what ends it) exits 10 ms after its fork; each series reaps it
// its own way and times the fork to the reap:
//   1. the floor: a plain blocking waitpid, which returns the moment the child ends;
//   2. the wrapper's reaping (a wait of at most 50 ms, then SIGTERM and a longer wait);
//   3. the rack's reaping (SIGTERM, then a wait of at most 40 ms).
// Reaping that slept out its pause instead of waking at the child's end would take 50 ms or
// 40 ms: 4x to 5x the floor. Prints the medians, 99th percentiles and the ratios to the floor
// (target: median at most 1.2x), and how many children a series ended with a signal rather
// than their own exit (a rack reap on a loaded machine may: the child missed the pause).
// KELVARINE_BENCH_CYCLES sets the children per series (default 100).
#include "bench/bench_support.h"
#include "core/host_link.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace kelvarine;
using namespace kelvarine::bench;

constexpr double kTarget = 1.2;
constexpr useconds_t kChildLifeUs = 10000;

int cycles() {
    const char* value = std::getenv("KELVARINE_BENCH_CYCLES");
    const int n = value ? std::atoi(value) : 100;
    return n > 0 ? n : 100;
}

enum class Reaper { Floor, Wrapper, Rack };

// One child reaped by reaper: the time from its fork to its reap, in microseconds; -1 when
// the fork failed. ownExit tells whether the child ended by its own exit.
double reapOnce(Reaper reaper, bool& ownExit) {
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGTERM, &ignore, &old);
    const auto start = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::usleep(kChildLifeUs);
        ::_exit(5);
    }
    ::sigaction(SIGTERM, &old, nullptr);
    if (child < 0) {
        return -1;
    }
    int status = -1;
    switch (reaper) {
    case Reaper::Floor:
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        break;
    case Reaper::Wrapper:
        status = reapChild(child, ReapStyle::Wrapper);
        break;
    case Reaper::Rack:
        status = reapChild(child, ReapStyle::Rack);
        break;
    }
    const double us = microseconds(start, Clock::now());
    ownExit = WIFEXITED(status) && WEXITSTATUS(status) == 5;
    return us;
}

struct Series {
    std::vector<double> us;
    int signalled = 0;
};

} // namespace

int main() {
    const int n = cycles();
    const Reaper reapers[] = {Reaper::Floor, Reaper::Wrapper, Reaper::Rack};
    Series series[3];
    // One child of each series in turn, so that a change of load touches every series alike.
    for (int i = 0; i < n; ++i) {
        for (int s = 0; s < 3; ++s) {
            bool ownExit = false;
            const double t = reapOnce(reapers[s], ownExit);
            if (t < 0) {
                std::fprintf(stderr, "fork failed\n");
                return 1;
            }
            series[s].us.push_back(t);
            series[s].signalled += ownExit ? 0 : 1;
        }
    }
    const Stats floor = stats(series[0].us);
    const Stats wrapper = stats(series[1].us);
    const Stats rack = stats(series[2].us);
    std::printf("Reaping a child that exits 10 ms after its fork, %d children per series:\n", n);
    printTiming("floor", floor, 0);
    printTiming("wrapper", wrapper, 0);
    printTiming("rack", rack, 0);
    const double wrapperRatio = wrapper.median / floor.median;
    const double rackRatio = rack.median / floor.median;
    std::printf("  %-22s: median %5.2fx   (target: median <= %.2fx) %s\n", "wrapper / floor",
                wrapperRatio, kTarget, wrapperRatio <= kTarget ? "met" : "missed");
    std::printf("  %-22s: median %5.2fx   (target: median <= %.2fx) %s\n", "rack / floor",
                rackRatio, kTarget, rackRatio <= kTarget ? "met" : "missed");
    std::printf("  ended by a signal rather than its own exit: wrapper %d, rack %d\n",
                series[1].signalled, series[2].signalled);
    return 0;
}
