// The Audio Unit wrapper as a DAW meets it, opened by the stand-in DAW over the fixture gain
// effect and running through KelvarineHost: a 64-frame stereo render of output bus 0 (on the
// DAW's audio thread, inputs pulled through its render callback) against the bare one-byte
// round trip between two processes in the same run: median and 99th percentile and their
// ratios (targets 1.2x and 1.5x), and the heap allocations made inside the render (target:
// none).
#include "bench/wrapper_block_timing.h"
#include "tests/daw/au_daw_unit.h"
#include "tests/fixtures/au/fixture_ids.h"

#include <cstdio>
#include <string>

namespace {

using namespace kelvarine;
using namespace kelvarine::bench;

const std::string kBridge = std::string(KELVARINE_FIXTURE_DIR) + "/KLAUGainBridge.component";

int measureBlocks(daw::AuDawUnit& p, CopyHost& bare) {
    p.layOutBuffers(kFrames, kChannels, kChannels);
    for (int c = 0; c < kChannels; ++c) {
        for (int i = 0; i < kFrames; ++i) {
            p.inputs[size_t(c)][size_t(i)] = float(i + 1 + c * kFrames) / 256.0f;
        }
    }
    p.render(kFrames, 0); // the DAW's buffer list is laid out once
    Float64 sampleTime = 0;
    const bool ok = timeWrapperBlocks("A 64-frame stereo render through the Audio Unit wrapper",
                                      "the render", bare, [&] {
                                          p.render(kFrames, sampleTime);
                                          sampleTime += kFrames;
                                      });
    if (!ok || p.outputs[0][0] != 1.0f / 256.0f) { // the fixture's unity gain, full mix
        std::fprintf(stderr, "the blocks did not come back processed\n");
        return 1;
    }
    return 0;
}

} // namespace

int main() {
    // The floor: forked before any thread exists, under the host audio thread's scheduling.
    CopyHost bare;
    if (!bare.start("/klwaubench_", &setRealTimeAudioThreadPolicy)) {
        std::fprintf(stderr, "cannot start the copying process\n");
        return 1;
    }
    std::string error;
    namespace fx = kelvarine::fixture::au;
    const AudioComponentDescription desc{fx::kEffectType, fx::kEffectSubtype, fx::kManufacturer, 0,
                                         0};
    auto unit = daw::AuDawUnit::open(kBridge, desc, error);
    if (!unit || unit->setUp(48000, 512, kChannels, kChannels) != 0 || unit->initialize() != 0) {
        std::fprintf(stderr, "cannot open %s: %s\n", kBridge.c_str(), error.c_str());
        return 1;
    }
    return measureBlocks(*unit, bare);
}
