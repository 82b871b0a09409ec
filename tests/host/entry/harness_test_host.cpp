// A stand-in host for the harness's own tests, started like KelvarineHost ("--host" 3 4 <shm>
// <format> <target> <class id> <name>). It answers REQ_INIT with "format|target|class id|name",
// REQ_PING with 0, REQ_SET_PARAM with 0 followed by the begin, perform and end edit events,
// REQ_GET_PARAM with the last value set, anything else with status 3. Blocks: every output
// slot the input buses fill gets its input doubled, events come back with the pitch raised by
// one, parameter points with the value halved; silence flags, latency (frames) and tail (the
// context's tempo, -1 without a context) are written. It exits with the class id as its status
// after REQ_SHUTDOWN or when its control channel closes. The plug-in name chooses a fault:
//   "fail-init"   answers REQ_INIT with status 1
//   "die-on-init" exits with status 5 on REQ_INIT without answering
//   "slow-block"  sleeps 3 s in its first block
#include "core/audio_sync_channel.h"
#include "core/control_channel.h"
#include "core/messages.h"
#include "core/records/catalogue.h"
#include "core/shm_region.h"
#include "tests/support/stand_in_host.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace kelvarine;

template <class Sample> void doubleSlots(const ShmAudioRegion& region, int slots, int frames) {
    for (int s = 0; s < slots; ++s) {
        const Sample* in = region.inputSlot<Sample>(s);
        Sample* out = region.outputSlot<Sample>(s);
        for (int i = 0; i < frames; ++i) {
            out[i] = in[i] * 2;
        }
    }
}

void processBlock(const ShmAudioRegion& region) {
    BridgeShmHeader* h = region.header();
    const int frames = clampFrames(loadOnce(h->numSamples));
    const int buses = clampBusCount(loadOnce(h->numInputBuses));
    int64_t channels = 0;
    for (int b = 0; b < buses; ++b) {
        channels += clampChannelCount(loadOnce(h->inputBusChannels[b]));
    }
    const int slots = clampSlotCount(channels);
    if (loadOnce(h->symbolicSampleSize) == kSampleSize64) {
        doubleSlots<double>(region, slots, frames);
    } else {
        doubleSlots<float>(region, slots, frames);
    }

    h->outputSilenceFlags = loadOnce(h->inputSilenceFlags);
    const int events = clampEventCount(loadOnce(h->numInputEvents));
    for (int e = 0; e < events; ++e) {
        h->outputEvents[e] = h->inputEvents[e];
        h->outputEvents[e].pitch += 1;
    }
    h->numOutputEvents = events;
    const int changes = clampParamChangeCount(loadOnce(h->numInputParamChanges));
    for (int c = 0; c < changes; ++c) {
        h->outputParamChanges[c] = h->inputParamChanges[c];
        h->outputParamChanges[c].value *= 0.5;
    }
    h->numOutputParamChanges = changes;
    h->latencySamples = frames;
    h->tailSeconds = loadOnce(h->hasContext) ? h->context.tempo : -1.0;
}

} // namespace

int main(int argc, char** argv) {
    if (!test::isHostCommandLine(argc, argv)) {
        return 1;
    }
    const std::string mode = argv[8];
    const int exitCode = std::atoi(argv[7]);
    const std::string identity =
        std::string(argv[5]) + "|" + argv[6] + "|" + argv[7] + "|" + argv[8];

    ShmAudioRegion region;
    if (!region.open(argv[4])) {
        return 1;
    }
    std::map<uint32_t, double> values;
    bool first = true;
    test::StandInHost host(argv);
    ControlChannel& control = host.control;
    host.serveAudio([&] {
        if (first && mode == "slow-block") {
            std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        }
        first = false;
        processBlock(region);
    });

    control.start(
        [&](uint32_t id, uint32_t callId, std::vector<uint8_t> payload) {
            switch (id) {
            case REQ_INIT:
                if (mode == "die-on-init") {
                    ::_exit(5);
                }
                control.sendResponse(id, callId, mode == "fail-init" ? 1 : 0,
                                     std::vector<uint8_t>(identity.begin(), identity.end()));
                return;
            case REQ_PING:
                control.sendResponse(id, callId, 0, {});
                return;
            case REQ_SET_PARAM: {
                ParamIdValue r;
                decodeRecord(payload, r);
                values[r.paramId] = r.value;
                control.sendResponse(id, callId, 0, {});
                control.sendEvent(EVT_BEGIN_EDIT, encodeRecord(BeginEditEvent{r.paramId}));
                control.sendEvent(EVT_PERFORM_EDIT,
                                  encodeRecord(PerformEditEvent{r.paramId, r.value}));
                control.sendEvent(EVT_END_EDIT, encodeRecord(EndEditEvent{r.paramId}));
                return;
            }
            case REQ_GET_PARAM: {
                PayloadReader rd(payload);
                PayloadWriter w;
                w.writeF64(values[rd.readU32()]);
                control.sendResponse(id, callId, 0, w.take());
                return;
            }
            case REQ_SHUTDOWN:
                control.sendResponse(id, callId, 0, {});
                host.requestExit();
                return;
            default:
                control.sendResponse(id, callId, 3, {});
            }
        },
        {}, [&] { host.requestExit(); });

    host.waitForExit();
    host.finish();
    return exitCode;
}
