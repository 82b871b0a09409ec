// A stand-in host for the faults the real KelvarineHost cannot be made to show on demand,
// started like it ("--host" 3 4 <shm> <format> <target> <class id> <name>). It answers REQ_INIT
// as a host of its format ("vst2": 2 inputs and 2 outputs; "au": a stereo instrument), every
// other request with status 0, and doubles every block. The plug-in name chooses a fault:
//   "late-first-block"  answers its first block after 600 ms (the rack waits 120 ms; the
//                       margin keeps a loaded machine from taking the answer in time)
//   "slow-init"         answers REQ_INIT after 400 ms
//   "wild-numbers"      reports numbers no plug-in means: REQ_AU_INITIALIZE a NaN latency and
//                       a tail of 1e300 s, REQ_VIEW_CREATE and REQ_VIEW_ATTACH an editor of
//                       40000 x 40000, every block a latency of -7 samples and a NaN tail
//   "echo-transport"    writes the block's transport over the start of output slot 0: the
//                       sample position, the system time and the time signature's numerator
//                       (each as a float; the slot is left as it is in a block without one)
#include "core/messages.h"
#include "core/records/catalogue.h"
#include "core/shm_region.h"
#include "tests/support/stand_in_host.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    using namespace kelvarine;
    if (!test::isHostCommandLine(argc, argv)) {
        return 1;
    }
    const std::string format = argv[5];
    const std::string mode = argv[8];
    const bool wild = mode == "wild-numbers";
    ShmAudioRegion region;
    if (!region.open(argv[4])) {
        return 1;
    }
    test::StandInHost host(argv);
    bool first = true;
    host.serveAudio([&] {
        if (first && mode == "late-first-block") {
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
        }
        first = false;
        BridgeShmHeader* h = region.header();
        const int frames = clampFrames(loadOnce(h->numSamples));
        const int slots = clampSlotCount(loadOnce(h->inputBusChannels[0]));
        for (int s = 0; s < slots; ++s) {
            for (int i = 0; i < frames; ++i) {
                region.outputSlot(s)[i] = region.inputSlot(s)[i] * 2;
            }
        }
        if (mode == "echo-transport" && loadOnce(h->hasContext) != 0 && frames >= 3) {
            region.outputSlot(0)[0] = float(loadOnce(h->context.projectTimeSamples));
            region.outputSlot(0)[1] = float(loadOnce(h->context.systemTime));
            region.outputSlot(0)[2] = float(loadOnce(h->context.timeSigNumerator));
        }
        if (wild) {
            h->latencySamples = -7;
            h->tailSeconds = std::numeric_limits<double>::quiet_NaN();
        }
    });
    host.control.start(
        [&](uint32_t id, uint32_t callId, std::vector<uint8_t>) {
            if (id == REQ_INIT) {
                if (mode == "slow-init") {
                    std::this_thread::sleep_for(std::chrono::milliseconds(400));
                }
                if (format == "au") {
                    AuInitReply init;
                    init.outputElementCount = 1;
                    init.outputs = {{44100, 2}};
                    init.channelConfigs = {{0, 2}};
                    init.maxFramesPerSlice = 4096;
                    host.control.sendResponse(id, callId, 0, encodeRecord(init));
                    return;
                }
                Vst2InitReply init;
                init.numInputs = 2;
                init.numOutputs = 2;
                host.control.sendResponse(id, callId, 0, encodeRecord(init));
                return;
            }
            if (wild && id == REQ_AU_INITIALIZE) {
                const AuInitializeReply times{std::numeric_limits<double>::quiet_NaN(), 1e300};
                host.control.sendResponse(id, callId, 0, encodeRecord(times));
                return;
            }
            if (wild && (id == REQ_VIEW_CREATE || id == REQ_VIEW_ATTACH)) {
                host.control.sendResponse(id, callId, 0,
                                          encodeRecord(ViewSizeReply{40000, 40000, false}));
                return;
            }
            host.control.sendResponse(id, callId, 0, {});
            if (id == REQ_SHUTDOWN) {
                host.requestExit();
            }
        },
        {}, [&] { host.requestExit(); });
    host.waitForExit();
    host.finish();
    return 0;
}
