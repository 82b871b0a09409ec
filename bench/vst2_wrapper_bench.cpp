// The VST 2 wrapper as a DAW meets it, loaded by the stand-in DAW over the VST 2 gain fixture
// and running through KelvarineHost: a 64-frame stereo block through processReplacing (on the
// DAW's audio thread) against the bare one-byte round trip between two processes in the same
// run: median and 99th percentile and their ratios (targets 1.2x and 1.5x), and the heap
// allocations made inside processReplacing (target: none).
#include "bench/wrapper_block_timing.h"
#include "tests/daw/vst2_daw_plugin.h"

#include <cstdio>
#include <string>

namespace {

using namespace kelvarine;
using namespace kelvarine::bench;

const std::string kBridge = std::string(KELVARINE_FIXTURE_DIR) + "/KLGainVst2Bridge.vst";

int measureBlocks(daw::Vst2DawPlugin& p, CopyHost& bare) {
    p.layOutBuffers(kFrames);
    for (int c = 0; c < kChannels; ++c) {
        for (int i = 0; i < kFrames; ++i) {
            p.inputs[size_t(c)][size_t(i)] = float(i + 1 + c * kFrames) / 256.0f;
        }
    }
    p.record = false; // the DAW's own bookkeeping would allocate
    const bool ok =
        timeWrapperBlocks("A 64-frame stereo block through the VST 2 wrapper's processReplacing",
                          "processReplacing", bare, [&] { p.process(kFrames); });
    if (!ok || p.outputs[0][0] != 1.0f / 256.0f) { // the fixture's unity gain
        std::fprintf(stderr, "the blocks did not come back processed\n");
        return 1;
    }
    return 0;
}

} // namespace

int main() {
    // The floor: forked before any thread exists, under the host audio thread's scheduling.
    CopyHost bare;
    if (!bare.start("/klw2bench_", &setRealTimeAudioThreadPolicy)) {
        std::fprintf(stderr, "cannot start the copying process\n");
        return 1;
    }
    std::string error;
    auto plugin = daw::Vst2DawPlugin::load(kBridge, error);
    if (!plugin) {
        std::fprintf(stderr, "cannot load %s: %s\n", kBridge.c_str(), error.c_str());
        return 1;
    }
    plugin->open(48000, kFrames);
    return measureBlocks(*plugin, bare);
}
