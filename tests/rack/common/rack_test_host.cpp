// A stand-in host for the faults the real KelvarineHost cannot be made to show on demand,
// started like it ("--host" 3 4 <shm> <format> <target> <class id> <name>). It answers REQ_INIT
// as a VST 2 host with 2 inputs and 2 outputs, every other request with status 0, and doubles
// every block. The plug-in name chooses a fault:
//   "late-first-block"  answers its first block after 600 ms (the rack waits 120 ms; the
//                       margin keeps a loaded machine from taking the answer in time)
//   "slow-init"         answers REQ_INIT after 400 ms
#include "core/messages.h"
#include "core/records/catalogue.h"
#include "core/shm_region.h"
#include "tests/support/stand_in_host.h"

#include <chrono>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    using namespace kelvarine;
    if (!test::isHostCommandLine(argc, argv))
        return 1;
    const std::string mode = argv[8];
    ShmAudioRegion region;
    if (!region.open(argv[4]))
        return 1;
    test::StandInHost host(argv);
    bool first = true;
    host.serveAudio([&] {
        if (first && mode == "late-first-block")
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
        first = false;
        BridgeShmHeader* h = region.header();
        const int frames = clampFrames(loadOnce(h->numSamples));
        const int slots = clampSlotCount(loadOnce(h->inputBusChannels[0]));
        for (int s = 0; s < slots; ++s)
            for (int i = 0; i < frames; ++i)
                region.outputSlot(s)[i] = region.inputSlot(s)[i] * 2;
    });
    host.control.start(
        [&](uint32_t id, uint32_t callId, std::vector<uint8_t>) {
            if (id == REQ_INIT) {
                if (mode == "slow-init")
                    std::this_thread::sleep_for(std::chrono::milliseconds(400));
                Vst2InitReply init;
                init.numInputs = 2;
                init.numOutputs = 2;
                host.control.sendResponse(id, callId, 0, encodeRecord(init));
                return;
            }
            host.control.sendResponse(id, callId, 0, {});
            if (id == REQ_SHUTDOWN)
                host.requestExit();
        },
        {}, [&] { host.requestExit(); });
    host.waitForExit();
    host.finish();
    return 0;
}
