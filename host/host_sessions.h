// The entry points that KelvarineHost's main hands over to: one scanner and one hosting
// session per plug-in format. Each returns the process's exit status.
#pragma once

#include "core/audio_sync_channel.h"
#include "core/control_channel.h"
#include "core/shm_region.h"

#include <string>

namespace kelvarine {

// Scanners: print a JSON report of the bundle to standard output; 0 on success, 1 on failure.
int scanVst3Bundle(const std::string& bundlePath);
int scanVst2Bundle(const std::string& bundlePath);
int scanAuBundle(const std::string& bundlePath);

// Hosting sessions: load the plug-in at targetPath, start the control channel (attached but
// not started by main) and the audio thread, run the application's main loop until
// REQ_SHUTDOWN or a closed control channel, and return 0; 2 when the plug-in cannot be
// loaded, 3 when its class or component is not found or cannot be made, 4 when a VST 3
// plug-in fails to initialise. main keeps the channels and the region until they return.
int runVst3Host(ControlChannel& control, AudioSyncChannel& audio, ShmAudioRegion& region,
                const std::string& targetPath, const std::string& classId,
                const std::string& pluginName);
int runVst2Host(ControlChannel& control, AudioSyncChannel& audio, ShmAudioRegion& region,
                const std::string& targetPath, const std::string& classId,
                const std::string& pluginName);
int runAuHost(ControlChannel& control, AudioSyncChannel& audio, ShmAudioRegion& region,
              const std::string& targetPath, const std::string& classId,
              const std::string& pluginName);

} // namespace kelvarine
