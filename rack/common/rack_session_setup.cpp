// RackSession's audio set-up from the DAW (main thread): the rate, block size and offline flag,
// the plug-in switched on and off, and bypass; a loaded plug-in hears each in its format's
// requests.
#include "rack/common/rack_session.h"

#include "rack/common/rack_hosted_format.h"

#include <algorithm>

namespace kelvarine {

void RackSession::setSampleRateAndBlockSize(double sampleRate, int32_t blockSize, bool offline) {
    if (sampleRate > 0) {
        sampleRate_ = sampleRate;
    }
    if (blockSize > 0) {
        blockSize_ = std::min(blockSize, kMaxBlockFrames);
    }
    offline_ = offline;
    std::lock_guard lock(stateMtx_);
    if (loaded_.load() && host_.isConnected() && format_ != nullptr) {
        format_->configure(*this);
    }
}

void RackSession::setActiveProcessing(bool on) {
    std::lock_guard lock(stateMtx_);
    if (loaded_.load() && host_.isConnected() && format_ != nullptr) {
        format_->setActive(*this, on);
    }
}

void RackSession::setBypassed(bool on) {
    bypassed_ = on;
    std::lock_guard lock(stateMtx_);
    if (loaded_.load() && host_.isConnected() && format_ != nullptr) {
        format_->setBypassed(*this, on);
    }
}

} // namespace kelvarine
