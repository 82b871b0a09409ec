// The outside VST 3 host check: JUCE's own VST 3 hosting loads a bundle (our wrapper over the
// gain fixture), prepares it, processes a sine, checks the gain, saves and restores state and
// releases it. Headless; the main thread is JUCE's message thread and makes every call.
//
//   kelvarine_outside_vst3_host <bundle.vst3> [plug-in name]
//
// Prints one line per check and "N passed, N failed"; the exit status is 0 only when every
// check passed.
#include <juce_audio_processors/juce_audio_processors.h>

#include <sys/wait.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>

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
            for (int c = 0; c < std::min(2, buffer.getNumChannels()); ++c)
                buffer.setSample(c, i, v);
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
            if (out != 0.0f)
                silent = false;
            if (std::abs(out - static_cast<float>(gain) * input.getSample(c, i)) > 1e-5f)
                scaled = false;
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
            if (++wrong > 4)
                return false;
            break;
        }
    }
    return false;
}

juce::AudioProcessorParameter* findParameter(juce::AudioPluginInstance& plugin,
                                             const juce::String& name) {
    for (auto* p : plugin.getParameters()) {
        if (p->getName(64) == name)
            return p;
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
    if (description == nullptr)
        return 1;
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

} // namespace

int main(int argc, char** argv) {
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
