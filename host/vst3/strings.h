// The hosted VST 3 plug-in's 128-unit UTF-16 texts as the control payloads carry them (UTF-8).
#pragma once

#include "pluginterfaces/vst/vsttypes.h"

#include <string>

namespace kelvarine {

// The text of a 128-unit string (up to its terminator, at most 128 units) as UTF-8; unpaired
// surrogates become U+FFFD.
std::string string128ToUtf8(const Steinberg::Vst::String128 text);

} // namespace kelvarine
