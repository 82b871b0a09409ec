// The outside VST 3 host check: JUCE's own VST 3 hosting loads a bundle (our wrapper over the
// gain fixture), prepares it, processes a sine, checks the gain, saves and restores state and
// releases it. Headless; the main thread is JUCE's message thread and makes every call.
//
//   kelvarine_outside_vst3_host <bundle.vst3> [plug-in name]
//   kelvarine_outside_vst3_host --scan <direct.vst3> <bridged.vst3> <class count>
//
// The second form scans both bundles as JUCE-based hosts do (instantiating every class), checks
// that each lists the given number of classes and that the bridge leaves no child process, and
// prints the time of each scan per class and the ratio of the two (a figure, not a check).
//
//   kelvarine_outside_vst3_host --reopen <bundle.vst3>
//
// With --reopen, every audio class of the bundle is reopened as a DAW reopens a project: every
// automatable parameter set, a reference block processed, the state saved, every parameter
// changed, the state restored; every parameter read through JUCE's own parameter objects must
// then hold its saved value and the first block must equal the reference sample for sample.
// The same for a fresh second instance that loads the saved state.
//
//   kelvarine_outside_vst3_host --latency <bundle.vst3>
//
// With --latency, the latency fixture ("KL Latency FX", directly or bridged) changes its
// latency from process() once "Lookahead" is set: JUCE must hear of it (its restart with
// kLatencyChanged) and report the new latency while blocks go on and its message loop runs.
//
// Prints one line per check and "N passed, N failed"; the exit status is 0 only when every
// check passed.
#include <juce_audio_processors/juce_audio_processors.h>

#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double kSampleRate = 48000.0;
constexpr int kBlockFrames = 64;
// A block that times out in the bridge comes back silent; a check retries up to this many
// blocks before it fails (a loaded machine may lose a block or two).
constexpr int kBlockAttempts = 200;

int gPassed = 0;
int gFailed = 0;

void check(bool ok, const char* what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    (ok ? gPassed : gFailed)++;
}

struct SineBlocks {
    double phase = 0;
    // Fills the first two channels with a 440 Hz sine (amplitude 0.5), the others with 0.
    void fill(juce::AudioBuffer<float>& buffer) {
        buffer.clear();
        for (int i = 0; i < buffer.getNumSamples(); ++i) {
            const float v = static_cast<float>(0.5 * std::sin(phase));
            phase += 2.0 * juce::MathConstants<double>::pi * 440.0 / kSampleRate;
            for (int c = 0; c < std::min(2, buffer.getNumChannels()); ++c) {
                buffer.setSample(c, i, v);
            }
        }
    }
};

// How the two output channels relate to the input of the block: every sample scaled by gain,
// all silent (a block lost to a time-out), or neither.
enum class BlockResult { Gain, Silent, Other };

BlockResult compare(const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output,
                    double gain) {
    bool silent = true;
    bool scaled = true;
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < output.getNumSamples(); ++i) {
            const float out = output.getSample(c, i);
            if (out != 0.0f) {
                silent = false;
            }
            if (std::abs(out - static_cast<float>(gain) * input.getSample(c, i)) > 1e-5f) {
                scaled = false;
            }
        }
    }
    return scaled ? BlockResult::Gain : silent ? BlockResult::Silent : BlockResult::Other;
}

// Processes sine blocks until one comes back scaled by gain; a block that comes back neither
// scaled nor silent, or no such block within the attempts, fails.
bool processUntilGain(juce::AudioPluginInstance& plugin, SineBlocks& sine, double gain) {
    const int channels = std::max(
        2, std::max(plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels()));
    juce::AudioBuffer<float> input(channels, kBlockFrames);
    juce::AudioBuffer<float> buffer(channels, kBlockFrames);
    juce::MidiBuffer midi;
    int wrong = 0;
    for (int attempt = 0; attempt < kBlockAttempts; ++attempt) {
        sine.fill(input);
        buffer.makeCopyOf(input);
        midi.clear();
        plugin.processBlock(buffer, midi);
        switch (compare(input, buffer, gain)) {
        case BlockResult::Gain:
            return true;
        case BlockResult::Silent:
            break;
        case BlockResult::Other:
            // The block before a parameter or state change takes effect may still carry the
            // old gain; only a lasting mismatch fails.
            if (++wrong > 4) {
                return false;
            }
            break;
        }
    }
    return false;
}

juce::AudioProcessorParameter* findParameter(juce::AudioPluginInstance& plugin,
                                             const juce::String& name) {
    for (auto* p : plugin.getParameters()) {
        if (p->getName(64) == name) {
            return p;
        }
    }
    return nullptr;
}

int run(const juce::String& bundlePath, const juce::String& wantedName) {
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, bundlePath);
    check(!types.isEmpty(), "the bundle lists its classes");
    const juce::PluginDescription* description = nullptr;
    for (auto* t : types) {
        if (wantedName.isEmpty() || t->name == wantedName) {
            description = t;
            break;
        }
    }
    check(description != nullptr, "the plug-in's class is listed");
    if (description == nullptr) {
        return 1;
    }
    std::printf("loading \"%s\" by \"%s\"\n", description->name.toRawUTF8(),
                description->manufacturerName.toRawUTF8());

    juce::String error;
    std::unique_ptr<juce::AudioPluginInstance> plugin =
        format.createInstanceFromDescription(*description, kSampleRate, kBlockFrames, error);
    check(plugin != nullptr, "the instance is created");
    if (plugin == nullptr) {
        std::printf("error: %s\n", error.toRawUTF8());
        return 1;
    }
    // setPlayConfigDetails would disable the extra (side-chain) bus: set rate and block only.
    plugin->setRateAndBufferSizeDetails(kSampleRate, kBlockFrames);
    plugin->prepareToPlay(kSampleRate, kBlockFrames);

    SineBlocks sine;
    check(processUntilGain(*plugin, sine, 0.5), "a sine comes back at the default gain 0.5");

    auto* gain = findParameter(*plugin, "Gain");
    check(gain != nullptr, "the Gain parameter is listed");
    if (gain != nullptr) {
        gain->setValueNotifyingHost(0.25f);
        check(processUntilGain(*plugin, sine, 0.25), "a gain change reaches the processor");
    }

    juce::MemoryBlock saved;
    plugin->getStateInformation(saved);
    check(saved.getSize() > 0, "the state is saved");
    if (gain != nullptr) {
        gain->setValueNotifyingHost(0.75f);
        check(processUntilGain(*plugin, sine, 0.75), "a second gain change is processed");
    }
    plugin->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    check(processUntilGain(*plugin, sine, 0.25), "the restored state brings back gain 0.25");

    plugin->releaseResources();
    plugin.reset();
    // The bridge stops and reaps its host when the instance is released: no child is left.
    int status = 0;
    const pid_t left = waitpid(-1, &status, WNOHANG);
    check(left == -1 && errno == ECHILD, "no child process is left after the release");
    return 0;
}

// One scan of the bundle as a DAW's plug-in scanner does it; the classes found.
int scanOnce(const juce::String& bundlePath, double& ms) {
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    const double start = juce::Time::getMillisecondCounterHiRes();
    format.findAllTypesForFile(types, bundlePath);
    ms = juce::Time::getMillisecondCounterHiRes() - start;
    return types.size();
}

// The median of three scans; the class count of the last one.
int scanMedian(const juce::String& bundlePath, double& ms) {
    double runs[3] = {};
    int count = 0;
    for (double& run : runs) {
        count = scanOnce(bundlePath, run);
    }
    std::sort(std::begin(runs), std::end(runs));
    ms = runs[1];
    return count;
}

int runScan(const juce::String& direct, const juce::String& bridged, int expected) {
    double directMs = 0, bridgedMs = 0;
    const int directCount = scanMedian(direct, directMs);
    const int bridgedCount = scanMedian(bridged, bridgedMs);
    check(directCount == expected, "the bundle loaded directly lists every class");
    check(bridgedCount == expected, "the bridged bundle lists every class");
    int status = 0;
    const pid_t left = waitpid(-1, &status, WNOHANG);
    check(left == -1 && errno == ECHILD, "no child process is left after the scans");
    const double perClassDirect = directMs / std::max(1, directCount);
    const double perClassBridged = bridgedMs / std::max(1, bridgedCount);
    std::printf("scan of %d classes, median of 3: direct %.1f ms (%.2f ms per class), bridged "
                "%.1f ms (%.2f ms per class, target < 10 ms: %s), bridged / direct %.1fx\n",
                expected, directMs, perClassDirect, bridgedMs, perClassBridged,
                perClassBridged < 10.0 ? "met" : "missed", bridgedMs / std::max(directMs, 1e-3));
    return 0;
}

// ---- Reopening a project ----

// A stepped parameter (not continuous): its steps are exact normalised values.
bool stepped(juce::AudioProcessorParameter& p) {
    return p.getNumSteps() > 1 &&
           p.getNumSteps() < juce::AudioProcessor::getDefaultNumParameterSteps();
}

// The saved value of parameter i, and the value it is changed to before the restore: a
// stepped parameter's second step and its first, so that each survives the plug-in's own
// rounding (and a list's first entries are its usual ones).
float savedValueOf(juce::AudioProcessorParameter& p, int i) {
    if (stepped(p)) {
        return 1.0f / static_cast<float>(p.getNumSteps() - 1);
    }
    return 0.25f + 0.125f * static_cast<float>(i % 3);
}
float changedValueOf(juce::AudioProcessorParameter& p, int i) {
    if (stepped(p)) {
        return 0.0f;
    }
    return 0.875f - 0.125f * static_cast<float>(i % 3);
}

// The parameters a DAW's user sets: automatable ones.
std::vector<juce::AudioProcessorParameter*> userParameters(juce::AudioPluginInstance& plugin) {
    std::vector<juce::AudioProcessorParameter*> out;
    for (auto* p : plugin.getParameters()) {
        if (p->isAutomatable()) {
            out.push_back(p);
        }
    }
    return out;
}

// One block of the fixed input: a ramp on every channel, and for an instrument a note held
// from the first frame to the last, so that the block does not depend on earlier blocks.
std::vector<float> processFixedBlock(juce::AudioPluginInstance& plugin) {
    const int channels = std::max(
        2, std::max(plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels()));
    juce::AudioBuffer<float> buffer(channels, kBlockFrames);
    buffer.clear();
    for (int c = 0; c < std::min(2, plugin.getTotalNumInputChannels()); ++c) {
        for (int i = 0; i < kBlockFrames; ++i) {
            buffer.setSample(c, i, 0.01f * static_cast<float>(i + 1) * (c == 0 ? 1.0f : -0.5f));
        }
    }
    juce::MidiBuffer midi;
    if (plugin.acceptsMidi()) {
        midi.addEvent(juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(100)), 0);
        midi.addEvent(juce::MidiMessage::noteOff(1, 60), kBlockFrames - 1);
    }
    plugin.processBlock(buffer, midi);
    std::vector<float> out;
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < kBlockFrames; ++i) {
            out.push_back(buffer.getSample(c, i));
        }
    }
    return out;
}

std::unique_ptr<juce::AudioPluginInstance> openForReopen(juce::VST3PluginFormat& format,
                                                         const juce::PluginDescription& d) {
    juce::String error;
    auto plugin = format.createInstanceFromDescription(d, kSampleRate, kBlockFrames, error);
    if (plugin == nullptr) {
        std::printf("error: %s\n", error.toRawUTF8());
        return plugin;
    }
    // Offline: a loaded machine cannot lose a block to the real-time wait.
    plugin->setNonRealtime(true);
    plugin->setRateAndBufferSizeDetails(kSampleRate, kBlockFrames);
    plugin->prepareToPlay(kSampleRate, kBlockFrames);
    return plugin;
}

// Every user parameter holds its saved value, and the first block is the reference.
void checkRestored(juce::AudioPluginInstance& plugin, const std::vector<float>& saved,
                   const std::vector<float>& reference, const juce::String& what) {
    const auto params = userParameters(plugin);
    bool allSaved = params.size() == saved.size();
    for (size_t i = 0; allSaved && i < params.size(); ++i) {
        if (params[i]->getValue() != saved[i]) {
            std::printf("  %s: \"%s\" reads %g, saved %g\n", what.toRawUTF8(),
                        params[i]->getName(64).toRawUTF8(), params[i]->getValue(), saved[i]);
            allSaved = false;
        }
    }
    check(allSaved, (what + ": every parameter reads its saved value").toRawUTF8());
    const std::vector<float> first = processFixedBlock(plugin);
    size_t firstDifference = first.size();
    for (size_t i = 0; i < first.size(); ++i) {
        if (first[i] != reference[i]) {
            firstDifference = i;
            break;
        }
    }
    if (firstDifference < first.size()) {
        std::printf("  %s: sample %zu is %g, the reference %g\n", what.toRawUTF8(), firstDifference,
                    first[firstDifference], reference[firstDifference]);
    }
    check(firstDifference == first.size(),
          (what + ": the first block equals the unchanged instance's").toRawUTF8());
}

void reopenClass(juce::VST3PluginFormat& format, const juce::PluginDescription& d) {
    std::printf("reopening \"%s\"\n", d.name.toRawUTF8());
    auto plugin = openForReopen(format, d);
    check(plugin != nullptr, "the instance is created");
    if (plugin == nullptr) {
        return;
    }
    auto params = userParameters(*plugin);
    check(!params.empty(), "the plug-in has parameters to set");
    for (size_t i = 0; i < params.size(); ++i) {
        params[i]->setValueNotifyingHost(savedValueOf(*params[i], static_cast<int>(i)));
    }
    processFixedBlock(*plugin); // the new values reach the processor
    const std::vector<float> reference = processFixedBlock(*plugin);
    std::vector<float> saved;
    for (auto* p : params) {
        saved.push_back(p->getValue());
    }
    juce::MemoryBlock state;
    plugin->getStateInformation(state);
    check(state.getSize() > 0, "the state is saved");

    for (size_t i = 0; i < params.size(); ++i) {
        params[i]->setValueNotifyingHost(changedValueOf(*params[i], static_cast<int>(i)));
    }
    processFixedBlock(*plugin);
    plugin->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    checkRestored(*plugin, saved, reference, d.name + ", restored");

    auto second = openForReopen(format, d);
    check(second != nullptr, "a second instance is created");
    if (second != nullptr) {
        second->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        checkRestored(*second, saved, reference, d.name + ", a fresh instance");
        second->releaseResources();
    }
    plugin->releaseResources();
}

int reopenAll(const juce::String& bundlePath) {
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, bundlePath);
    check(!types.isEmpty(), "the bundle lists its classes");
    for (auto* t : types) {
        reopenClass(format, *t);
    }
    return 0;
}

// ---- A latency the plug-in changes ----

constexpr int kShortLatency = 48000; // the latency fixture's "Short" and "Long" lookahead
constexpr int kLongLatency = 88800;

int latencyChange(const juce::String& bundlePath) {
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, bundlePath);
    check(types.size() == 1, "the bundle lists its class");
    if (types.isEmpty()) {
        return 1;
    }
    auto plugin = openForReopen(format, *types[0]);
    check(plugin != nullptr, "the instance is created");
    if (plugin == nullptr) {
        return 1;
    }
    check(plugin->getLatencySamples() == kShortLatency, "the latency starts at 48000 samples");
    auto* lookahead = findParameter(*plugin, "Lookahead");
    check(lookahead != nullptr, "the Lookahead parameter is listed");
    if (lookahead != nullptr) {
        lookahead->setValueNotifyingHost(1.0f);
        // Blocks go on and the message loop runs between them, as in a DAW.
        juce::AudioBuffer<float> buffer(2, kBlockFrames);
        juce::MidiBuffer midi;
        for (int block = 0; block < kBlockAttempts && plugin->getLatencySamples() != kLongLatency;
             ++block) {
            buffer.clear();
            plugin->processBlock(buffer, midi);
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        }
        std::printf("latency after the change: %d samples\n", plugin->getLatencySamples());
        check(plugin->getLatencySamples() == kLongLatency,
              "the new latency of 88800 samples reaches the host");
        for (int block = 0; block < 20; ++block) {
            buffer.clear();
            plugin->processBlock(buffer, midi);
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        }
        check(plugin->getLatencySamples() == kLongLatency, "and stays while blocks go on");
    }
    plugin->releaseResources();
    plugin.reset();
    int status = 0;
    const pid_t left = waitpid(-1, &status, WNOHANG);
    check(left == -1 && errno == ECHILD, "no child process is left after the release");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && std::strcmp(argv[1], "--scan") == 0) {
        {
            juce::ScopedJuceInitialiser_GUI juce;
            runScan(juce::String::fromUTF8(argv[2]), juce::String::fromUTF8(argv[3]),
                    std::atoi(argv[4]));
        }
        std::printf("%d passed, %d failed\n", gPassed, gFailed);
        return gFailed == 0 && gPassed > 0 ? 0 : 1;
    }
    if (argc >= 3 && std::strcmp(argv[1], "--latency") == 0) {
        {
            juce::ScopedJuceInitialiser_GUI juce;
            latencyChange(juce::String::fromUTF8(argv[2]));
        }
        std::printf("%d passed, %d failed\n", gPassed, gFailed);
        return gFailed == 0 && gPassed > 0 ? 0 : 1;
    }
    if (argc >= 3 && std::strcmp(argv[1], "--reopen") == 0) {
        {
            juce::ScopedJuceInitialiser_GUI juce;
            reopenAll(juce::String::fromUTF8(argv[2]));
        }
        std::printf("%d passed, %d failed\n", gPassed, gFailed);
        return gFailed == 0 && gPassed > 0 ? 0 : 1;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <bundle.vst3> [plug-in name]\n", argv[0]);
        return 2;
    }
    {
        juce::ScopedJuceInitialiser_GUI juce;
        run(juce::String::fromUTF8(argv[1]),
            argc > 2 ? juce::String::fromUTF8(argv[2]) : juce::String());
    }
    std::printf("%d passed, %d failed\n", gPassed, gFailed);
    return gFailed == 0 && gPassed > 0 ? 0 : 1;
}
