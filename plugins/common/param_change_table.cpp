#include "plugins/common/param_change_table.h"

namespace kelvarine {

void ParamChangeTable::reset(std::size_t count) {
    slots_.assign(count, Slot{});
    order_.assign(count, 0);
    listed_ = 0;
    pending_ = 0;
}

bool ParamChangeTable::mark(std::size_t index, uint32_t id, int32_t offset, double value) {
    if (index >= slots_.size())
        return false;
    Slot& slot = slots_[index];
    slot.change = BridgeParamChange{id, offset, value};
    if (slot.state == State::Clean)
        order_[listed_++] = uint32_t(index);
    if (slot.state != State::Waiting)
        ++pending_;
    slot.state = State::Waiting;
    return true;
}

void ParamChangeTable::cancel(std::size_t index) {
    if (index < slots_.size() && slots_[index].state == State::Waiting) {
        slots_[index].state = State::Dropped; // stays listed until the next take
        --pending_;
    }
}

int32_t ParamChangeTable::take(BridgeParamChange* out, int32_t max) {
    int32_t moved = 0;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < listed_; ++i) {
        Slot& slot = slots_[order_[i]];
        if (slot.state == State::Waiting && moved < max) {
            out[moved++] = slot.change;
            slot.state = State::Clean;
        } else if (slot.state == State::Waiting) {
            order_[kept++] = order_[i];
        } else {
            slot.state = State::Clean; // dropped: leaves the list
        }
    }
    listed_ = kept;
    pending_ -= std::size_t(moved);
    return moved;
}

std::vector<BridgeParamChange> ParamChangeTable::waiting() const {
    std::vector<BridgeParamChange> out;
    out.reserve(pending_);
    for (std::size_t i = 0; i < listed_; ++i) {
        const Slot& slot = slots_[order_[i]];
        if (slot.state == State::Waiting)
            out.push_back(slot.change);
    }
    return out;
}

} // namespace kelvarine
