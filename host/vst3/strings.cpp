/*
 * Leaves the conversion to UTF-8 to the shared fromString128 helper.
 */
#include "host/vst3/strings.h"

#include "core/string_convert.h"

namespace kelvarine {

std::string string128ToUtf8(const Steinberg::Vst::String128 text) {
    return vst3::fromString128(text);
}

} // namespace kelvarine
