// One of the three wrappers as its stand-in DAW drives it, over a copy of the format's gain
// bridge whose host is the scripted stand-in behaving as named, or over the gain bridge itself
// with the real host: what the shared host-link and state-loss cases and the host-loss soak
// (bench/) need of a wrapper, each format's front in a unit of its own. Main thread unless said.
#pragma once

#include "tests/daw/daw_window.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelvarine::test {

class WrapperFront {
public:
    virtual ~WrapperFront() = default;
    // Loads the wrapper as the DAW does, before anything starts a host; false when it failed.
    virtual bool load() = 0;
    // The DAW's first calls (opening the instance and setting up stereo processing at 48 kHz):
    // true when the host started.
    virtual bool start() = 0;
    // One stereo block of 64 frames with every input sample at `in` and every output sample
    // set to 0.25 before the block; the last sample of the right output after it.
    virtual float block(float in, bool offline = false) = 0;
    // Every sample of both outputs of the last block (block or play) was value.
    virtual bool lastBlockWasAll(float value) const = 0;
    // The format takes offline blocks that wait for a slow host.
    virtual bool hasOfflineBlocks() const = 0;
    // Reads the plug-in's state as the DAW saves a project: true when the DAW got one.
    virtual bool readState() = 0;
    // Reads the plug-in's state as readState does and keeps it: true when the DAW got one.
    virtual bool keepState() = 0;
    // Loads the kept state as the DAW loads a project or a preset, on the calling thread (a
    // DAW loads on its main thread or a worker): true when the wrapper reported success.
    virtual bool loadKeptState() = 0;
    // The plug-in's state, read as readState does, is the kept one.
    virtual bool stateIsKept() = 0;
    // The latency and the tail as the DAW reads them from the plug-in, in seconds (a count of
    // samples at 48 kHz divided by the rate).
    virtual double latencySeconds() = 0;
    virtual double tailSeconds() = 0;
    virtual bool openEditor(daw::DawWindow& window) = 0;
    virtual void closeEditor() = 0;
    // The DAW's idle call on its main thread while the editor is open (VST 2's effEditIdle).
    virtual void idle() {}
    // The DAW lets go of the instance (the wrapper stops its host).
    virtual void close() = 0;
    // After a start that failed: what the DAW still asks answers its fallbacks (checked with
    // gtest expectations).
    virtual void checkFallbacksWithoutHost() {}

    // ---- the gain fixtures' state (fronts over the gain bridge of the format) ----
    // The plug-in's state as the DAW saves it; empty when the DAW got none.
    virtual std::vector<uint8_t> saveState() = 0;
    // Loads a state as the DAW restores a project: true when the format reports success.
    virtual bool loadState(const std::vector<uint8_t>& state) = 0;
    // Sets the fixture's gain parameter (a value the format's DAW sets, 0 to 1 of its range)
    // as the DAW does, then one block carries it to the plug-in.
    virtual void setGain(double value) = 0;
    // The fixture's gain as the DAW reads it back (0 to 1 of its range, as setGain takes it).
    virtual double gain() = 0;
    // Sets the gain as the DAW does while its audio thread plays (within playWhile's during):
    // no block of its own, the playing blocks carry it.
    virtual void setGainWhilePlaying(double value) = 0;
    // Selects the fixture's program or factory preset `number` as the DAW does (VST 2
    // effSetProgram, the Audio Unit's PresentPreset), then one block; false when the format's
    // fixture has none.
    virtual bool selectPreset(int) { return false; }
    // The name of the present program or preset as the DAW reads it.
    virtual std::string presetName() { return {}; }
    // Sets a second parameter the state holds away from its default (the VST 3 fixture's mode,
    // the Audio Unit fixture's mode; the VST 2 fixture has none), then one block.
    virtual void setOtherValue() {}
    // Plays blocks as block(0.5f) does on the DAW's audio thread, one after the other, while
    // during() runs on the main thread; the last sample of each block's right output.
    virtual std::vector<float> playWhile(const std::function<void()>& during) = 0;
    // One stereo block of 64 frames on the calling thread (the DAW's audio thread; no other
    // block runs meanwhile): the inputs from in, the outputs set to 0.25 before the block and
    // copied to out after it (both left then right, 128 samples).
    virtual void play(const std::vector<float>& in, std::vector<float>& out) = 0;
};

// A bridge's manifest m with the scripted host behaving as named ("no-host": a host path in dir
// where no executable lies; "fixture": the built host and the gain fixture, as m names them).
inline nlohmann::json scriptedManifest(nlohmann::json m, const std::string& dir,
                                       const std::string& behaviour) {
    if (behaviour == "fixture") {
        return m;
    }
    m["hostAppPath"] = behaviour == "no-host" ? dir + "/missing/KelvarineHost"
                                              : std::string(KELVARINE_WRAPPER_TEST_HOST);
    m["pluginName"] = behaviour;
    return m;
}

// A new name for a copy of a bridge of the format.
inline std::string scriptedCopyName(const std::string& format) {
    static int copies = 0;
    return "Scripted" + format + "_" + std::to_string(++copies);
}

// A wrapper format: its name, the text its dock shows for a lost host, its front over a copy
// (made in dir) whose scripted host behaves as named, and its front over the format's gain
// bridge with the real host.
struct WrapperFormat {
    const char* name;
    const char* lostText;
    std::unique_ptr<WrapperFront> (*make)(const std::string& dir, const std::string& behaviour);
    std::unique_ptr<WrapperFront> (*makeGain)();
};

std::unique_ptr<WrapperFront> makeVst3Front(const std::string& dir, const std::string& behaviour);
std::unique_ptr<WrapperFront> makeVst2Front(const std::string& dir, const std::string& behaviour);
std::unique_ptr<WrapperFront> makeAuFront(const std::string& dir, const std::string& behaviour);
std::unique_ptr<WrapperFront> makeVst3GainFront();
std::unique_ptr<WrapperFront> makeVst2GainFront();
std::unique_ptr<WrapperFront> makeAuGainFront();
// The VST 2 front over any VST 2 bundle with its own host (the soak's VST 2 effect rack).
std::unique_ptr<WrapperFront> makeVst2FrontOver(const std::string& bundle);

inline const std::vector<WrapperFormat>& wrapperFormats() {
    static const std::vector<WrapperFormat> formats = {
        {"vst3", "Rosetta plugin host exited unexpectedly", &makeVst3Front, &makeVst3GainFront},
        {"vst2", "Rosetta VST2 host exited unexpectedly", &makeVst2Front, &makeVst2GainFront},
        {"au", "Rosetta AU host exited unexpectedly", &makeAuFront, &makeAuGainFront},
    };
    return formats;
}

} // namespace kelvarine::test
