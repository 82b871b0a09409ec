// Placeholder for the VST2 scanner and hosting session until the format's real unit is
// built; that unit replaces this file.
#include "host/host_sessions.h"

#include <cstdio>

namespace kelvarine {

int scanVst2Bundle(const std::string&) {
    std::printf("{\"ok\": false, \"error\": \"not built\"}\n");
    return 1;
}

int runVst2Host(ControlChannel&, AudioSyncChannel&, ShmAudioRegion&, const std::string&,
                const std::string&, const std::string&) {
    std::fprintf(stderr, "KelvarineHost: VST2 hosting not built\n");
    return 2;
}

} // namespace kelvarine
