// The hosted formats of a rack slot, found by name.
#include "rack/common/rack_hosted_format.h"

namespace kelvarine {

const RackHostedFormat* rackHostedFormat(const std::string& name) {
    for (const RackHostedFormat* format : {&rackVst2Format(), &rackAuFormat()}) {
        if (name == format->name()) {
            return format;
        }
    }
    return nullptr;
}

} // namespace kelvarine
