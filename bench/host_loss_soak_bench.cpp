// A soak of the VST 3 and VST 2 wrappers and the VST 2 effect rack as a DAW lives with them,
// through the stand-in DAW over the gain fixtures with the real KelvarineHost, each driven by
// the wrapper tests' front of its format (tests/plugins/wrappers/). Run by hand; one line per
// measurement, "held" or "NOT held", and a nonzero exit status when anything did not hold.
//   1. Host kills: an instance processes 64-frame blocks on the DAW's audio thread with a gain
//      the DAW set (every other kill by the component state or chunk, the others by the gain
//      parameter); after a random 0-30 ms the host gets SIGKILL. Each time: every block after
//      the first silent one is silent, the dock shows the lost-host text, "Restart Plugin"
//      brings a new host, and the blocks after it carry the gain the DAW set, sample for sample.
//   2. Create/destroy cycles: create, initialise, a few blocks, terminate, release; open
//      descriptors, threads, our shared-memory regions and child processes before and after.
//   3. The same kills through the VST 2 effect rack playing the VST 2 gain fixture, whose
//      blocks pass their input through after the loss instead of going silent.
//   4. States and losses: an instance loads a state (component state, chunk), and at random
//      the DAW sets the gain parameter after it, the host is killed, a second state is loaded
//      while the host is lost, and the gain is set again; then "Restart Plugin". Each time: the
//      load while lost reports failure, a save while lost answers the last state loaded, and
//      after the restart the blocks carry, and the restarted plug-in's own saved state holds,
//      exactly the last state with only the gain set after it.
// KELVARINE_SOAK_KILLS sets the VST 3 kills (default 400; the VST 2 wrapper gets half, the
// rack three eighths); KELVARINE_SOAK_CYCLES the create/destroy cycles per wrapper (500);
// KELVARINE_SOAK_STATE_RUNS the state runs per wrapper (200).
#include "plugins/common/dock_view_controller.h"
#include "rack/common/plugin_folders.h"
#include "rack/common/rack_envelope.h"
#include "rack/common/rack_session.h"
#include "rack/common/rack_ui_controller.h"
#include "tests/daw/daw_audio_thread.h"
#include "tests/daw/daw_desktop.h"
#include "tests/daw/daw_window.h"
#include "tests/daw/vst3_daw_plugin.h"
#include "tests/fixtures/vst2/fixture_ids.h"
#include "tests/fixtures/vst3/fixture_ids.h"
#include "tests/plugins/wrappers/wrapper_front.h"
#include "tests/support/process_watch.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kelvarine;
using namespace Steinberg;
using Clock = std::chrono::steady_clock;
namespace fx = kelvarine::fixtures::vst3;
namespace fx2 = kelvarine::fixtures::vst2;

const std::string kVst3Bridge = std::string(KELVARINE_FIXTURE_DIR) + "/KLGainFxBridge.vst3";
// The dock's texts for a lost host: the control channel closed, or the audio channel first.
constexpr const char* kVst3LostTexts[] = {"Rosetta plugin host exited unexpectedly",
                                          "Bridged plugin audio process stopped"};
constexpr const char* kVst2LostTexts[] = {"Rosetta VST2 host exited unexpectedly",
                                          "Bridged VST2 audio process stopped"};
constexpr int kFrames = 64;
constexpr int kBlocksAfterShown = 8;
constexpr int kBlocksAfterRestart = 4;
constexpr auto kWaitLimit = std::chrono::seconds(10);

int envCount(const char* name, int fallback) {
    const char* text = std::getenv(name);
    const int n = text != nullptr ? std::atoi(text) : 0;
    return n > 0 ? std::min(n, 100000) : fallback;
}

// ---- what this process holds ----

int entriesIn(const char* dir) {
    int n = 0;
    if (DIR* d = ::opendir(dir)) {
        while (dirent* e = ::readdir(d)) {
            n += e->d_name[0] != '.';
        }
        ::closedir(d);
    }
    return n;
}

int openDescriptors() {
    return entriesIn("/proc/self/fd") - 1; // the listing's own descriptor
}

int threads() {
    return entriesIn("/proc/self/task");
}

// Regions in /dev/shm named by this process (every prefix of ours puts the pid after it).
int ourShmRegions() {
    const std::string pid = std::to_string(::getpid()) + "_";
    const char* prefixes[] = {"kl_", "kl2_", "klau_", "klrk_"};
    int n = 0;
    if (DIR* d = ::opendir("/dev/shm")) {
        while (dirent* e = ::readdir(d)) {
            for (const char* p : prefixes) {
                const std::string name = e->d_name;
                n += name.rfind(std::string(p) + pid, 0) == 0;
            }
        }
        ::closedir(d);
    }
    return n;
}

// Children of this process whose command starts with command (any when empty): living ones,
// or zombies.
std::vector<pid_t> children(const std::string& command, bool zombies) {
    return test::childProcesses(command, zombies);
}

std::vector<pid_t> hosts() {
    return children("KelvarineHost", false);
}

struct Holdings {
    int fds = 0, threads = 0, regions = 0, children = 0;
};

Holdings holdings() {
    return {openDescriptors(), threads(), ourShmRegions(),
            int(children("", false).size() + children("", true).size())};
}

// ---- what the soak drives: the tests' wrapper fronts ----

// One thing the soak drives, through the wrapper tests' front over its bundle, and what the
// soak knows of it. The gain is the value the DAW sets (by state or parameter).
struct Subject {
    std::function<std::unique_ptr<test::WrapperFront>()> makeFront;
    // The texts the dock shows for a lost host: the control channel closed, or the audio
    // channel first.
    const char* lostTexts[2];
    // The output's factor for one unit of the gain value.
    double factorPerValue;
    // The instance lists the gain parameter (else every gain goes by the state).
    bool gainParameter;
    // After a loss its blocks pass their input through (the effect rack) instead of going
    // silent.
    bool passesInputWhenLost;
    // The state with the gain at a value, from the instance's first saved state when
    // fromFirstState (the VST 2 chunk), else from nothing.
    bool fromFirstState;
    std::function<std::vector<uint8_t>(const std::vector<uint8_t>& first, double value)>
        stateWithGain;
    // The gain open() loads by the state, which starts the host (the effect rack's); none when
    // negative.
    double openingGain;
};

float rampSample(int c, int i) {
    return float(i + 1 + c * kFrames) / 256.0f;
}

const std::vector<float>& rampInput() {
    static const std::vector<float> ramp = [] {
        std::vector<float> r(2 * kFrames);
        for (int c = 0; c < 2; ++c) {
            for (int i = 0; i < kFrames; ++i) {
                r[size_t(c * kFrames + i)] = rampSample(c, i);
            }
        }
        return r;
    }();
    return ramp;
}

// One instance of a subject as a run drives it, over its front. Main thread unless said.
class Instance {
public:
    explicit Instance(const Subject& subject) : subject_(subject), front_(subject.makeFront()) {}

    // Loaded, opened (the host started) and processing stereo 64-frame blocks at 48 kHz.
    bool open() {
        if (!front_->load()) {
            return false;
        }
        const bool started = front_->start();
        return subject_.openingGain >= 0 ? setGainByState(subject_.openingGain) : started;
    }
    // The DAW sets the gain: through the state (component state, chunk) or the parameter
    // (with one block after it).
    bool setGainByState(double gain) {
        const std::vector<uint8_t> state = stateWithGain(gain);
        return !state.empty() && front_->loadState(state);
    }
    void setGainByParameter(double gain) { front_->setGain(gain); }
    bool hasGainParameter() const { return subject_.gainParameter; }
    // Audio thread: one block over the ramp input; the output in out (left then right).
    void block(std::vector<float>& out) { front_->play(rampInput(), out); }
    // The output one input sample gives at the gain.
    float expected(float in, double gain) const {
        return float(double(in) * subject_.factorPerValue * gain);
    }
    // Audio thread: the output of a block after the host is lost is what it should be.
    bool lostOutput(const std::vector<float>& out) const {
        if (subject_.passesInputWhenLost) {
            return out == rampInput();
        }
        return std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; });
    }
    bool openEditor(daw::DawWindow& window) { return front_->openEditor(window); }
    void closeEditor() { front_->closeEditor(); }
    // The DAW lets go of the instance (the host stopped).
    void close() { front_->close(); }
    // The DAW's idle call on its main thread while the editor is open.
    void idle() { front_->idle(); }
    const char* const* lostTexts() const { return subject_.lostTexts; }
    // The plug-in's state as the DAW saves it (empty when it got none), and the state
    // setGainByState(gain) loads.
    std::vector<uint8_t> saveState() { return front_->saveState(); }
    std::vector<uint8_t> stateWithGain(double gain) {
        if (subject_.fromFirstState && first_.empty()) {
            first_ = front_->saveState();
        }
        return subject_.stateWithGain(first_, gain);
    }

private:
    const Subject& subject_;
    std::unique_ptr<test::WrapperFront> front_;
    std::vector<uint8_t> first_;
};

// The VST 2 gain fixture's chunk with the current program's gain (program 0 after open) at
// value; empty when the chunk is too short to hold it.
std::vector<uint8_t> withVst2Gain(std::vector<uint8_t> chunk, size_t at, double value) {
    if (chunk.size() < at + fx2::kChunkGainsAt + 4) {
        return {};
    }
    const float v = float(value);
    std::memcpy(chunk.data() + at + fx2::kChunkGainsAt, &v, sizeof v);
    return chunk;
}

// The wrappers over the gain bridges: the VST 3 gain parameter's value is its factor, the
// VST 2 fixture's factor is twice its value.
Subject vst3Subject() {
    return {&test::makeVst3GainFront,
            {kVst3LostTexts[0], kVst3LostTexts[1]},
            1.0,
            true,
            false,
            false,
            [](const std::vector<uint8_t>&, double value) {
                return fx::makeGainFxState(value, fx::kModeNormal, false, fx::kLatencySamples,
                                           fx::kDefaultComponentOpaque);
            },
            -1};
}

Subject vst2Subject() {
    return {&test::makeVst2GainFront,
            {kVst2LostTexts[0], kVst2LostTexts[1]},
            2.0,
            true,
            false,
            true,
            [](const std::vector<uint8_t>& first, double value) {
                return withVst2Gain(first, 0, value);
            },
            -1};
}

// The effect rack ("Kelvarine FX", installed in the user's VST 2 folder) playing the VST 2 gain
// fixture, driven by the VST 2 front; the DAW sets the gain through the rack's chunk (the
// envelope whose inner state is the fixture's chunk, after the inner state's own header of 5
// bytes), and opening it loads the envelope at unity. After a loss it passes its input
// through.
Subject rackSubject(const std::string& rack, const std::vector<uint8_t>& envelope) {
    return {[rack] { return test::makeVst2FrontOver(rack); },
            {kRackHostGoneText, kRackHostGoneText},
            2.0,
            false,
            true,
            false,
            [envelope](const std::vector<uint8_t>&, double value) {
                RackEnvelope e;
                if (!decodeRackEnvelope(envelope, e)) {
                    return std::vector<uint8_t>{};
                }
                e.innerState = withVst2Gain(std::move(e.innerState), 5, value);
                return e.innerState.empty() ? std::vector<uint8_t>{} : encodeRackEnvelope(e);
            },
            0.5};
}

bool hasGain(const Instance& s, const std::vector<float>& out, double gain) {
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < kFrames; ++i) {
            const float want = s.expected(rampSample(c, i), gain);
            if (std::fabs(out[size_t(c * kFrames + i)] - want) > 1e-6f * std::fabs(want)) {
                return false;
            }
        }
    }
    return true;
}

// ---- 1. host kills ----

struct KillCounts {
    int runs = 0;
    int setupFailed = 0; // no instance, no host or the set gain never reached the output
    // Blocks after the loss that are not silent (the rack: not its input) after the first one
    // that was, or after the dock showed the loss.
    int soundAfterLoss = 0;
    int notShown = 0;         // the dock never showed the lost-host text
    int noRestart = 0;        // "Restart Plugin" brought no new host
    int gainLost[2] = {0, 0}; // blocks after the restart without the set gain: state, parameter
    long blocksAfterKill = 0; // blocks checked for silence
    int leftOver = 0;         // hosts or zombies left after the instance closed
    int failures() const {
        return setupFailed + soundAfterLoss + notShown + noRestart + gainLost[0] + gainLost[1] +
               leftOver;
    }
};

// One kill, its faults counted in k.
void killOnce(const Subject& subject, std::mt19937& random, bool byState, KillCounts& k) {
    ++k.runs;
    daw::DawDesktop desktop;
    daw::DawWindow window;
    auto s = std::make_unique<Instance>(subject);
    byState = byState || !s->hasGainParameter();
    std::uniform_real_distribution<double> gains(0.6, 0.95); // never the default 0.5
    const double gain = std::round(gains(random) * 1024.0) / 1024.0;
    std::vector<float> out(2 * kFrames);
    daw::DawAudioThread audio;
    bool ok = s->open() && s->openEditor(window);
    if (ok) {
        if (byState) {
            ok = s->setGainByState(gain);
        } else {
            s->setGainByParameter(gain);
        }
        audio.run([&] { s->block(out); });
        audio.run([&] { s->block(out); });
        ok = ok && hasGain(*s, out, gain);
    }
    const std::vector<pid_t> first = hosts();
    ok = ok && first.size() == 1;
    if (!ok) {
        ++k.setupFailed;
        s->close();
        return;
    }

    // Blocks run on the DAW's audio thread until told to stop, about one per 1.3 ms.
    std::atomic<bool> stop{false};
    std::atomic<bool> shown{false};
    std::atomic<bool> killed{false};
    std::atomic<int> sound{0};
    std::atomic<int> afterShown{0};
    std::atomic<int> afterKill{0};
    audio.start([&] {
        std::vector<float> o(2 * kFrames);
        bool wentSilent = false;
        while (!stop.load()) {
            const bool shownBefore = shown.load();
            const bool killedBefore = killed.load();
            s->block(o);
            const bool quiet = s->lostOutput(o);
            if (killedBefore) {
                afterKill.fetch_add(1);
                wentSilent = wentSilent || quiet;
            }
            if ((wentSilent || shownBefore) && !quiet) {
                sound.fetch_add(1);
            }
            if (shownBefore) {
                afterShown.fetch_add(1);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(1300));
        }
    });
    std::uniform_int_distribution<int> delay(0, 30000);
    const auto killAt = Clock::now() + std::chrono::microseconds(delay(random));
    desktop.runMainQueueUntil(
        [&] {
            s->idle();
            return Clock::now() >= killAt;
        },
        kWaitLimit);
    killed.store(true);
    ::kill(first[0], SIGKILL);
    const bool wasShown = desktop.runMainQueueUntil(
        [&] {
            s->idle();
            return window.findLabel(s->lostTexts()[0]) != nullptr ||
                   window.findLabel(s->lostTexts()[1]) != nullptr;
        },
        kWaitLimit);
    shown.store(wasShown);
    if (wasShown) {
        desktop.runMainQueueUntil(
            [&] {
                s->idle();
                return afterShown.load() >= kBlocksAfterShown;
            },
            kWaitLimit);
    }
    stop.store(true);
    audio.wait();
    k.notShown += !wasShown;
    k.soundAfterLoss += sound.load() > 0;
    k.blocksAfterKill += afterKill.load();

    // "Restart Plugin" in the dock, then the gain the DAW set in every block.
    std::vector<pid_t> second;
    const bool restarted = wasShown && window.clickButton(kDockRestartButtonTitle) &&
                           desktop.runMainQueueUntil(
                               [&] {
                                   s->idle();
                                   second = hosts();
                                   return second.size() == 1 && second[0] != first[0] &&
                                          window.findLabel(s->lostTexts()[0]) == nullptr &&
                                          window.findLabel(s->lostTexts()[1]) == nullptr;
                               },
                               kWaitLimit);
    if (!restarted) {
        ++k.noRestart;
    } else {
        bool kept = true;
        for (int i = 0; i < kBlocksAfterRestart; ++i) {
            audio.run([&] { s->block(out); });
            kept = kept && hasGain(*s, out, gain);
        }
        k.gainLost[byState ? 0 : 1] += !kept;
    }
    s->closeEditor();
    s->close();
    k.leftOver += !hosts().empty() || !children("", true).empty();
}

bool reportKills(const char* what, const KillCounts& k, const Holdings& before,
                 const Holdings& after) {
    const bool held = k.failures() == 0 && after.fds <= before.fds &&
                      after.threads <= before.threads && after.regions <= before.regions &&
                      after.children <= before.children;
    // A crash would have ended this process before the line.
    std::printf(
        "%s: %d kills, no crash: setup failed %d, wrong output after loss %d (of %ld blocks), "
        "loss not shown %d, no restart %d, gain lost after restart %d (state) %d "
        "(parameter), hosts left %d; descriptors %d -> %d, threads %d -> %d, "
        "shared-memory regions %d -> %d, children %d -> %d: %s\n",
        what, k.runs, k.setupFailed, k.soundAfterLoss, k.blocksAfterKill, k.notShown, k.noRestart,
        k.gainLost[0], k.gainLost[1], k.leftOver, before.fds, after.fds, before.threads,
        after.threads, before.regions, after.regions, before.children, after.children,
        held ? "held" : "NOT held");
    std::fflush(stdout);
    return held;
}

bool soakKills(const char* what, const Subject& subject, int n, std::mt19937& random) {
    KillCounts k;
    // The first kill makes what the DAW's window and desktop make once per process.
    killOnce(subject, random, false, k);
    const Holdings before = holdings();
    for (int i = 1; i < n; ++i) {
        killOnce(subject, random, i % 2 == 0, k);
    }
    return reportKills(what, k, before, holdings());
}

// ---- 4. states and losses ----

struct StateCounts {
    int runs = 0;
    int setupFailed = 0;     // no instance, no host, or the first state never reached the output
    int notShown = 0;        // the dock never showed the lost-host text
    int loadAccepted = 0;    // a load while the host was lost reported success
    int saveWhileLost = 0;   // a save while the host was lost did not answer the kept state
    int noRestart = 0;       // "Restart Plugin" brought no new host
    int outputWrong = 0;     // blocks after the restart without the expected gain
    int stateWrong = 0;      // the restarted plug-in's saved state not the expected one
    int loadedWhileLost = 0; // runs with a load while the host was lost
    int leftOver = 0;        // hosts or zombies left after the instance closed
    int failures() const {
        return setupFailed + notShown + loadAccepted + saveWhileLost + noRestart + outputWrong +
               stateWrong + leftOver;
    }
};

void stateRunOnce(const Subject& subject, std::mt19937& random, StateCounts& k) {
    ++k.runs;
    daw::DawDesktop desktop;
    daw::DawWindow window;
    auto s = std::make_unique<Instance>(subject);
    // Each gain from a range of its own, so that a wrong one never passes for the right one.
    auto gainIn = [&](double low, double high) {
        return std::round(std::uniform_real_distribution<double>(low, high)(random) * 1024.0) /
               1024.0;
    };
    const double first = gainIn(0.52, 0.6), set = gainIn(0.62, 0.7), second = gainIn(0.72, 0.8),
                 later = gainIn(0.82, 0.95);
    std::bernoulli_distribution coin(0.5);
    const bool setAfterFirst = coin(random), loadWhileLost = coin(random), setLater = coin(random);
    std::vector<float> out(2 * kFrames);
    daw::DawAudioThread audio;
    bool ok = s->open() && s->openEditor(window) && s->setGainByState(first);
    if (ok) {
        audio.run([&] { s->block(out); });
        audio.run([&] { s->block(out); });
        ok = hasGain(*s, out, first);
    }
    const std::vector<pid_t> hosted = hosts();
    if (!ok || hosted.size() != 1) {
        ++k.setupFailed;
        s->close();
        return;
    }
    double expected = first;
    if (setAfterFirst) {
        s->setGainByParameter(set);
        audio.run([&] { s->block(out); });
        expected = set;
    }
    ::kill(hosted[0], SIGKILL);
    const bool wasShown = desktop.runMainQueueUntil(
        [&] {
            return window.findLabel(s->lostTexts()[0]) != nullptr ||
                   window.findLabel(s->lostTexts()[1]) != nullptr;
        },
        kWaitLimit);
    k.notShown += !wasShown;
    double stateGain = first;
    if (loadWhileLost) {
        ++k.loadedWhileLost;
        k.loadAccepted += s->setGainByState(second);
        stateGain = expected = second;
    }
    if (setLater) {
        s->setGainByParameter(later);
        audio.run([&] { s->block(out); });
        expected = later;
    }
    k.saveWhileLost += s->saveState() != s->stateWithGain(stateGain);

    std::vector<pid_t> restarted;
    const bool back = wasShown && window.clickButton(kDockRestartButtonTitle) &&
                      desktop.runMainQueueUntil(
                          [&] {
                              restarted = hosts();
                              return restarted.size() == 1 && restarted[0] != hosted[0] &&
                                     window.findLabel(kDockBridgedText) != nullptr;
                          },
                          kWaitLimit);
    if (!back) {
        ++k.noRestart;
    } else {
        bool right = true;
        for (int i = 0; i < kBlocksAfterRestart; ++i) {
            audio.run([&] { s->block(out); });
            right = right && hasGain(*s, out, expected);
        }
        k.outputWrong += !right;
        k.stateWrong += s->saveState() != s->stateWithGain(expected);
    }
    s->closeEditor();
    s->close();
    k.leftOver += !hosts().empty() || !children("", true).empty();
}

bool soakStates(const char* what, const Subject& subject, int n, std::mt19937& random) {
    StateCounts k;
    for (int i = 0; i < n; ++i) {
        stateRunOnce(subject, random, k);
    }
    const bool held = k.failures() == 0;
    std::printf("%s: %d state runs (%d with a load while the host was lost), no crash: setup "
                "failed %d, loss not shown %d, load while lost reported done %d, save while "
                "lost not the kept state %d, no restart %d, wrong output after restart %d, "
                "restarted plug-in's state not the last state with the later values %d, hosts "
                "left %d: %s\n",
                what, k.runs, k.loadedWhileLost, k.setupFailed, k.notShown, k.loadAccepted,
                k.saveWhileLost, k.noRestart, k.outputWrong, k.stateWrong, k.leftOver,
                held ? "held" : "NOT held");
    std::fflush(stdout);
    return held;
}

// ---- 2. create/destroy cycles ----

bool cycleOnce(const Subject& subject) {
    auto s = std::make_unique<Instance>(subject);
    std::vector<float> out(2 * kFrames);
    const bool ok = s->open();
    if (ok) {
        daw::DawAudioThread audio;
        for (int i = 0; i < 3; ++i) {
            audio.run([&] { s->block(out); });
        }
    }
    s->close();
    return ok;
}

bool soakCycles(const char* what, const Subject& subject, int n) {
    for (int i = 0; i < 3; ++i) { // what the first instances make once per process
        cycleOnce(subject);
    }
    const Holdings before = holdings();
    int failed = 0;
    for (int i = 0; i < n; ++i) {
        failed += !cycleOnce(subject);
    }
    // A host still ending has a moment to be reaped.
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    Holdings after = holdings();
    while (after.children > before.children && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        after = holdings();
    }
    const bool held = failed == 0 && after.fds <= before.fds && after.threads <= before.threads &&
                      after.regions <= before.regions && after.children <= before.children;
    std::printf("%s: %d create/destroy cycles, %d failed; descriptors %d -> %d, threads %d -> %d, "
                "shared-memory regions %d -> %d, children %d -> %d: %s\n",
                what, n, failed, before.fds, after.fds, before.threads, after.threads,
                before.regions, after.regions, before.children, after.children,
                held ? "held" : "NOT held");
    std::fflush(stdout);
    return held;
}

// The effect rack installed in a VST 2 folder under a HOME of its own, with the gain fixture
// beside it, and the envelope that has the rack play the fixture: the rack's bundle path and
// the envelope, or an empty path when the set-up failed.
std::pair<std::string, std::vector<uint8_t>> installRack(const std::string& home) {
    namespace fs = std::filesystem;
    ::setenv("HOME", home.c_str(), 1);
    const std::string folder = userVst2Folder();
    const std::string rack = folder + "/Kelvarine FX.vst";
    const std::string gain = folder + "/" + fx2::kGainBundle;
    std::error_code ec;
    fs::create_directories(folder, ec);
    fs::copy(std::string(KELVARINE_BUNDLE_DIR) + "/KelvarineRackVst2.vst", rack,
             fs::copy_options::recursive, ec);
    fs::copy(std::string(KELVARINE_FIXTURE_DIR) + "/" + fx2::kGainBundle, gain,
             fs::copy_options::recursive, ec);
    // A session of our own over the fixture gives the envelope (the state the host gives).
    const std::string maker = home + "/Maker.vst";
    fs::create_directories(maker + "/Contents/Resources", ec);
    std::ofstream(maker + "/Contents/Resources/bridge_manifest.json")
        << "{\"hostAppPath\": \"" << KELVARINE_BUNDLE_DIR
        << "/KelvarineHost.app/Contents/MacOS/KelvarineHost\"}\n";
    std::vector<uint8_t> envelope;
    {
        RackSession session(false, maker);
        if (session.loadTarget("vst2", gain, "", "Gain", {})) {
            envelope = session.saveEnvelope();
        }
    }
    if (ec || envelope.empty()) {
        std::fprintf(stderr, "cannot install the rack in %s\n", home.c_str());
        return {};
    }
    return {rack, envelope};
}

// What the fronts found wrong outside the soak's own counts (their gtest expectations, which
// no test runs here): one line each; the count.
int frontFailures() {
    const ::testing::TestResult& result = ::testing::UnitTest::GetInstance()->ad_hoc_test_result();
    int failed = 0;
    for (int i = 0; i < result.total_part_count(); ++i) {
        const ::testing::TestPartResult& part = result.GetTestPartResult(i);
        if (part.failed()) {
            ++failed;
            std::printf("front: %s:%d: %s\n", part.file_name() ? part.file_name() : "?",
                        part.line_number(), part.summary());
        }
    }
    std::printf("front expectations failed: %d: %s\n", failed, failed == 0 ? "held" : "NOT held");
    std::fflush(stdout);
    return failed;
}

} // namespace

int main() {
    const int kills = envCount("KELVARINE_SOAK_KILLS", 400);
    const int cycles = envCount("KELVARINE_SOAK_CYCLES", 500);
    const int stateRuns = envCount("KELVARINE_SOAK_STATE_RUNS", 200);
    // The DAW keeps the VST 3 module loaded from one instance to the next.
    std::string error;
    auto module = daw::loadVst3Bundle(kVst3Bridge, error);
    if (!module) {
        std::fprintf(stderr, "cannot load %s: %s\n", kVst3Bridge.c_str(), error.c_str());
        return 1;
    }
    const Subject vst3 = vst3Subject();
    const Subject vst2 = vst2Subject();
    std::mt19937 random(0x4B4C);
    bool held = true;
    held &= soakCycles("VST 3 wrapper", vst3, cycles);
    held &= soakCycles("VST 2 wrapper", vst2, cycles);
    held &= soakKills("VST 3 wrapper", vst3, kills, random);
    held &= soakKills("VST 2 wrapper", vst2, std::max(1, kills / 2), random);
    held &= soakStates("VST 3 wrapper", vst3, stateRuns, random);
    held &= soakStates("VST 2 wrapper", vst2, stateRuns, random);

    char home[] = "/tmp/kelvarine_soak_XXXXXX";
    if (::mkdtemp(home) == nullptr) {
        std::fprintf(stderr, "cannot make a home folder\n");
        return 1;
    }
    const auto [rack, envelope] = installRack(home);
    if (rack.empty()) {
        held = false;
    } else {
        const Subject fxRack = rackSubject(rack, envelope);
        held &= soakKills("VST 2 effect rack", fxRack, std::max(1, kills * 3 / 8), random);
    }
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    held &= frontFailures() == 0;
    return held ? 0 : 1;
}
