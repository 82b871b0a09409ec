// The process-wide registry of shared-memory names that this process has created and still
// holds. It lives in the platform library so that every image in one process shares it.
#pragma once

#include <string>

namespace kelvarine::darwin {

// Claims a name for this process. False when the name is already live here (nothing changes).
bool registerShmName(const std::string& name);

// Releases a claimed name; nothing happens for a name that is not live.
void unregisterShmName(const std::string& name);

// True while some image of this process holds the name.
bool isShmNameLive(const std::string& name);

} // namespace kelvarine::darwin
