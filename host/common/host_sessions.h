// The hosting sessions that KelvarineHost's main hands over to in "--host" mode, one per
// plug-in format (the scanners are in each format's scanner.h). Each returns the process's
// exit status.
#pragma once

#include "core/audio_sync_channel.h"
#include "core/control_channel.h"
#include "core/shm_region.h"

#include <string>

namespace kelvarine {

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
