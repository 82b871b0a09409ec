// A scripted stand-in for KelvarineHost, for the wrapper faults that the real host and
// fixtures cannot show (a REQ_INIT that never comes, a death at a chosen moment, a hung
// plug-in). Started like KelvarineHost; it answers REQ_INIT as a stereo effect of the format
// its command line names ("vst3", "vst2" or "au"), and the behaviour is the plug-in name
// (argv[8]):
//   "silent-init"   never answers REQ_INIT (ends when its control channel closes)
//   "die-in-init"   exits with status 7 when REQ_INIT arrives
//   "die-in-state"  answers REQ_INIT, then exits with status 7, unanswered, when the first
//                   state request arrives (REQ_GET_STATE, REQ_AU_GET_CLASS_INFO)
//   "hang-in-state" answers REQ_INIT, then hangs (alive, answering nothing more) when the first
//                   state request arrives (REQ_GET_STATE, REQ_AU_GET_CLASS_INFO)
//   "short-init"    answers REQ_INIT with status 0 and a payload cut after 8 bytes
//   "hang-blocks"   answers REQ_INIT, copies the first blocks, then never acknowledges a
//                   block again; keeps its channels open
//   "slow-blocks"   answers REQ_INIT and copies every block after 400 ms
//   "slow-state"    as "record", but the first state request (REQ_GET_STATE,
//                   REQ_AU_GET_CLASS_INFO) is answered only 5 s after it arrived: a plug-in
//                   busy that long on the host's main thread, where nothing else is answered
//                   meanwhile
//   "record"        answers REQ_INIT and copies every block
//   "restart-in-state" as "record", and REQ_SET_STATE and REQ_SET_CONTROLLER_STATE send
//                   EVT_RESTART_COMPONENT with kParamValuesChanged before their answer (a
//                   plug-in that restarts its component inside setState)
//   "hostile-outputs" answers REQ_INIT (a VST 3 effect also with one event output bus) and
//                   copies every block, answering it with outputs no honest host writes:
//                   events and parameter points whose sample offsets lie outside the block,
//                   events on buses the plug-in does not have, parameter values outside 0 ... 1
//                   or not a number, a tail of 1e300 s and a latency of -7 frames (below);
//                   and every REQ_SET_PARAM is preceded by a latency restart event that
//                   carries a latency of 0xFFFFFFFF samples
//   "hostile-numbers" answers REQ_INIT with a latency and a tail no plug-in has (VST 2: a latency
//                   of INT32_MIN frames; Audio Unit: -1 s and a tail that is not a number) and
//                   copies every block, answering the blocks in turn with the latencies and
//                   tails of kHostileNumbers
//   "hostile-values" (VST 2, Audio Unit) answers with parameter values no float holds,
//                   wherever the host reports one: REQ_INIT lists three parameters (values of
//                   kHostileValues; Audio Unit: also their minimum, maximum and default),
//                   REQ_SET_PARAM is preceded by an edit of each parameter and answered,
//                   REQ_GET_PARAM_VALUES lists them, and every block hands them back (in each
//                   case, parameter i with kHostileValues[i])
//   "scribble-counts" answers REQ_INIT and copies every block, while a thread of its own keeps
//                   writing huge bus, event and parameter point counts into the region's header
//                   (at any moment, also while the plug-in side writes its block)
// In every mode REQ_GET_STATE answers with the bytes of the last REQ_SET_STATE, and
// REQ_GET_CONTROLLER_STATE with the log of the requests received so far (bytes holding
// {u32 id, bytes payload} per request), so a test reads what reached the host and in which
// order. Every other request is answered with status 0 and an empty payload; REQ_SHUTDOWN
// ends it. When kScriptedHostLogEnv names a file, the host logs there what reached it
// (wrapper_test_host.h).
#include "tests/plugins/common/wrapper_test_host.h"
#include "core/messages.h"
#include "core/records/catalogue.h"
#include "core/shm_region.h"
#include "tests/support/stand_in_host.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <unistd.h>

using namespace kelvarine;

namespace {

// The scribbler's write: a peer writing into the shared memory while this process reads it,
// on purpose, so the race is left out of ThreadSanitizer's view of this test host.
__attribute__((no_sanitize("thread"))) void poke(int32_t& field) {
    *static_cast<volatile int32_t*>(&field) = INT32_MAX;
}

// The sample offsets of the hostile events and points: before, long after, far before and
// inside a block.
constexpr int32_t kHostileOffsets[] = {-5, 1000000, INT32_MIN, 3};

// A block's answer of the "hostile-outputs" host: for each hostile offset a note-on on event
// bus 0 (kind 0; VST 2: raw MIDI, kind 5) and a point of parameter 1 with the values 7.0,
// -2.0, not a number and 0.5 (VST 3 only); two note-ons on event buses 1 and -1 (VST 3 only);
// tail and latency as above.
void writeHostileOutputs(BridgeShmHeader* h, const std::string& format) {
    const bool vst2 = format == "vst2";
    int32_t events = 0;
    auto event = [&](int32_t bus, int32_t offset) {
        BridgeEvent& e = h->outputEvents[events++];
        e = BridgeEvent{};
        e.kind = vst2 ? kEventRawMidi : kEventNoteOn;
        e.bus = bus;
        e.sampleOffset = offset;
        e.pitch = 60;
        e.velocity = 1.0f;
        e.midi0 = 0x90;
        e.midi1 = 60;
        e.midi2 = 100;
    };
    for (int32_t offset : kHostileOffsets) {
        event(0, offset);
    }
    if (!vst2) {
        event(1, 0);
        event(-1, 0);
    }
    h->numOutputEvents = events;
    const double values[] = {7.0, -2.0, std::numeric_limits<double>::quiet_NaN(), 0.5};
    int32_t points = 0;
    for (int32_t offset : kHostileOffsets) {
        h->outputParamChanges[points] = {1, offset, values[points]};
        ++points;
    }
    h->numOutputParamChanges = vst2 ? 0 : points;
    h->tailSeconds = 1e300;
    h->latencySamples = -7;
}

// The latencies (frames) and tails (seconds) a "hostile-numbers" host answers blocks with, in
// turn.
struct HostileNumbers {
    int32_t latency;
    double tail;
};
constexpr HostileNumbers kHostileNumbers[] = {{-7, -1.0},
                                              {INT32_MAX, 1e300},
                                              {INT32_MIN, std::numeric_limits<double>::quiet_NaN()},
                                              {5, -std::numeric_limits<double>::infinity()}};

// The parameter values of a "hostile-values" host: not a number, beyond a float's range both
// ways.
constexpr double kHostileValues[] = {std::numeric_limits<double>::quiet_NaN(), 1e300,
                                     -std::numeric_limits<double>::infinity()};

// REQ_INIT's answer for a stereo effect of the format; with hostileNumbers the latency and
// tail of a "hostile-numbers" host, with hostileValues the parameters of a "hostile-values" one.
std::vector<uint8_t> stereoEffect(const std::string& format, bool eventOutput, bool hostileNumbers,
                                  bool hostileValues) {
    if (format == "vst2") {
        Vst2InitReply reply;
        reply.numPrograms = 1;
        reply.numInputs = 2;
        reply.numOutputs = 2;
        reply.flags = 0x10; // can replacing
        reply.uniqueId = 0x4B4C5354;
        reply.version = 1;
        reply.category = 1; // effect
        if (hostileNumbers) {
            reply.initialDelay = INT32_MIN;
        }
        if (hostileValues) {
            for (double v : kHostileValues) {
                reply.params.push_back({"Hostile", v, true});
            }
            reply.numParams = int32_t(reply.params.size());
        }
        return encodeRecord(reply);
    }
    if (format == "au") {
        AuInitReply reply;
        reply.inputElementCount = 1;
        reply.outputElementCount = 1;
        reply.inputs = {{48000, 2}};
        reply.outputs = {{48000, 2}};
        reply.channelConfigs = {{2, 2}};
        reply.maxFramesPerSlice = 4096;
        reply.hasCocoaView = true;
        if (hostileValues) {
            for (uint32_t i = 0; i < std::size(kHostileValues); ++i) {
                const double v = kHostileValues[i];
                reply.paramList.params.push_back({i, "Hostile", "", 0, 0, v, v, v, 0, v});
            }
        }
        if (hostileNumbers) {
            reply.latencySeconds = -1.0;
            reply.tailSeconds = std::numeric_limits<double>::quiet_NaN();
        }
        return encodeRecord(reply);
    }
    Vst3InitReply reply;
    Vst3BusRecord bus{0, 0, 2, "Main", 0, 1, 3};
    reply.inputs.audio.push_back(bus);
    bus.direction = 1;
    reply.outputs.audio.push_back(bus);
    if (eventOutput) {
        reply.outputs.event.push_back({1, 1, 16, "Events Out", 0, 1, 0});
    }
    reply.canProcess32 = true;
    return encodeRecord(reply);
}

// Appends one line to the log the test named, if any.
void logLine(const char* line) {
    const char* path = std::getenv(test::kScriptedHostLogEnv);
    if (path == nullptr) {
        return;
    }
    if (std::FILE* f = std::fopen(path, "a")) {
        std::fputs(line, f);
        std::fclose(f);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (!test::isHostCommandLine(argc, argv)) {
        return 1;
    }
    const std::string format = argv[5];
    const std::string mode = argv[8];
    ShmAudioRegion region;
    region.open(argv[4]);
    test::StandInHost host(argv);
    ControlChannel& control = host.control;

    // A VST 2 block names no buses: its two channels (REQ_INIT's answer) are copied.
    const int channels = format == "vst2" ? 2 : -1;
    auto copyBlock = [&] {
        if (region.base) {
            test::copyInputsToOutputs(region, channels);
        }
    };
    std::atomic<int> blocks{0}; // outlives the audio thread, which counts in it
    if (mode == "hang-blocks") {
        host.serveAudio([&] {
            if (++blocks > 3) {
                for (;;) {
                    ::pause(); // the plug-in hangs inside its block
                }
            }
            copyBlock();
        });
    } else if (mode == "slow-blocks") {
        host.serveAudio([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            copyBlock();
        });
    } else if (mode == "hostile-outputs") {
        host.serveAudio([&] {
            copyBlock();
            if (region.base) {
                writeHostileOutputs(region.header(), format);
            }
        });
    } else if (mode == "hostile-numbers") {
        host.serveAudio([&] {
            copyBlock();
            if (region.base) {
                const HostileNumbers& n =
                    kHostileNumbers[size_t(blocks++) % std::size(kHostileNumbers)];
                region.header()->latencySamples = n.latency;
                region.header()->tailSeconds = n.tail;
            }
        });
    } else if (mode == "hostile-values") {
        host.serveAudio([&] {
            copyBlock();
            if (region.base) {
                BridgeShmHeader* h = region.header();
                for (uint32_t i = 0; i < std::size(kHostileValues); ++i) {
                    h->outputParamChanges[i] = {i, 0, kHostileValues[i]};
                }
                h->numOutputParamChanges = int32_t(std::size(kHostileValues));
            }
        });
    } else {
        host.serveAudio(copyBlock);
    }

    std::atomic<bool> scribbling{mode == "scribble-counts" && region.base != nullptr};
    std::thread scribbler;
    if (scribbling.load()) {
        scribbler = std::thread([&] {
            BridgeShmHeader* h = region.header();
            while (scribbling.load(std::memory_order_relaxed)) {
                poke(h->numInputBuses);
                poke(h->numOutputBuses);
                poke(h->numOutputEvents);
                poke(h->numOutputParamChanges);
            }
        });
    }

    std::vector<uint8_t> state = {0, 0, 0, 0};
    bool slowStateDone = false;
    PayloadWriter log;
    control.start(
        [&](uint32_t msgId, uint32_t callId, std::vector<uint8_t> payload) {
            if (msgId == REQ_INIT) {
                if (mode == "silent-init") {
                    return;
                }
                if (mode == "die-in-init") {
                    ::_exit(7);
                }
                std::vector<uint8_t> payload =
                    stereoEffect(format, mode == "hostile-outputs", mode == "hostile-numbers",
                                 mode == "hostile-values");
                if (mode == "short-init") {
                    payload.resize(8);
                }
                control.sendResponse(msgId, callId, 0, payload);
                return;
            }
            const bool stateRequest = msgId == REQ_GET_STATE || msgId == REQ_AU_GET_CLASS_INFO;
            if (msgId == REQ_VIEW_SYNC_RECT) {
                ViewSyncRectRequest rect;
                decodeRecord(payload, rect);
                char line[160];
                std::snprintf(line, sizeof line, "view %.17g %.17g %.17g %.17g\n", rect.x, rect.y,
                              rect.width, rect.height);
                logLine(line);
            }
            if (mode == "slow-state" && stateRequest && !slowStateDone) {
                slowStateDone = true;
                logLine("busy\n");
                std::this_thread::sleep_for(std::chrono::seconds(5));
            }
            if (mode == "die-in-state" && stateRequest) {
                ::_exit(7);
            }
            if (mode == "hang-in-state" && stateRequest) {
                for (;;) {
                    ::pause(); // the plug-in hangs inside its state call
                }
            }
            if (mode == "hostile-outputs" && msgId == REQ_SET_PARAM) {
                control.sendEvent(EVT_RESTART_COMPONENT,
                                  encodeRecord(RestartComponentLatencyEvent{8, 0xFFFFFFFFu}));
            }
            if (mode == "hostile-values" && msgId == REQ_SET_PARAM) {
                for (uint32_t i = 0; i < std::size(kHostileValues); ++i) {
                    control.sendEvent(EVT_PERFORM_EDIT,
                                      encodeRecord(PerformEditEvent{{i, kHostileValues[i]}}));
                }
            }
            log.writeU32(msgId);
            log.writeBytes(payload);
            std::vector<uint8_t> reply;
            if (mode == "restart-in-state" &&
                (msgId == REQ_SET_STATE || msgId == REQ_SET_CONTROLLER_STATE)) {
                PayloadWriter flags;
                flags.writeI32(4); // kParamValuesChanged
                control.sendEvent(EVT_RESTART_COMPONENT, flags.take());
            }
            if (msgId == REQ_SET_STATE) {
                state = std::move(payload);
            }
            if (msgId == REQ_GET_STATE) {
                reply = state;
            }
            if (mode == "hostile-values" && msgId == REQ_SET_PARAM) {
                SetParamRequest set; // the VST 2 index is read as the same 32 bits
                decodeRecord(payload, set);
                const size_t i = size_t(set.paramId) % std::size(kHostileValues);
                reply = encodeRecord(ValueReply{kHostileValues[i]});
            }
            if (mode == "hostile-values" && msgId == REQ_GET_PARAM_VALUES) {
                ParamValuesReply values;
                for (uint32_t i = 0; i < std::size(kHostileValues); ++i) {
                    values.values.push_back({i, kHostileValues[i]});
                }
                reply = encodeRecord(values);
            }
            if (msgId == REQ_GET_CONTROLLER_STATE) {
                PayloadWriter w;
                w.writeBytes(log.data());
                reply = w.take();
            }
            control.sendResponse(msgId, callId, 0, reply);
            if (msgId == REQ_SHUTDOWN) {
                host.requestExit();
            }
        },
        {}, [&] { host.requestExit(); });
    host.waitForExit();
    scribbling = false;
    if (scribbler.joinable()) {
        scribbler.join();
    }
    if (mode == "hang-blocks") {
        ::_exit(0); // the audio thread is stuck in its block
    }
    host.finish();
    return 0;
}
